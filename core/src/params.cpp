/*
 * Writes Params as JSON, reads them back, checks their ranges and blends two sets of them. Reading
 * runs from deserialize through from_json to read_record, which matches each key against a table
 * of Field entries and lets the entry's reader store the value; nested records go through the same
 * function with tables of their own. A read error carries the path to the offending value, and
 * deserialize turns it into a message with the help of the source text. Reading does not call
 * validate, so the range rules hold only once a caller has run it.
 */
#include "ostrel/core/params.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

using json::Path;
using json::ReadError;
using json::Value;

std::string Uniformity::text() const {
    return fmt::format("{}({})", is_normalized() ? "Normalized" : "BetaU", text::debug_number(value));
}

// ---------------------------------------------------------------- writing

// Every object is made with room for all its members and every nested
// value is built in a guarded local and moved in with json::put, so that a
// failed allocation anywhere unwinds without needing memory (see
// json::release and json::object).
json::Value Params::to_json() const {
    // Sixteen members are written below. A new one needs a larger number here and an entry with
    // the same key in the table of from_json, or it will be skipped as unknown when read back.
    Value v = json::object(16);
    // Each guard is declared after the value it watches, so it is destroyed first and the value
    // still exists when the guard acts.
    json::ReleaseOnUnwind guard(v);
    v["interpolation_factor"] = interpolation_factor;
    {
        Value uni = json::object(1);
        json::ReleaseOnUnwind guard_uni(uni);
        // The key itself records the variant, so the object has exactly one member, as
        // read_uniformity demands.
        uni[uniformity.is_normalized() ? "normalized" : "beta_u"] = uniformity.value;
        json::put(v, "uniformity", std::move(uni));
    }
    v["uniformity_restrict"] = uniformity_restrict;
    v["radius_factor"] = radius_factor;
    v["enforce_isotropy"] = enforce_isotropy;
    v["rotation"] = rotation;
    v["vertical_shift"] = vertical_shift;
    {
        Value c = json::object(4);
        json::ReleaseOnUnwind guard_crop(c);
        c["top"] = crop.top;
        c["bottom"] = crop.bottom;
        c["left"] = crop.left;
        c["right"] = crop.right;
        json::put(v, "crop", std::move(c));
    }
    v["input_scale"] = input_scale;
    v["output_resolution"] = output_resolution;
    v["smoothing"] = smoothing;
    v["tilt"] = tilt;
    {
        Value g = json::object(5);
        json::ReleaseOnUnwind guard_grid(g);
        g["enabled"] = grid.enabled;
        g["lines_vertical"] = grid.lines_vertical;
        g["lines_horizontal"] = grid.lines_horizontal;
        g["thickness"] = grid.thickness;
        g["uniform"] = grid.uniform;
        json::put(v, "grid", std::move(g));
    }
    v["image_enabled"] = image_enabled;
    v["distortion_quality"] = distortion_quality;
    {
        Value o = json::object(6);
        json::ReleaseOnUnwind guard_opt(o);
        o["max_iterations"] = optimization.max_iterations;
        {
            Value weights = Value::array();
            json::ReleaseOnUnwind guard_weights(weights);
            // Weights are identified by position alone; read_weights restores them in the same
            // order.
            for (double w : optimization.weights) weights.push_back(w);
            json::put(o, "weights", std::move(weights));
        }
        o["interpolation_factor"] = optimization.interpolation_factor;
        o["uniformity"] = optimization.uniformity;
        o["radius_factor"] = optimization.radius_factor;
        o["seed"] = optimization.seed;
        json::put(v, "optimization", std::move(o));
    }
    return v;
}

std::string Params::serialize(json::Form form, int indent_level) const {
    return json::write(to_json(), form, indent_level);
}

// ---------------------------------------------------------------- reading

namespace {

// One row of a record's table: a JSON key and the function that reads its value into the record R.
// The path argument is the place of that value and serves error messages.
template <class R>
struct Field {
    const char* name;
    std::function<std::expected<void, ReadError>(const Value&, const Path&, R&)> read;
};

// Extends a copy, so the caller's path stays unchanged and can be reused for the next sibling:
// from the path of a grid, one call gives grid, thickness and the next grid, uniform.
Path child(const Path& p, json::PathStep step) {
    Path out = p;
    out.push_back(std::move(step));
    return out;
}

// A record is an object of its fields (unknown keys skipped, absent ones
// default) or an array of its first n field values in declaration order.
template <class R>
std::expected<R, ReadError> read_record(const Value& v, const Path& path, std::span<const Field<R>> fields,
                                        const char* name) {
    // Starting from a default-constructed record is what gives absent fields their defaults.
    R out{};
    if (v.is_object()) {
        // The key check comes before any field is read, so its error takes precedence over an
        // error in a value.
        if (auto unique = json::unique_keys(v, path); !unique) return std::unexpected(unique.error());
        for (const auto& [key, item] : v.items()) {
            for (const auto& f : fields) {
                // A key that matches no entry just runs off the end of the inner loop, which is
                // how unknown keys are skipped.
                if (key == f.name) {
                    if (auto ok = f.read(item, child(path, key), out); !ok) return std::unexpected(ok.error());
                    break;
                }
            }
        }
        return out;
    }
    if (v.is_array()) {
        // Element i is read by fields[i], so a longer array would index past the table. A shorter
        // one is accepted: [0.1, 0.2] read as a Crop sets top and bottom and leaves left and right
        // at their defaults.
        if (v.size() > fields.size())
            return std::unexpected(ReadError{
                fmt::format("invalid length {}, expected struct {} with at most {} elements", v.size(), name,
                            fields.size()),
                path});
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto ok = fields[i].read(v[i], child(path, i), out); !ok) return std::unexpected(ok.error());
        return out;
    }
    return std::unexpected(ReadError{fmt::format("invalid type: {}, expected struct {}", json::kind_name(v), name), path});
}

// Builds the read function of a table entry from a member pointer and a typed reader. T is deduced
// from both, so pairing a bool member with a reader of doubles does not compile. The member is
// written only after the reader succeeds.
template <class R, class T>
auto assign(T R::* member, std::expected<T, ReadError> (*reader)(const Value&, const Path&)) {
    return [member, reader](const Value& v, const Path& p, R& r) -> std::expected<void, ReadError> {
        auto x = reader(v, p);
        if (!x) return std::unexpected(x.error());
        r.*member = *x;
        return {};
    };
}

// Behaves exactly like assign; it marks the entries whose value is itself a record read through
// read_record.
template <class R, class T>
auto nested(T R::* member, std::expected<T, ReadError> (*reader)(const Value&, const Path&)) {
    return assign(member, reader);
}

std::expected<Crop, ReadError> read_crop(const Value& v, const Path& p) {
    // Built once, on the first call, and shared by later ones. The order of the entries is also
    // the element order of the array form, so reordering them or inserting one in the middle
    // changes the meaning of existing arrays.
    static const Field<Crop> fields[] = {
        {"top", assign(&Crop::top, json::read_f64)},
        {"bottom", assign(&Crop::bottom, json::read_f64)},
        {"left", assign(&Crop::left, json::read_f64)},
        {"right", assign(&Crop::right, json::read_f64)},
    };
    return read_record<Crop>(v, p, fields, "Crop");
}

std::expected<GridParams, ReadError> read_grid(const Value& v, const Path& p) {
    static const Field<GridParams> fields[] = {
        {"enabled", assign(&GridParams::enabled, json::read_bool)},
        {"lines_vertical", assign(&GridParams::lines_vertical, json::read_u32)},
        {"lines_horizontal", assign(&GridParams::lines_horizontal, json::read_u32)},
        {"thickness", assign(&GridParams::thickness, json::read_u32)},
        {"uniform", assign(&GridParams::uniform, json::read_bool)},
    };
    return read_record<GridParams>(v, p, fields, "GridParams");
}

// Stricter than read_record about length: three weights are an error here, not three values and a
// default.
std::expected<std::array<double, 4>, ReadError> read_weights(const Value& v, const Path& p) {
    if (!v.is_array())
        return std::unexpected(ReadError{fmt::format("invalid type: {}, expected an array of length 4", json::kind_name(v)), p});
    if (v.size() != 4)
        return std::unexpected(ReadError{fmt::format("invalid length {}, expected an array of length 4", v.size()), p});
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The index becomes the last step of the path, so a bad third weight is reported at index
        // 2.
        auto x = json::read_f64(v[i], child(p, i));
        if (!x) return std::unexpected(x.error());
        out[i] = *x;
    }
    return out;
}

std::expected<OptimizationParams, ReadError> read_optimization(const Value& v, const Path& p) {
    // As in the other tables, the order matters for the array form: max_iterations is element 0
    // and seed is element 5.
    static const Field<OptimizationParams> fields[] = {
        {"max_iterations", assign(&OptimizationParams::max_iterations, json::read_u32)},
        {"weights", assign(&OptimizationParams::weights, read_weights)},
        {"interpolation_factor", assign(&OptimizationParams::interpolation_factor, json::read_bool)},
        {"uniformity", assign(&OptimizationParams::uniformity, json::read_bool)},
        {"radius_factor", assign(&OptimizationParams::radius_factor, json::read_bool)},
        {"seed", assign(&OptimizationParams::seed, json::read_u64)},
    };
    return read_record<OptimizationParams>(v, p, fields, "OptimizationParams");
}

// Exactly one key, "normalized" or "beta_u", holding a number.
std::expected<Uniformity, ReadError> read_uniformity(const Value& v, const Path& p) {
    // There is no array form here, and an unknown key is not skipped: next to a valid key it makes
    // the size 2 and fails the next check.
    if (!v.is_object())
        return std::unexpected(ReadError{
            fmt::format("invalid type: {}, expected an object with one key, `normalized` or `beta_u`", json::kind_name(v)),
            p});
    if (v.size() != 1)
        return std::unexpected(ReadError{
            fmt::format("expected an object with exactly one key, `normalized` or `beta_u`, found {} keys", v.size()),
            p});
    // The size check above guarantees that there is a first member to look at.
    const auto first = v.begin();
    const std::string& key = first.key();
    const Value& item = first.value();
    // Left unset on purpose of the branches below: two of them assign it and the third returns, so
    // it has a value wherever it is used.
    Uniformity::Variant variant;
    if (key == "normalized") variant = Uniformity::Variant::Normalized;
    else if (key == "beta_u") variant = Uniformity::Variant::BetaU;
    else
        return std::unexpected(
            ReadError{fmt::format("unknown variant `{}`, expected `normalized` or `beta_u`", key), p});
    // The number is read after the key has been accepted, so an unknown variant is reported even
    // when its value is also of the wrong type.
    auto x = json::read_f64(item, child(p, key));
    if (!x) return std::unexpected(x.error());
    return Uniformity{variant, *x};
}

}  // namespace

// The argument at is the path of the value within a larger document and becomes the start of every
// path in an error. The keys below have to match those written by to_json for a round trip to
// work.
std::expected<Params, ReadError> Params::from_json(const json::Value& value, const json::Path& at) {
    static const Field<Params> fields[] = {
        {"interpolation_factor", assign(&Params::interpolation_factor, json::read_f64)},
        {"uniformity", assign(&Params::uniformity, read_uniformity)},
        {"uniformity_restrict", assign(&Params::uniformity_restrict, json::read_bool)},
        {"radius_factor", assign(&Params::radius_factor, json::read_f64)},
        {"enforce_isotropy", assign(&Params::enforce_isotropy, json::read_bool)},
        {"rotation", assign(&Params::rotation, json::read_f64)},
        {"vertical_shift", assign(&Params::vertical_shift, json::read_f64)},
        {"crop", nested(&Params::crop, read_crop)},
        {"input_scale", assign(&Params::input_scale, json::read_f64)},
        {"output_resolution", assign(&Params::output_resolution, json::read_u32)},
        {"smoothing", assign(&Params::smoothing, json::read_f64)},
        {"tilt", assign(&Params::tilt, json::read_f64)},
        {"grid", nested(&Params::grid, read_grid)},
        {"image_enabled", assign(&Params::image_enabled, json::read_bool)},
        {"distortion_quality", assign(&Params::distortion_quality, json::read_f64)},
        {"optimization", nested(&Params::optimization, read_optimization)},
    };
    return read_record<Params>(value, at, fields, "Params");
}

// Parse errors and read errors both come back as text. The result is a separate Params object, so
// it remains valid after the parsed document is gone.
std::expected<Params, std::string> Params::deserialize(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    // Declared after doc, so it acts before doc is destroyed, on the error return as well as on
    // success.
    const json::ReleaseOnExit drop(*doc);
    auto params = from_json(*doc);
    if (!params) return std::unexpected(json::describe(params.error(), text));
    return *params;
}

// ---------------------------------------------------------------- validation

std::expected<void, Error> Params::validate() const {
    // The first rule broken ends the check, so one message is returned at a time. Range tests are
    // written as a negated "inside the range" because every comparison with NaN is false: !(v >= 0
    // && v <= 1) rejects NaN, while v < 0 || v > 1 would let it pass.
    auto fail = [](std::string msg) { return std::unexpected(Error::invalid_param(std::move(msg))); };
    constexpr double side_max = 0.95;
    // The limit for a pair lies slightly above that for one side, so a sum that rounding pushes
    // just past 0.95 is still accepted: 0.9505 passes and 0.96 does not.
    constexpr double pair_max = 0.951;
    const std::pair<const char*, double> sides[] = {
        {"crop.top", crop.top}, {"crop.bottom", crop.bottom}, {"crop.left", crop.left}, {"crop.right", crop.right}};
    // Each side is checked before the sums, as a negative side could otherwise hide a large one:
    // -0.5 and 1.4 add up to only 0.9.
    for (const auto& [name, value] : sides)
        if (!(value >= 0.0 && value <= side_max))
            return fail(fmt::format("{} must be in [0, {}], got {}", name, text::message_number(side_max),
                                    text::message_number(value)));
    if (!(crop.top + crop.bottom <= pair_max))
        return fail(fmt::format("crop.top + crop.bottom must not exceed {}", text::message_number(side_max)));
    if (!(crop.left + crop.right <= pair_max))
        return fail(fmt::format("crop.left + crop.right must not exceed {}", text::message_number(side_max)));
    if (!(interpolation_factor >= 0.0 && interpolation_factor <= 1.0))
        return fail("interpolation_factor must be in [0, 1]");
    if (uniformity.is_normalized() && !(uniformity.value >= 0.0 && uniformity.value <= 1.0))
        return fail("normalised uniformity must be in [0, 1]");
    // Both signs are valid, so only zero and non-finite values are refused.
    if (!std::isfinite(radius_factor) || radius_factor == 0.0) return fail("radius_factor must be finite and non-zero");
    if (!(input_scale > 0.0 && input_scale <= 1.0)) return fail("input_scale must be in (0, 1]");
    if (output_resolution < 2) return fail("output_resolution must be at least 2");
    if (!(tilt >= 0.0 && tilt <= 1.0)) return fail("tilt must be in [0, 1]");
    if (!(smoothing > 0.0)) return fail("smoothing must be positive");
    if (grid.lines_vertical < 2 || grid.lines_horizontal < 2) return fail("grid needs at least 2 lines per direction");
    if (!(distortion_quality > 0.0)) return fail("distortion_quality must be positive");
    // A non-finite value is written to files as null, which cannot be read
    // back, and an infinite quality asks for a lattice of the largest size.
    if (!std::isfinite(rotation)) return fail("rotation must be finite");
    if (!std::isfinite(vertical_shift)) return fail("vertical_shift must be finite");
    for (double w : optimization.weights)
        if (!std::isfinite(w)) return fail("optimization.weights must be finite");
    // The earlier test for a positive quality already stops NaN and negative values; this one
    // remains to catch positive infinity.
    if (!std::isfinite(distortion_quality)) return fail("distortion_quality must be finite");
    return {};
}

// ---------------------------------------------------------------- interpolation

Params Params::lerp(const Params& a, const Params& b, double t) {
    // t is not clamped, so a value outside 0 to 1 extrapolates. With x = 10, y = 20 and t = 0.25
    // the result is 12.5.
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    auto mix_count = [&](std::uint32_t x, std::uint32_t y) {
        // The counts are mixed as doubles because y - x in unsigned arithmetic would wrap whenever
        // y is smaller. 10 and 13 at t = 0.25 give 10.75, which rounds to 11.
        return saturating_round<std::uint32_t>(mix(static_cast<double>(x), static_cast<double>(y)));
    };
    // Whatever is not mixed below keeps the value from a, even at t = 1: the switches, the output
    // resolution, the distortion quality, the seed and the iteration limit.
    Params r = a;
    r.interpolation_factor = mix(a.interpolation_factor, b.interpolation_factor);
    r.rotation = mix(a.rotation, b.rotation);
    r.vertical_shift = mix(a.vertical_shift, b.vertical_shift);
    r.crop.top = mix(a.crop.top, b.crop.top);
    r.crop.bottom = mix(a.crop.bottom, b.crop.bottom);
    r.crop.left = mix(a.crop.left, b.crop.left);
    r.crop.right = mix(a.crop.right, b.crop.right);
    r.input_scale = mix(a.input_scale, b.input_scale);
    r.smoothing = mix(a.smoothing, b.smoothing);
    r.tilt = mix(a.tilt, b.tilt);
    for (std::size_t i = 0; i < 4; ++i)
        r.optimization.weights[i] = mix(a.optimization.weights[i], b.optimization.weights[i]);
    // Values of different variants are not on a common scale, so in that case both the variant and
    // the value of a stay in place for every t.
    if (a.uniformity.variant == b.uniformity.variant)
        r.uniformity.value = mix(a.uniformity.value, b.uniformity.value);
    r.grid.thickness = mix_count(a.grid.thickness, b.grid.thickness);
    r.grid.lines_vertical = mix_count(a.grid.lines_vertical, b.grid.lines_vertical);
    r.grid.lines_horizontal = mix_count(a.grid.lines_horizontal, b.grid.lines_horizontal);

    // A sign change between keyframes jumps between +1 and -1 at t = 0.5
    // instead of passing through magnitudes below 1.
    const double rf = mix(a.radius_factor, b.radius_factor);
    r.radius_factor = rf;
    // From 2 to -2, t = 0.1 gives 1.6 and is kept; t = 0.4 gives 0.4 and becomes 1; t = 0.6 gives
    // -0.4 and becomes -1. The rule also applies without a sign change: 0.5 and 0.8 give 1 for
    // every t from 0 to 1.
    if (std::fabs(rf) < 1.0) {
        const double sign_of = t < 0.5 ? a.radius_factor : b.radius_factor;
        r.radius_factor = std::signbit(sign_of) ? -1.0 : 1.0;
    }
    return r;
}

}  // namespace ostrel
