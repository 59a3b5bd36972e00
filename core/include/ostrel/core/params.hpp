#pragma once
// The parameter record: everything that says how a vessel is unrolled, with
// its JSON form, validation and interpolation.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/json.hpp"

namespace ostrel {

// The uniformity setting: a position between the admissible bounds of the
// uniformity value (Normalized) or the value itself (BetaU).
struct Uniformity {
    enum class Variant : std::uint8_t { Normalized, BetaU };
    Variant variant = Variant::Normalized;
    double value = 0.0;

    static constexpr Uniformity normalized(double x) { return {Variant::Normalized, x}; }
    static constexpr Uniformity beta_u(double x) { return {Variant::BetaU, x}; }

    bool is_normalized() const { return variant == Variant::Normalized; }
    // "Normalized(0.5)", "BetaU(1e-5)".
    std::string text() const;
    bool operator==(const Uniformity& o) const { return variant == o.variant && value == o.value; }
};

struct Crop {
    double top = 0.0;
    double bottom = 0.0;
    double left = 0.0;
    double right = 0.0;
    bool operator==(const Crop&) const = default;
};

struct GridParams {
    bool enabled = false;
    std::uint32_t lines_vertical = 21;
    std::uint32_t lines_horizontal = 21;
    std::uint32_t thickness = 1;
    bool uniform = false;
    bool operator==(const GridParams&) const = default;
};

struct OptimizationParams {
    std::uint32_t max_iterations = 1000;
    std::array<double, 4> weights{1.0, 1.0, 1.0, 1.0};  // horizontal, vertical, ratio, angle
    bool interpolation_factor = false;
    bool uniformity = false;
    bool radius_factor = false;
    std::uint64_t seed = 0;

    static bool eq(const OptimizationParams& a, const OptimizationParams& b) { return a == b; }
    bool operator==(const OptimizationParams&) const = default;
};

struct Params {
    double interpolation_factor = 0.25;
    Uniformity uniformity = Uniformity::normalized(0.0);
    bool uniformity_restrict = true;
    double radius_factor = 6.283185307179586;
    bool enforce_isotropy = false;
    double rotation = 0.0;
    double vertical_shift = 0.0;
    Crop crop{};
    double input_scale = 1.0;
    std::uint32_t output_resolution = 1000;
    double smoothing = 3.617730884602323e-5;
    double tilt = 0.0;
    GridParams grid{};
    bool image_enabled = true;
    double distortion_quality = 1.0;
    OptimizationParams optimization{};

    static Params defaults() { return Params{}; }

    // JSON text; pretty text may start at an enclosing object's indentation.
    std::string serialize(json::Form form, int indent_level = 0) const;
    json::Value to_json() const;

    // Reads a parameter file's text: one JSON value, whitespace around it.
    static std::expected<Params, std::string> deserialize(std::string_view text);
    // Reads an already parsed value; errors name the value's path below `at`.
    static std::expected<Params, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});

    // The first validation rule the record breaks, as an InvalidParam error.
    std::expected<void, Error> validate() const;

    // Interpolation between keyframes; never validates.
    static Params lerp(const Params& a, const Params& b, double t);

    static bool eq(const Params& a, const Params& b) { return a == b; }
    bool operator==(const Params&) const = default;
};

}  // namespace ostrel
