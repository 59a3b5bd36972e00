/*
 * Applies a stored set of mask corrections and converts that set to and from JSON. Reading checks
 * types and keys but not ranges, so apply itself refuses a centre outside the image before it
 * touches a pixel. The key list, the switch in read_field and the array form all rest on one field
 * order and must change together.
 */
#include "ostrel/prep/mask_prep.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ostrel/core/text.hpp"
#include "ostrel/prep/mask.hpp"

namespace ostrel::prep {

std::expected<Texture, Error> MaskPrep::apply(const Texture& mask) const {
    // The command line holds the centre within [0.05, 0.95] and the window's
    // controls within [0, 1]; a project file can hold anything.
    if (!(std::isfinite(center) && center >= 0.0 && center <= 1.0))
        return std::unexpected(
            Error::invalid(fmt::format("mask center must be in [0, 1], got {}", text::message_number(center))));
    // The order matters. center is a fraction of the input's width, so filling must come before
    // mirroring, which moves the axis to the middle. Rotation comes last because it turns about
    // the middle, where the axis then lies; done earlier, it would tilt the axis away from the
    // column the other steps use.
    Texture filled = fill_holes ? mask::fill_holes(mask, center) : mask;
    Texture mirrored = mask::mirror_half(filled, use_left_half, center);
    // NaN counts as a rotation; exactly 0 (or −0) leaves the mask unresampled.
    if (rotation_deg != 0.0) return mask::rotate(mirrored, rotation_deg);
    return mirrored;
}

// ---------------------------------------------------------------- JSON form

json::Value MaskPrep::to_json() const {
    json::Value v = json::object(4);
    json::ReleaseOnUnwind guard(v);
    v["use_left_half"] = use_left_half;
    v["center"] = center;
    v["rotation_deg"] = rotation_deg;
    v["fill_holes"] = fill_holes;
    return v;
}

std::string MaskPrep::serialize(json::Form form, int indent_level) const {
    return json::write(to_json(), form, indent_level);
}

namespace {

using json::Path;
using json::ReadError;
using json::Value;

constexpr const char* keys[] = {"use_left_half", "center", "rotation_deg", "fill_holes"};
constexpr std::size_t field_count = std::size(keys);

Path child(const Path& p, json::PathStep step) {
    Path out = p;
    out.push_back(std::move(step));
    return out;
}

// Reads field `index` (in declaration order) from `v` into `out`.
std::expected<void, ReadError> read_field(std::size_t index, const Value& v, const Path& path, MaskPrep& out) {
    // Stores a value only when its read succeeded, so a failed read leaves the field as it was.
    auto store = [](auto read, auto& field) -> std::expected<void, ReadError> {
        if (!read) return std::unexpected(read.error());
        field = *read;
        return {};
    };
    switch (index) {
    case 0: return store(json::read_bool(v, path), out.use_left_half);
    case 1: return store(json::read_f64(v, path), out.center);
    case 2: return store(json::read_f64(v, path), out.rotation_deg);
    default: return store(json::read_bool(v, path), out.fill_holes);
    }
}

}  // namespace

// Accepts an object or an array. Fields that are not given keep their defaults, and unknown keys
// are passed over. In an array the position decides: [true, 0.4] sets use_left_half and center and
// nothing else. The first field that cannot be read ends the reading with an error.
std::expected<MaskPrep, ReadError> MaskPrep::from_json(const Value& value, const Path& at) {
    MaskPrep out;
    if (value.is_object()) {
        // Checked first, because the loop below would let a later duplicate overwrite an earlier
        // one.
        if (auto unique = json::unique_keys(value, at); !unique) return std::unexpected(unique.error());
        for (const auto& [key, item] : value.items())
            for (std::size_t i = 0; i < field_count; ++i)
                if (key == keys[i]) {
                    if (auto ok = read_field(i, item, child(at, key), out); !ok) return std::unexpected(ok.error());
                    break;
                }
        return out;
    }
    if (value.is_array()) {
        if (value.size() > field_count)
            return std::unexpected(ReadError{
                fmt::format("invalid length {}, expected struct MaskPrep with at most {} elements", value.size(),
                            field_count),
                at});
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto ok = read_field(i, value[i], child(at, i), out); !ok) return std::unexpected(ok.error());
        return out;
    }
    return std::unexpected(
        ReadError{fmt::format("invalid type: {}, expected struct MaskPrep", json::kind_name(value)), at});
}

std::expected<MaskPrep, std::string> MaskPrep::deserialize(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    const json::ReleaseOnExit drop(*doc);
    auto prep = from_json(*doc);
    if (!prep) return std::unexpected(json::describe(prep.error(), text));
    return *prep;
}

}  // namespace ostrel::prep
