#pragma once
// Mask preparation settings: how a drawn or photographed mask becomes the
// symmetric profile mask that the engine reads. Stored in project files
// through its JSON form.

#include <expected>
#include <string>
#include <string_view>

#include "ostrel/core/json.hpp"
#include "ostrel/prep/error.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::prep {

struct MaskPrep {
    bool use_left_half = false;  // keep the part left of the axis (else the right part)
    double center = 0.5;         // axis as a fraction of the mask width
    double rotation_deg = 0.0;   // degrees, clockwise on screen for positive values
    bool fill_holes = true;      // make each side solid towards the axis before mirroring

    static MaskPrep defaults() { return MaskPrep{}; }

    // Side filling (when set), mirroring of the kept half about the axis and
    // the rotation (when not 0). A centre outside [0, 1], or not finite, is
    // refused: settings read from a file may hold one, and the mirroring has
    // no meaning for it.
    std::expected<Texture, Error> apply(const Texture& mask) const;

    // The object {"use_left_half", "center", "rotation_deg", "fill_holes"}.
    json::Value to_json() const;
    std::string serialize(json::Form form, int indent_level = 0) const;

    // An object (unknown keys ignored, missing keys at their defaults) or an
    // array of up to four values in field order.
    static std::expected<MaskPrep, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});
    // Parses and reads a JSON text; errors name the line and column.
    static std::expected<MaskPrep, std::string> deserialize(std::string_view text);

    bool operator==(const MaskPrep&) const = default;
};

}  // namespace ostrel::prep

namespace ostrel {
using prep::MaskPrep;
}  // namespace ostrel
