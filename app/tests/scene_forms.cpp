/*
 * Builds a list of vessel photographs as deferred recipes: forms() stores a name, focal length,
 * tilt and closure per form, and no picture is rendered until its closure is called. A closure
 * gets a scene from vessel(), shoot() renders it, and done() moves the photograph and its truth
 * out. Some forms need just the scene's paint bounds; the others draw over the rendered pixels.
 * Those must keep colour and truth in step: paint() changes colour alone, backdrop() also clears
 * the vessel bits, and added vessel parts set kBody themselves.
 */
#include "scene_forms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "ostrel_test/scene.hpp"

namespace scene_forms {

namespace {

using scene::Backdrop;
using scene::Shape;

constexpr double kDeg = std::numbers::pi / 180.0;
// Pixels, from sqrt(900² + 1200²); a change of the frame in vessel() must change this too.
constexpr double kDiagonal = 1500.0;  // of the 900 × 1200 photograph
constexpr Rgb kGlaze{58, 44, 40};
constexpr Rgb kLight{218, 220, 224};  // within the uniform background's threshold of the backdrop

// A 30 cm vessel 700 pixels tall on the backdrop, 50 mm, seen from `tilt`
// degrees above.
Scene vessel(Backdrop backdrop, Shape shape = Shape::Vase, double tilt = 0.0) {
    Scene s;
    // The lens in pixels: 1500 * 50 / 43.27 is about 1733, the 50 mm scaled by the picture's
    // diagonal over the film's.
    s.camera = {.width = 900, .height = 1200, .focal = kDiagonal * 50.0 / 43.266615, .tilt = tilt * kDeg};
    s.vessel.shape = shape;
    s.vessel.height = 700.0;
    s.vessel.radius = 0.33 * 700.0;
    scene::centre_on_optical_axis(s);
    // No bounds and one colour, so plain glaze throughout; a form with two bounds gives three
    // colours.
    s.paint = scene::Paint{{}, {kGlaze}};
    s.ambient = 0.9;
    s.backdrop = backdrop;
    if (backdrop == Backdrop::Sweep) s.contact_shadow = scene::ContactShadow{};
    return s;
}

// Ignores its scene: the text repeats the 50 mm fixed in vessel(), so the two must change
// together.
std::string focal_of(const Scene&) { return "50.00"; }

}  // namespace

// Runs the same 14 forms over both backdrops, 28 in all. The stored closures capture the loop
// values by copy, because they run after the loops have ended.
std::vector<Form> forms() {
    std::vector<Form> out;
    for (const Backdrop b : {Backdrop::Plain, Backdrop::Sweep}) {
        const std::string on = b == Backdrop::Sweep ? ", sweep" : ", uniform";
        // The backdrop's suffix keeps the two versions' names apart, which matters because the
        // scene table makes file stems from them. The tilt given here must equal the one the
        // closure passes to vessel(), since the table hands it to the program as the true tilt.
        const auto add = [&](const std::string& name, std::function<std::pair<ostrel::Texture, std::vector<std::uint8_t>>()> f,
                             double tilt = 0.0) {
            out.push_back({name + on, focal_of(vessel(b)), std::move(f), tilt});
        };
        add("band on a shoulder that curves in", [b] {
            Scene s = vessel(b);
            s.paint = scene::Paint{{0.24, 0.30}, {kGlaze, kLight, kGlaze}};
            return done(shoot(s));
        });
        add("zigzag band on the shoulder", [b] {
            // Light teeth between two light lines, where the shoulder turns
            // in, shaded as the glaze under them.
            Shot s = shoot(vessel(b));
            const std::size_t top = s.top(), bottom = s.bottom();
            const double height = static_cast<double>(bottom - top), axis = s.scene.camera.width / 2.0;
            const double y0 = top + 0.22 * height, y1 = top + 0.34 * height, line = 8.0, period = 60.0;
            for (auto y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y)
                for (std::size_t x = 0; x < s.w; ++x) {
                    // Painting stays inside the outline, so the truth needs no change.
                    if (!s.body(x, y)) continue;
                    // Over 700 rows the band is 84 high, which leaves 68 for the teeth between the
                    // two 8-pixel lines.
                    const double v = static_cast<double>(y) - y0, depth = (y1 - y0) - 2.0 * line;
                    double u = std::fmod(static_cast<double>(x) - axis, period) / period;
                    // std::fmod keeps the sign of its first argument, so columns left of the axis
                    // come out negative: 30 pixels left gives -0.5, which becomes 0.5.
                    if (u < 0.0) u += 1.0;
                    // The teeth hang from the upper line: at u = 0 the light reaches the lower
                    // line, at u = 0.25 half the depth, and at u = 0.5 it ends at the top.
                    const bool light = v < line || v >= y1 - y0 - line ||
                                       std::abs(2.0 * u - 1.0) * depth >= v - line;
                    // The shade is read from the glaze before paint() overwrites it. The 0.35
                    // keeps the paint light where the glaze is dark: half shade gives 0.85, and
                    // 0.65 or more gives full light.
                    if (light) s.paint(x, y, kLight, std::min(1.0, 0.35 + s.shade(x, y, kGlaze)));
                }
            return done(std::move(s));
        });
        add("band just under the rim", [b] {
            Scene s = vessel(b);
            s.paint = scene::Paint{{0.015, 0.05}, {kGlaze, kLight, kGlaze}};
            return done(shoot(s));
        });
        add("diagonal motif reaching the outline", [b] {
            Shot s = shoot(vessel(b));
            const std::size_t top = s.top(), bottom = s.bottom();
            const double axis = s.scene.camera.width / 2.0, height = static_cast<double>(bottom - top);
            // From the left outline at a quarter of the height down to the
            // axis at the foot, 24 pixels wide.
            const auto start = s.span(top + static_cast<std::size_t>(0.25 * height));
            for (std::size_t y = top; y <= bottom; ++y) {
                // Runs from 0 at a quarter of the height to 1 at the lowest row; rows above give a
                // negative value and are skipped.
                const double t = (static_cast<double>(y) - top - 0.25 * height) / (0.75 * height);
                if (t < 0.0 || !start) continue;
                const double centre = static_cast<double>((*start)[0]) + t * (axis - static_cast<double>((*start)[0]));
                for (std::size_t x = 0; x < s.w; ++x)
                    if (s.body(x, y) && std::abs(static_cast<double>(x) - centre) < 12.0) s.paint(x, y, kLight, std::min(1.0, 0.35 + s.shade(x, y, kGlaze)));
            }
            return done(std::move(s));
        });
        add("lid set off by a light edge", [b] {
            Shot s = shoot(vessel(b));
            const std::size_t top = s.top();
            const auto rim = s.span(top + 2);
            if (!rim) return done(std::move(s));
            // The span's ends are both inclusive, hence the + 1: columns 100 to 299 give centre
            // 200 and width 200. The half-width is then 110, so the lid overhangs the rim by 10
            // pixels a side.
            const double cx = ((*rim)[0] + (*rim)[1] + 1) / 2.0, half = ((*rim)[1] - (*rim)[0] + 1) * 0.55;
            const double knob = 60.0, edge = 8.0;  // the lid's height over its light edge
            // Needs at least 68 rows of frame above the rim, as the row numbers are unsigned.
            for (std::size_t y = top - static_cast<std::size_t>(knob + edge); y < top; ++y)
                for (std::size_t x = 0; x < s.w; ++x) {
                    const double u = (static_cast<double>(x) + 0.5 - cx) / half;
                    const double v = (static_cast<double>(top) - static_cast<double>(y)) ;
                    // Also keeps the square root below from a negative argument.
                    if (std::abs(u) > 1.0) continue;
                    if (v <= edge) {
                        // The bottom 8 rows are the light edge; above them the glazed part is half
                        // an ellipse, 60 rows high at the centre and 48 at u = 0.6.
                        s.paint(x, y, kLight, 1.0 - 0.1 * u * u);
                    } else if (v - edge <= knob * std::sqrt(1.0 - u * u)) {
                        s.paint(x, y, kGlaze, 1.0 - 0.4 * u * u);
                    } else {
                        // Skips the truth mark as well, so the corners beside the dome stay
                        // backdrop.
                        continue;
                    }
                    // The light edge counts as vessel like the dome, although its colour is close
                    // to the backdrop's.
                    s.r.truth[y * s.w + x] |= scene::kBody;
                }
            return done(std::move(s));
        });
        // Feet under a bowl: three legs, or two broad lugs, seen from 8° above.
        for (const bool tripod : {true, false})
            add(tripod ? "tripod bowl" : "bowl on lug feet", [b, tripod] {
                Scene sc = vessel(b, Shape::Bowl, 8.0);
                sc.vessel.height = 300.0;
                sc.vessel.radius = 330.0;
                sc.paint = scene::Paint{{}, {Rgb{115, 79, 54}}};
                Shot s = shoot(sc);
                const std::size_t bottom = s.bottom();
                const auto foot = s.span(bottom - 2);
                if (!foot) return done(std::move(s));
                const double x0 = static_cast<double>((*foot)[0]), x1 = static_cast<double>((*foot)[1]);
                const double legs = tripod ? 90.0 : 40.0, width = tripod ? 28.0 : 90.0;
                const std::vector<double> at = tripod ? std::vector<double>{0.1, 0.5, 0.9} : std::vector<double>{0.2, 0.8};
                // Starts 10 rows above the lowest row so that the feet overlap the bowl instead of
                // beginning beneath it.
                for (std::size_t y = bottom - 10; y <= bottom + static_cast<std::size_t>(legs); ++y)
                    for (const double f : at) {
                        const double c = x0 + f * (x1 - x0);
                        for (auto x = static_cast<std::size_t>(c - width / 2.0); x < static_cast<std::size_t>(c + width / 2.0); ++x) {
                            const double u = (static_cast<double>(x) - c) / (width / 2.0);
                            s.paint(x, y, Rgb{115, 79, 54}, 1.0 - 0.35 * u * u);
                            // Marks the feet as vessel, while the spaces between them stay
                            // backdrop in the truth.
                            s.r.truth[y * s.w + x] |= scene::kBody;
                        }
                    }
                return done(std::move(s));
            }, 8.0);
        add("vase with a missing sherd", [b] {
            Shot s = shoot(vessel(b));
            const std::size_t top = s.top(), bottom = s.bottom();
            const double height = static_cast<double>(bottom - top);
            // The span is taken afresh for each row, so the 40-pixel bite follows the left
            // outline; clearing the truth makes the lost sherd no part of the vessel.
            for (auto y = top + static_cast<std::size_t>(0.45 * height); y < top + static_cast<std::size_t>(0.58 * height); ++y)
                if (const auto sp = s.span(y))
                    for (std::size_t x = (*sp)[0]; x < (*sp)[0] + 40; ++x) s.backdrop(x, y);
            return done(std::move(s));
        });
        add("vase with a chipped rim", [b] {
            Shot s = shoot(vessel(b));
            const std::size_t top = s.top();
            // Cuts up to 45 pixels from the right end of each row but leaves at least the leftmost
            // one: a row from 100 to 120 loses 101 to 120.
            for (std::size_t y = top; y < top + 28; ++y)
                if (const auto sp = s.span(y))
                    for (std::size_t x = (*sp)[1] + 1 - std::min<std::size_t>(45, (*sp)[1] - (*sp)[0]); x <= (*sp)[1]; ++x)
                        s.backdrop(x, y);
            return done(std::move(s));
        });
        // A tent card in front of the foot: from 8° above it hides more of
        // the foot and reaches less far below it than from 15° above.
        for (const double tilt : {8.0, 15.0})
            for (const bool white : {true, false})
                add(fmt::format("{} tent card in front of the foot from {} deg above", white ? "white" : "light-grey",
                                static_cast<int>(tilt)),
                    [b, tilt, white] {
                        Shot s = shoot(vessel(b, Shape::Vase, tilt));
                        const std::size_t top = s.top(), bottom = s.bottom();
                        const double height = static_cast<double>(bottom - top);
                        const auto foot = s.span(bottom - 3);
                        if (!foot) return done(std::move(s));
                        const double c = ((*foot)[0] + (*foot)[1] + 1) / 2.0, half = ((*foot)[1] - (*foot)[0]) * 0.3;
                        // Over 700 rows the card covers 35 above the lowest row and reaches 21
                        // below it from 8°, against 14 and 42 from 15°.
                        const double hides = (tilt < 10.0 ? 0.05 : 0.02) * height, reaches = (tilt < 10.0 ? 0.03 : 0.06) * height;
                        const Rgb card = white ? Rgb{232, 233, 234} : Rgb{217, 219, 221};
                        for (auto y = bottom - static_cast<std::size_t>(hides); y <= bottom + static_cast<std::size_t>(reaches); ++y)
                            for (auto x = static_cast<std::size_t>(c - half); x < static_cast<std::size_t>(c + half); ++x) {
                                s.paint(x, y, card);
                                // The card is no vessel: what it covers is hidden, not gone.
                                if (!s.body(x, y)) s.r.truth[y * s.w + x] |= scene::kObject;
                            }
                        return done(std::move(s));
                    }, tilt);
        add("light vessel with a reflection on a glossy base", [b] {
            Scene sc = vessel(b);
            sc.paint = scene::Paint{{}, {Rgb{245, 240, 225}}};
            sc.shading = false;
            Shot s = shoot(sc);
            const std::size_t bottom = s.bottom();
            const std::size_t depth = 90;
            // Mirrors about the lower edge of the foot: row bottom + 1 takes from bottom, bottom +
            // 2 from bottom - 1. Sources lie above the edge and targets below it, so no blended
            // pixel is read again. The truth is left alone, as a reflection is not vessel.
            for (std::size_t d = 1; d <= depth; ++d)
                for (std::size_t x = 0; x < s.w; ++x) {
                    if (!s.body(x, bottom + 1 - d)) continue;
                    // Fades with depth: about 0.35 at the first row, 0.175 at row 45 and 0 at row
                    // 90.
                    const double a = 0.35 * (1.0 - static_cast<double>(d) / static_cast<double>(depth));
                    auto* p = s.px(x, bottom + d);
                    const auto* q = s.px(x, bottom + 1 - d);
                    for (std::size_t k = 0; k < 3; ++k)
                        p[k] = static_cast<std::uint8_t>(std::lround(p[k] * (1.0 - a) + q[k] * a));
                }
            return done(std::move(s));
        });
    }
    return out;
}

}  // namespace scene_forms
