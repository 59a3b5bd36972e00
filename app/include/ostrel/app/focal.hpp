#pragma once
// The focal setting of a multi-view stitch: automatic (EXIF, else 135 mm,
// possibly refined from the loop of views), a fixed 35 mm equivalent in
// millimetres, or an orthographic (parallel) projection.

#include <cstdint>
#include <string>

namespace ostrel {

struct Focal {
    enum class Kind : std::uint8_t { Auto = 0, Fixed = 1, Orthographic = 2 };
    Kind kind = Kind::Auto;
    double mm = 0.0;  // only for Fixed

    static constexpr Focal automatic() { return {Kind::Auto, 0.0}; }
    static constexpr Focal fixed(double mm) { return {Kind::Fixed, mm}; }
    static constexpr Focal orthographic() { return {Kind::Orthographic, 0.0}; }

    // "Auto", "Fixed(50.0)", "Orthographic".
    std::string debug() const;

    bool operator==(const Focal&) const = default;
};

}  // namespace ostrel
