#include "scene_twins.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel_test/front_scenes.hpp"
#include "ostrel_test/scene.hpp"

namespace scene_twins {

namespace {

using scene_forms::Form;
using scene_forms::Rgb;
using scene_forms::Scene;
using scene_forms::Shot;
namespace scene = ostrel_test::scene;
using scene::Backdrop;
using scene::Shape;
using Photo = std::pair<ostrel::Texture, std::vector<std::uint8_t>>;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kFocal = 1500.0 * 50.0 / 43.266615;  // 50 mm on the 900 × 1200 photograph
constexpr double kHeight = 700.0;                     // a 30 cm vessel
constexpr double kCm = kHeight / 30.0;

constexpr Rgb kGlaze{58, 44, 40};     // the dark vase's glaze
constexpr Rgb kNeutral{40, 37, 36};   // a dark, nearly neutral glaze
constexpr Rgb kWhite{238, 236, 230};  // white slip or glaze
constexpr Rgb kCream{232, 222, 196};
constexpr Rgb kPale{224, 212, 186};   // a pale, unglazed foot
constexpr Rgb kClay{206, 184, 150};   // unglazed pale clay
constexpr Rgb kLightBody{200, 185, 160};
constexpr Rgb kTerracotta{176, 118, 82};  // apart from every backdrop here
constexpr Rgb kFootBlack{40, 39, 38};  // the black glaze of a foot band, as dark as the dark backdrop
constexpr Rgb kDarkLower{62, 58, 55};
constexpr Rgb kBroken{172, 136, 104};  // a sherd's broken edge: the fired clay inside the glaze

// ------------------------------------------------------------------ grounds and views

struct Ground {
    std::string name;
    Backdrop backdrop = Backdrop::Plain;
    std::optional<Rgb> colour;
    bool shadow = false;  // the soft contact shadow under the foot
};

const Ground kUniform{"uniform 205", Backdrop::Plain, Rgb{205, 205, 200}, false};
const Ground kUniformShadow{"uniform 205 with a contact shadow", Backdrop::Plain, Rgb{205, 205, 200}, true};
const Ground kLightGrey{"light grey 215", Backdrop::Plain, Rgb{215, 215, 215}, false};
const Ground kLightGreyShadow{"light grey 215 with a contact shadow", Backdrop::Plain, Rgb{215, 215, 215}, true};
const Ground kMid{"mid grey 178", Backdrop::Plain, Rgb{178, 178, 175}, false};
const Ground kMidShadow{"mid grey 178 with a contact shadow", Backdrop::Plain, Rgb{178, 178, 175}, true};
const Ground kSweep{"sweep", Backdrop::Sweep, std::nullopt, true};
const Ground kDark{"dark 40", Backdrop::Plain, Rgb{40, 40, 40}, false};

struct Setting {
    Ground ground;
    double tilt = 0.0;  // degrees above
};

// Each ground from each of its tilts.
std::vector<Setting> views(const std::vector<std::pair<Ground, std::vector<double>>>& grounds) {
    std::vector<Setting> out;
    for (const auto& [ground, tilts] : grounds)
        for (const double tilt : tilts) out.push_back({ground, tilt});
    return out;
}

std::string where(const Setting& at) {
    return ", " + at.ground.name + (at.tilt == 0.0 ? ", level" : fmt::format(", {:g} deg above", at.tilt));
}

// A vessel `height` world units tall (700: 30 cm) in the middle of the
// photograph, glazed in one colour, in soft light, on the setting's ground.
Scene vessel(const Setting& at, Shape shape = Shape::Vase, Rgb glaze = kGlaze, double height = kHeight,
             double radius_share = 0.33) {
    Scene s;
    s.camera = {.width = 900, .height = 1200, .focal = kFocal, .tilt = at.tilt * kDeg};
    s.vessel.shape = shape;
    s.vessel.height = height;
    s.vessel.radius = radius_share * height;
    scene::centre_on_optical_axis(s);
    s.paint = scene::Paint{{}, {glaze}};
    s.ambient = 0.9;
    s.backdrop = at.ground.backdrop;
    s.plain = at.ground.colour;
    if (at.ground.shadow) s.contact_shadow = scene::ContactShadow{};
    return s;
}

// A jar whose belly curves in to a narrow foot.
Scene jar(const Setting& at, Rgb glaze) { return vessel(at, Shape::HighJug, glaze, kHeight, 0.42); }

Scene painted(Scene s, std::vector<double> edges, std::vector<Rgb> colours) {
    s.paint = scene::Paint{std::move(edges), std::move(colours)};
    return s;
}

Photo photo_of(const Scene& s) {
    scene::Rendered r = scene::render(s);
    return {std::move(r.photo), std::move(r.truth)};
}

// ------------------------------------------------------------------ drawing on the rendered vessel

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

Rgb mix(Rgb a, Rgb b, double t) {
    return {byte(a[0] + (b[0] - a[0]) * t), byte(a[1] + (b[1] - a[1]) * t), byte(a[2] + (b[2] - a[2]) * t)};
}

// Nearly the backdrop's colour where the pixel lies: a little warmer, as
// (208, 206, 200) on (205, 205, 200).
Rgb near_backdrop(const Scene& s, std::size_t x, std::size_t y) {
    const auto c = scene::backdrop_colour(s, x, y);
    return {byte(c[0] + 3.0), byte(c[1] + 1.0), c[2]};
}

double imaged_height(const Shot& s) { return static_cast<double>(s.bottom() - s.top() + 1); }

// Paint laid on the body: each body pixel gets the colour `colour` gives it
// (from its column, row and height fraction from the rim), shaded as the
// renderer shades the body, or flat.
void lay(Shot& s, const std::function<std::optional<Rgb>(std::size_t, std::size_t, double)>& colour,
         bool shaded = true) {
    for (std::size_t y = 0; y < s.h; ++y)
        for (std::size_t x = 0; x < s.w; ++x) {
            const std::size_t i = y * s.w + x;
            const double height = s.r.surface_height[i];
            if (height < 0.0) continue;
            if (const auto c = colour(x, y, height)) s.paint(x, y, *c, shaded ? s.r.surface_light[i] : 1.0);
        }
}

// The lowest body row of a column, if any.
std::optional<std::size_t> lowest(const Shot& s, std::size_t x) {
    for (std::size_t y = s.h; y-- > 0;)
        if (s.body(x, y)) return y;
    return std::nullopt;
}

// The world ray of a pixel's centre.
scene::Vec3 ray_of(const Scene& s, std::size_t x, std::size_t y) {
    const scene::Mat3 m = scene::camera_rotation(s.camera);
    const scene::Vec3 r{(static_cast<double>(x) + 0.5 - s.camera.width / 2.0) / s.camera.focal,
                        (static_cast<double>(y) + 0.5 - s.camera.height / 2.0) / s.camera.focal, 1.0};
    return {m[0][0] * r[0] + m[0][1] * r[1] + m[0][2] * r[2], m[1][0] * r[0] + m[1][1] * r[1] + m[1][2] * r[2],
            m[2][0] * r[0] + m[2][1] * r[1] + m[2][2] * r[2]};
}

// A faint deterministic grain in [−2, 2] for a pixel.
double grain(std::size_t x, std::size_t y) {
    std::uint64_t z = (static_cast<std::uint64_t>(y) << 32) ^ x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) % 5) - 2.0;
}

// The backdrop at a pixel darkened to `light` of itself, marked as shadow
// where it loses 5 % or more.
void darken(Shot& s, std::size_t x, std::size_t y, double light) {
    const auto c = scene::backdrop_colour(s.scene, x, y);
    s.paint(x, y, Rgb{c[0], c[1], c[2]}, light);
    if (light <= 0.95) s.r.truth[y * s.w + x] = scene::kShadow;
}

// ------------------------------------------------------------------ the twins

// A band of nearly the backdrop's colour all round the dark vase, `rows`
// tall, centred at `centre` of the height from the rim, flat up to the
// outline as paint in soft light is.
Photo band(const Setting& at, double centre, double rows) {
    Shot s = scene_forms::shoot(vessel(at));
    const double half = rows / 2.0 / imaged_height(s);
    lay(
        s,
        [&](std::size_t x, std::size_t y, double h) -> std::optional<Rgb> {
            if (h < centre - half || h >= centre + half) return std::nullopt;
            return near_backdrop(s.scene, x, y);
        },
        false);
    return scene_forms::done(std::move(s));
}

// The dark vase with an object standing in the photograph under its foot,
// drawn as the record photographs draw theirs at 0.7 of their size.
Photo object_below(const Setting& at, double width, double height, double gap, scene::RecordObject::Pattern pattern,
                   Rgb ink) {
    Scene s = vessel(at);
    scene::RecordObject o = scene::under_foot(s, width, height, gap);
    o.pattern = pattern;
    o.ink = ink;
    s.objects = {o};
    return photo_of(s);
}

// The dark vessel of `shape` (the vase, a goblet, a footed bowl or vase, a
// vase on a foot ring, a jar) painted `below` from `edge` of its height
// down.
std::function<Photo(const Setting&)> dark_above(Shape shape, double edge, Rgb below) {
    return [=](const Setting& at) {
        const Scene s = shape == Shape::FootedBowl ? vessel(at, shape, kGlaze, 460.0, 0.62)
                        : shape == Shape::HighJug  ? jar(at, kGlaze)
                                                   : vessel(at, shape);
        return photo_of(painted(s, {edge}, {kGlaze, below}));
    };
}

// White glaze pooled at the foot: thick and white over the lowest 40 to 100
// rows, its upper edge wavering as glaze runs.
Photo pooled_glaze(const Setting& at) {
    Shot s = scene_forms::shoot(vessel(at));
    const double height = imaged_height(s), axis = s.w / 2.0;
    lay(s, [&](std::size_t x, std::size_t, double h) -> std::optional<Rgb> {
        const double u = static_cast<double>(x) - axis;
        const double rows = 70.0 + 20.0 * std::sin(2.0 * std::numbers::pi * u / 85.0) +
                            10.0 * std::sin(2.0 * std::numbers::pi * u / 29.0 + 1.0);
        return h >= 1.0 - rows / height ? std::optional<Rgb>(kWhite) : std::nullopt;
    });
    return scene_forms::done(std::move(s));
}

// A white panel painted on the middle third of the foot, 160 rows tall,
// down to the foot's lowest row.
Photo foot_panel(const Setting& at) {
    Shot s = scene_forms::shoot(vessel(at));
    const double height = imaged_height(s);
    const auto foot = s.span(s.bottom() - 2);
    if (!foot) return scene_forms::done(std::move(s));
    const double third = static_cast<double>((*foot)[1] - (*foot)[0]) / 3.0;
    const double left = static_cast<double>((*foot)[0]) + third, right = left + third;
    lay(s, [&](std::size_t x, std::size_t, double h) -> std::optional<Rgb> {
        const double c = static_cast<double>(x) + 0.5;
        return c >= left && c < right && h >= 1.0 - 160.0 / height ? std::optional<Rgb>(Rgb{242, 242, 240})
                                                                   : std::nullopt;
    });
    return scene_forms::done(std::move(s));
}

// The dark vase with a light band of grey `level` over its lowest `rows`
// rows, flush with its outline.
Photo light_foot_band(const Setting& at, std::uint8_t level, double rows) {
    Shot s = scene_forms::shoot(vessel(at));
    const double height = imaged_height(s);
    lay(s, [&](std::size_t, std::size_t, double h) -> std::optional<Rgb> {
        return h >= 1.0 - rows / height ? std::optional<Rgb>(Rgb{level, level, level}) : std::nullopt;
    });
    return scene_forms::done(std::move(s));
}

// The share of the vessel's `vessel` pixels that a standing card would
// hide.
double hidden_share(const scene::Rendered& r, std::size_t vessel, const Scene& s, const scene::StandingCard& card) {
    const auto box = scene::card_box(s, card);
    if (!box || vessel == 0) return 0.0;
    const auto [left, top, right, bottom] = *box;
    const auto from = [](double edge, std::size_t size) {
        return static_cast<std::size_t>(std::clamp(std::ceil(edge - 0.5), 0.0, static_cast<double>(size)));
    };
    std::size_t hidden = 0;
    for (std::size_t y = from(top, r.height); y < from(bottom, r.height); ++y)
        for (std::size_t x = from(left, r.width); x < from(right, r.width); ++x)
            hidden += (r.truth[y * r.width + x] & (scene::kBody | scene::kHandle)) != 0 ? 1 : 0;
    return static_cast<double>(hidden) / static_cast<double>(vessel);
}

// A card standing on the floor `gap_cm` in front of the dark vase's foot,
// `width_cm` wide and as tall as hides `share` of the vase. The truth is
// the vase's visible part.
Photo card_in_front(const Setting& at, double share, Rgb paper, double width_cm, double gap_cm) {
    const Scene s = vessel(at);
    const scene::Rendered plain = scene::render(s);
    const std::size_t vessel = plain.count(scene::kBody | scene::kHandle);
    scene::StandingCard card{width_cm * kCm, 0.0, gap_cm * kCm, paper};
    double low = 0.0, high = 25.0 * kCm;
    for (int k = 0; k < 40; ++k) {
        card.height = 0.5 * (low + high);
        (hidden_share(plain, vessel, s, card) < share ? low : high) = card.height;
    }
    card.height = high;
    scene::Rendered r = scene::render(scene::FrontScene{"", s, card});
    return {std::move(r.photo), std::move(r.truth)};
}

// A half-ellipse `wide` × `tall` pixels on the left limb at the middle of
// the height: `inner` for its pixels more than `edge` pixels inside its
// curved boundary, `rim` for the others.
void at_left_limb(Shot& s, double wide, double tall, double edge,
                  const std::function<void(std::size_t, std::size_t)>& inner,
                  const std::function<void(std::size_t, std::size_t)>& rim) {
    const double top = static_cast<double>(s.top()), centre = top + 0.5 * (static_cast<double>(s.bottom()) - top);
    const double a = wide, b = tall / 2.0;
    for (auto y = static_cast<std::size_t>(centre - b); y <= static_cast<std::size_t>(centre + b); ++y) {
        const auto sp = s.span(y);
        if (!sp) continue;
        const double left = static_cast<double>((*sp)[0]), v = static_cast<double>(y) + 0.5 - centre;
        for (std::size_t x = (*sp)[0]; x <= (*sp)[1]; ++x) {
            const double u = static_cast<double>(x) + 0.5 - left;
            if ((u / a) * (u / a) + (v / b) * (v / b) > 1.0) continue;
            const double ai = a - edge, bi = b - edge;
            const bool in = ai > 0.0 && bi > 0.0 && (u / ai) * (u / ai) + (v / bi) * (v / bi) <= 1.0;
            (in ? inner : rim)(x, y);
        }
    }
}

// A flat motif of nearly the backdrop's colour on the left limb.
Photo side_motif(const Setting& at, double wide, double tall) {
    Shot s = scene_forms::shoot(vessel(at));
    const auto flat = [&](std::size_t x, std::size_t y) { s.paint(x, y, near_backdrop(s.scene, x, y)); };
    at_left_limb(s, wide, tall, 0.0, flat, flat);
    return scene_forms::done(std::move(s));
}

// A sherd missing from the left limb: the backdrop where it was, and the
// wall's broken edge, 5 pixels of fired clay, along the break.
Photo missing_sherd(const Setting& at, double wide, double tall) {
    Shot s = scene_forms::shoot(vessel(at));
    at_left_limb(
        s, wide, tall, 5.0, [&](std::size_t x, std::size_t y) { s.backdrop(x, y); },
        [&](std::size_t x, std::size_t y) { s.paint(x, y, kBroken); });
    return scene_forms::done(std::move(s));
}

// The light vase on the dark backdrop mirrored in a glossy base under its
// foot: the body above the foot's lower outline repeated below it, fading
// over `rows` rows from `strength` of its colour. Beyond the foot's columns
// the mirror line runs on at the height of the foot's edge, so that the
// wider body above mirrors below the foot and not beside its limbs.
Photo reflection(const Setting& at, double rows, double strength) {
    Shot s = scene_forms::shoot(vessel(at, Shape::Vase, kLightBody));
    const scene::Vessel& v = s.scene.vessel;
    const double foot = v.radius * scene::profile_share(v.shape, 1.0);
    const auto left = scene::project(s.scene, {v.x - foot, v.foot_y(), v.distance});
    const auto right = scene::project(s.scene, {v.x + foot, v.foot_y(), v.distance});
    if (!left || !right) return scene_forms::done(std::move(s));
    const auto first = static_cast<std::size_t>(std::ceil((*left)[0])), last = static_cast<std::size_t>((*right)[0]);
    for (std::size_t x = 0; x < s.w; ++x) {
        const auto b = lowest(s, std::clamp(x, first, last));
        if (!b) continue;
        for (std::size_t d = 1; d <= static_cast<std::size_t>(rows) && *b + d < s.h && d <= *b + 1; ++d) {
            const std::size_t y = *b + d, source = *b + 1 - d;
            if (s.body(x, y) || !s.body(x, source)) break;
            const double a = strength * (1.0 - static_cast<double>(d) / rows);
            const std::uint8_t* q = s.px(x, source);
            std::uint8_t* p = s.px(x, y);
            for (std::size_t k = 0; k < 3; ++k) p[k] = byte(p[k] * (1.0 - a) + q[k] * a);
        }
    }
    return scene_forms::done(std::move(s));
}

// The light vase on the dark backdrop with a black foot band over its
// lowest `rows` rows, darkening from the vessel's colour at its top to
// black at the foot, as black-glazed feet are.
Photo dark_foot_band(const Setting& at, double rows) {
    Shot s = scene_forms::shoot(vessel(at, Shape::Vase, kLightBody));
    const double from = 1.0 - rows / imaged_height(s);
    lay(s, [&](std::size_t, std::size_t, double h) -> std::optional<Rgb> {
        if (h < from) return std::nullopt;
        return mix(kLightBody, kFootBlack, std::pow((h - from) / (1.0 - from), 0.8));
    });
    return scene_forms::done(std::move(s));
}

// The dark near-neutral jar with the floor in front of it ending `gap`
// rows below its foot: the table's front edge, a dark line 5 rows tall,
// then the floor beyond, darker.
Photo table_edge(const Setting& at, double gap) {
    Shot s = scene_forms::shoot(jar(at, kNeutral));
    const auto edge = static_cast<std::size_t>(static_cast<double>(s.bottom()) + gap);
    for (std::size_t y = edge; y < s.h; ++y)
        for (std::size_t x = 0; x < s.w; ++x) {
            if (s.body(x, y)) continue;
            if (y < edge + 5) {
                s.paint(x, y, Rgb{byte(36 + grain(x, y)), byte(34 + grain(x, y)), byte(33 + grain(x, y))});
                s.r.truth[y * s.w + x] = 0;
            } else {
                darken(s, x, y, 0.55);
            }
        }
    return scene_forms::done(std::move(s));
}

// The dark jar's shadow cast towards the camera by a lamp behind it: from
// the foot's lower outline down 240 rows, widening from the foot to the
// jar's own width, fading; with a seam between two sheets of paper
// crossing it 45 rows below the foot.
Photo long_shadow(const Setting& at, bool seam) {
    Shot s = scene_forms::shoot(jar(at, kNeutral));
    const std::size_t bottom = s.bottom();
    const auto foot = s.span(bottom - 2);
    if (!foot) return scene_forms::done(std::move(s));
    double widest = 0.0;
    for (std::size_t y = s.top(); y <= bottom; ++y)
        if (const auto sp = s.span(y)) widest = std::max(widest, ((*sp)[1] - (*sp)[0] + 1) / 2.0);
    const double cx = ((*foot)[0] + (*foot)[1] + 1) / 2.0, half = ((*foot)[1] - (*foot)[0] + 1) / 2.0;
    const double length = 240.0;
    for (std::size_t x = 0; x < s.w; ++x) {
        const double u = static_cast<double>(x) + 0.5 - cx;
        for (std::size_t y = bottom + 1 - std::min<std::size_t>(bottom, 60); y < s.h; ++y) {
            if (s.body(x, y) || (y <= bottom && lowest(s, x).value_or(s.h) > y)) continue;
            const double t = std::max(0.0, static_cast<double>(y) - static_cast<double>(bottom)) / length;
            const double reach = half + (widest - half) * std::min(1.0, 2.5 * t);
            if (t >= 1.0 || std::abs(u) >= reach) continue;
            darken(s, x, y, 1.0 - 0.5 * std::pow(1.0 - t, 1.5));
        }
    }
    if (seam)
        for (std::size_t y = bottom + 45; y < bottom + 47; ++y)
            for (std::size_t x = 0; x < s.w; ++x) {
                if (s.body(x, y)) continue;
                s.paint(x, y, Rgb{s.px(x, y)[0], s.px(x, y)[1], s.px(x, y)[2]}, 0.86);
            }
    return scene_forms::done(std::move(s));
}

// The dark vase standing on a stand: a white turntable disc 1.5 cm wider
// than its foot and 1 cm thick, with its shadow on the floor in front, or a
// dark plinth 3 cm wider than the foot on each side and 4 cm tall. Drawn
// by casting each pixel's ray at the stand's faces.
// Where the ray `d` from the camera meets the side facing it of a stand
// centred under the vessel `v`: a round one of radius `reach`, or a box
// reaching `reach` to each side and to the front. 0 where it does not.
double front_face(const scene::Vec3& d, const scene::Vessel& v, double reach, bool round) {
    if (round) {
        const double a = d[0] * d[0] + d[2] * d[2], b = -2.0 * (d[0] * v.x + d[2] * v.distance);
        const double c = v.x * v.x + v.distance * v.distance - reach * reach;
        const double disc = b * b - 4.0 * a * c;
        return disc >= 0.0 ? (-b - std::sqrt(disc)) / (2.0 * a) : 0.0;
    }
    if (d[2] <= 0.0) return 0.0;
    const double t = (v.distance - reach) / d[2];
    return std::abs(t * d[0] - v.x) > reach ? 0.0 : t;
}

Photo on_stand(const Setting& at, bool disc) {
    Shot s = scene_forms::shoot(vessel(at));
    const scene::Vessel& v = s.scene.vessel;
    const double foot = v.radius * scene::profile_share(v.shape, 1.0), top = v.foot_y();
    const double reach = disc ? foot + 1.5 * kCm : foot + 3.0 * kCm, depth = disc ? 1.0 * kCm : 4.0 * kCm;
    const double shadow = 0.8 * kCm;
    for (std::size_t y = 0; y < s.h; ++y)
        for (std::size_t x = 0; x < s.w; ++x) {
            if (s.body(x, y)) continue;
            const scene::Vec3 d = ray_of(s.scene, x, y);
            if (d[1] <= 0.0) continue;
            // The stand's top, on the plane of the foot.
            const double t_top = top / d[1];
            const double px = t_top * d[0] - v.x, pz = t_top * d[2] - v.distance;
            const bool on_top = disc ? px * px + pz * pz <= reach * reach
                                     : std::abs(px) <= reach && std::abs(pz) <= reach;
            // Its front face: the disc's rim or the plinth's front.
            bool on_front = false;
            if (!on_top) {
                const double t_front = front_face(d, v, reach, disc);
                const double fy = t_front * d[1];
                on_front = t_front > 0.0 && fy >= top && fy <= top + depth;
            }
            if (on_top || on_front) {
                const Rgb colour = disc ? (on_top ? Rgb{240, 240, 236} : Rgb{214, 214, 210})
                                        : (on_top ? Rgb{66, 61, 58} : Rgb{46, 43, 41});
                s.paint(x, y, colour);
                s.r.truth[y * s.w + x] = scene::kObject;
                continue;
            }
            if (!disc) continue;
            // The disc's shadow on the floor in front of it.
            const double t_floor = (top + depth) / d[1];
            const double fx = t_floor * d[0] - v.x, fz = t_floor * d[2] - v.distance;
            const double rho = std::hypot(fx, fz);
            if (fz < 0.0 && rho > reach && rho < reach + shadow) darken(s, x, y, 0.55 + 0.45 * (rho - reach) / shadow);
        }
    return scene_forms::done(std::move(s));
}

// ------------------------------------------------------------------ more twins: the two witnesses

// The backdrop's colour at a pixel shifted by `d` in every channel: a
// paint of exactly the backdrop's tint, lighter (d > 0) or darker.
Rgb backdrop_shifted(const Scene& s, std::size_t x, std::size_t y, double d) {
    const auto c = scene::backdrop_colour(s, x, y);
    return {byte(c[0] + d), byte(c[1] + d), byte(c[2] + d)};
}

// Pale stripes `wide` pixels wide along both limbs of the dark vase, from
// 15 % to 85 % of its height: 12 units lighter than the backdrop beside
// them in every channel, so that the uniform background's pixel test takes
// them for backdrop while their edge to it stays faint but seen. The mask
// loses a long thin sliver along each side.
Photo limb_stripes(const Setting& at, double wide) {
    Shot s = scene_forms::shoot(vessel(at));
    const double top = static_cast<double>(s.top()), height = imaged_height(s);
    for (std::size_t y = 0; y < s.h; ++y) {
        const double h = (static_cast<double>(y) - top) / height;
        if (h < 0.15 || h > 0.85) continue;
        const auto sp = s.span(y);
        if (!sp) continue;
        for (std::size_t x = (*sp)[0]; x <= (*sp)[1]; ++x) {
            const double from_edge = std::min(static_cast<double>(x - (*sp)[0]), static_cast<double>((*sp)[1] - x));
            if (from_edge >= wide) continue;
            // The backdrop just beyond the nearer limb.
            const std::size_t bx = x - (*sp)[0] < (*sp)[1] - x ? (*sp)[0] - std::min<std::size_t>((*sp)[0], 4) : std::min(s.w - 1, (*sp)[1] + 4);
            s.paint(x, y, backdrop_shifted(s.scene, bx, y, 12.0));
        }
    }
    return scene_forms::done(std::move(s));
}

// The dark vase whose soft contact shadow also climbs the backdrop beside
// its left limb: a thin dark sliver beyond the outline that is no vessel.
Photo climbing_shadow(const Setting& at) {
    Scene s = vessel(at);
    scene::ContactShadow c;
    c.climb = 0.35;
    c.climb_strength = 0.25;
    c.climb_side = -1.0;
    s.contact_shadow = c;
    return photo_of(s);
}

// The dark jar with a handle on its right side.
Photo jar_with_handle(const Setting& at) {
    Scene s = jar(at, kGlaze);
    s.vessel.handle = scene::Handle{};
    return photo_of(s);
}

// A flat motif on the left limb in the backdrop's own tint, `darker` units
// below it in every channel (0: exactly its colour).
Photo tint_motif(const Setting& at, double wide, double tall, double darker) {
    Shot s = scene_forms::shoot(vessel(at));
    const auto flat = [&](std::size_t x, std::size_t y) { s.paint(x, y, backdrop_shifted(s.scene, x, y, -darker)); };
    at_left_limb(s, wide, tall, 0.0, flat, flat);
    return scene_forms::done(std::move(s));
}

// A sherd missing from the left limb with no broken edge to be seen: the
// backdrop where it was, up to the glaze.
Photo missing_sherd_clean(const Setting& at, double wide, double tall) {
    Shot s = scene_forms::shoot(vessel(at));
    const auto gone = [&](std::size_t x, std::size_t y) { s.backdrop(x, y); };
    at_left_limb(s, wide, tall, 0.0, gone, gone);
    return scene_forms::done(std::move(s));
}

// The vase with its rim band in the backdrop's colour (so that whatever
// stands on the mouth is set apart from the body by it), and on the mouth
// either a small dark cup of its own (wider at its lip than at its foot,
// an object) or a domed lid narrower than the mouth (the vessel's own).
Photo on_the_mouth(const Setting& at, bool cup) {
    Shot s = scene_forms::shoot(vessel(at));
    const std::size_t top = s.top();
    const auto rim = s.span(top + 2);
    if (!rim) return scene_forms::done(std::move(s));
    // The rim band: the top 12 rows of the body.
    for (std::size_t y = top; y < top + 12; ++y)
        if (const auto sp = s.span(y))
            for (std::size_t x = (*sp)[0]; x <= (*sp)[1]; ++x) s.paint(x, y, near_backdrop(s.scene, x, y));
    const double cx = ((*rim)[0] + (*rim)[1] + 1) / 2.0, mouth = ((*rim)[1] - (*rim)[0] + 1) / 2.0;
    const double tall = cup ? 130.0 : 110.0;
    for (std::size_t y = top - static_cast<std::size_t>(tall); y < top; ++y) {
        const double v = (static_cast<double>(top) - static_cast<double>(y)) / tall;  // 0 at the mouth, 1 at the top
        const double half = cup ? mouth * (0.5 + 0.35 * v) : 0.85 * mouth * std::sqrt(std::max(0.0, 1.0 - v * v));
        for (std::size_t x = 0; x < s.w; ++x) {
            const double u = (static_cast<double>(x) + 0.5 - cx) / std::max(half, 1.0);
            if (std::abs(u) > 1.0) continue;
            s.paint(x, y, cup ? kTerracotta : kGlaze, 1.0 - 0.35 * u * u);
            s.r.truth[y * s.w + x] = cup ? scene::kObject : scene::kBody;
        }
    }
    return scene_forms::done(std::move(s));
}

// A layer of a stack standing under the foot: a disc (round) or a square
// block reaching `reach` beyond the foot's radius (negative: within it),
// `depth` tall, its top face and its front in their colours.
struct Layer {
    bool round = true;
    double reach = 0.0, depth = 0.0;  // cm
    Rgb top{}, front{};
    double rise = 0.0;  // cm that the first layer's top stands above the foot (a ring a round foot sits in)
};

// The vessel of `s` standing on the stack of `layers`, the first right under
// its foot; drawn by casting each pixel's ray at the layers' faces, the
// nearest hit seen. What is not the vessel is an object.
Photo on_layers(Scene sc, const std::vector<Layer>& layers) {
    Shot s = scene_forms::shoot(sc);
    const scene::Vessel& v = s.scene.vessel;
    const double foot = v.radius * scene::profile_share(v.shape, 1.0);
    for (std::size_t y = 0; y < s.h; ++y)
        for (std::size_t x = 0; x < s.w; ++x) {
            if (s.body(x, y)) continue;
            const scene::Vec3 d = ray_of(s.scene, x, y);
            double nearest = std::numeric_limits<double>::infinity();
            Rgb colour{};
            double level = v.foot_y() - (layers.empty() ? 0.0 : layers.front().rise * kCm);
            for (const Layer& l : layers) {
                const double r = foot + l.reach * kCm, bottom = level + l.depth * kCm;
                // The top face.
                if (d[1] > 0.0) {
                    const double t = level / d[1];
                    const double px = t * d[0] - v.x, pz = t * d[2] - v.distance;
                    const bool in = l.round ? px * px + pz * pz <= r * r : std::abs(px) <= r && std::abs(pz) <= r;
                    if (in && t < nearest) {
                        nearest = t;
                        colour = l.top;
                    }
                }
                // The side facing the camera.
                const double t = front_face(d, v, r, l.round);
                if (t > 0.0 && t < nearest && t * d[1] >= level && t * d[1] <= bottom) {
                    nearest = t;
                    colour = l.front;
                }
                level = bottom;
            }
            if (!std::isfinite(nearest)) continue;
            s.paint(x, y, colour);
            s.r.truth[y * s.w + x] = scene::kObject;
        }
    return scene_forms::done(std::move(s));
}

}  // namespace

std::vector<Form> twins() {
    std::vector<Form> out;
    const auto add = [&](const std::string& name, const Setting& at, std::function<Photo()> render,
                         bool handle = false) {
        out.push_back({name + where(at), "50.00", std::move(render), at.tilt, handle});
    };
    const std::vector<double> all{0.0, 8.0, 15.0};

    // Bands: the check takes a piece below the kept vessel, with rows of
    // the backdrop's colour between, for an object apart; a band of that
    // colour all round the vessel leaves the lower body so. It segments a
    // uniform backdrop and the sweep; mid-grey once, since the check reads
    // a uniform backdrop alike whatever its grey. The contact shadow lies
    // far below the band and is left to the sweep. The 60 px bands are seen
    // level and from 15° (8° lies between); the bands high and low on the
    // body level only.
    for (const auto& [centre, rows, grounds] :
         std::vector<std::tuple<double, double, std::vector<std::pair<Ground, std::vector<double>>>>>{
             {0.55, 30.0, {{kUniform, all}, {kSweep, all}, {kMid, {0.0}}}},
             {0.70, 30.0, {{kUniform, all}, {kSweep, all}}},
             {0.55, 60.0, {{kUniform, {0.0, 15.0}}, {kSweep, {0.0, 15.0}}}},
             {0.70, 60.0, {{kUniform, {0.0, 15.0}}, {kSweep, {0.0, 15.0}}}},
             {0.20, 30.0, {{kUniform, {0.0}}}},
             {0.35, 30.0, {{kUniform, {0.0}}}},
             {0.65, 30.0, {{kSweep, {0.0}}}},
             {0.80, 30.0, {{kUniform, {0.0}}}}})
        for (const Setting& at : views(grounds))
            add(fmt::format("band: band of the backdrop's colour {:g} px at {:g} % of the height (own part)", rows,
                            100.0 * centre),
                at, [at, centre, rows] { return band(at, centre, rows); });
    // Their twins, objects apart below the foot. They stand in the
    // photograph's plane, so the tilt moves only the foot above them: level
    // and from 15° above.
    using Pattern = scene::RecordObject::Pattern;
    for (const Setting& at : views({{kUniform, {0.0}}, {kSweep, {0.0, 15.0}}})) {
        add("band: dark bar 42 px under the foot (not the vessel)", at,
            [at] { return object_below(at, 280.0, 28.0, 42.0, Pattern::Solid, {34, 30, 30}); });
        add("band: white label card 28 px under the foot (not the vessel)", at,
            [at] { return object_below(at, 168.0, 70.0, 28.0, Pattern::Label, {34, 30, 30}); });
        add("band: plinth 3 px under the foot (not the vessel)", at,
            [at] { return object_below(at, 322.0, 60.0, 3.0, Pattern::Solid, {72, 66, 62}); });
    }

    // Pale lower parts under dark bodies: the twins of a card in front of
    // the foot (the detection's card step) and of an object apart below
    // (the check). The card step acts on any backdrop and was seen to cut
    // them on mid-grey, with and without the contact shadow; the check on
    // the light uniform backdrop and the sweep. The sweep from every
    // height, mid-grey with the shadow level and from 15°, the light
    // uniform level and from 8°, mid-grey without the shadow level.
    const std::vector<Setting> pale = views({{kMid, {0.0}},
                                             {kMidShadow, {0.0, 15.0}},
                                             {kUniform, {0.0, 8.0}},
                                             {kSweep, all}});
    const std::vector<std::pair<std::string, std::function<Photo(const Setting&)>>> pale_parts{
        {"goblet's white stem and foot", dark_above(Shape::Goblet, 0.58, kWhite)},
        {"footed bowl's white pedestal foot", dark_above(Shape::FootedBowl, 0.75, kWhite)},
        {"vase's short white foot", dark_above(Shape::FootedVase, 0.92, kWhite)},
        {"lower fifth dipped in white", dark_above(Shape::Vase, 0.8, kWhite)},
        {"white foot ring flush with the outline", dark_above(Shape::Vase, 0.92, kWhite)},
        {"white foot ring set in 12 px", dark_above(Shape::RingFootVase, 0.92, kWhite)},
        {"white glaze pooled at the foot", pooled_glaze},
        {"white panel on the middle of the foot down to its lowest row", foot_panel},
    };
    for (const auto& [name, render] : pale_parts)
        for (const Setting& at : pale)
            add("pale foot: " + name + " (own part)", at, [at, render] { return render(at); });
    // Other colours of the same parts, and jars pale below: the settings
    // where the white parts were cut, one of each ground and height.
    const std::vector<std::pair<std::string, std::function<Photo(const Setting&)>>> pale_jars{
        {"goblet's cream stem and foot", dark_above(Shape::Goblet, 0.58, kCream)},
        {"footed bowl's pale pedestal foot", dark_above(Shape::FootedBowl, 0.75, kPale)},
        {"vase's short cream foot", dark_above(Shape::FootedVase, 0.92, kCream)},
        {"jar dark above, pale clay on its lower third", dark_above(Shape::HighJug, 0.67, kClay)},
        {"jar dark above, white on its lower third", dark_above(Shape::HighJug, 0.67, kWhite)},
        {"white jar with a dark band",
         [](const Setting& at) { return photo_of(painted(jar(at, kWhite), {0.45, 0.58}, {kWhite, kGlaze, kWhite})); }},
    };
    for (const auto& [name, render] : pale_jars)
        for (const Setting& at : views({{kMid, {0.0}}, {kMidShadow, {8.0}}, {kUniform, {0.0}}, {kSweep, {15.0}}}))
            add("pale foot: " + name + " (own part)", at, [at, render] { return render(at); });
    // Light foot bands on the light grey backdrop, where the contact shadow
    // under the foot decides: each level with and without it, the 60-row
    // ones from above with it.
    for (const std::uint8_t level : {std::uint8_t{235}, std::uint8_t{250}}) {
        for (const double rows : {30.0, 60.0, 100.0})
            for (const Setting& at : views({{kLightGrey, {0.0}}, {kLightGreyShadow, {0.0}}}))
                add(fmt::format("pale foot: light foot band {} over the lowest {:g} rows (own part)", level, rows),
                    at, [at, level, rows] { return light_foot_band(at, level, rows); });
        for (const Setting& at : views({{kLightGreyShadow, {8.0, 15.0}}}))
            add(fmt::format("pale foot: light foot band {} over the lowest 60 rows (own part)", level), at,
                [at, level] { return light_foot_band(at, level, 60.0); });
    }

    // Cards standing in front of the foot, 4 cm before it, 10 cm wide,
    // hiding 3, 10 and 20 % of the vase, and a flat label leaning on the
    // foot: the twins of the pale parts above, in settings they share.
    // Seen from above a card's lower edge lies below the foot; level, where
    // it does not, the white card hiding 10 % alone.
    for (const double share : {0.03, 0.10, 0.20})
        for (const bool white : {true, false})
            for (const Setting& at : views({{kMidShadow, {15.0}}, {kUniform, {8.0}}, {kSweep, {8.0, 15.0}}}))
                add(fmt::format("card: {} card in front hiding {:g} % (not the vessel)", white ? "white" : "light grey",
                                100.0 * share),
                    at, [at, share, white] {
                        return card_in_front(at, share, white ? Rgb{238, 238, 234} : Rgb{214, 216, 218}, 10.0, 4.0);
                    });
    for (const Setting& at : views({{kMid, {0.0}}, {kUniform, {0.0}}, {kSweep, {0.0}}}))
        add("card: white card in front hiding 10 % (not the vessel)", at,
            [at] { return card_in_front(at, 0.10, Rgb{238, 238, 234}, 10.0, 4.0); });
    for (const Setting& at : views({{kMidShadow, {15.0}}, {kUniform, {8.0}}, {kSweep, {8.0, 15.0}}}))
        add("card: white label leaning on the foot hiding 4 % (not the vessel)", at,
            [at] { return card_in_front(at, 0.04, Rgb{246, 246, 242}, 7.0, 0.2); });

    // Flat motifs of the backdrop's colour at one side, and missing sherds
    // of their size: the check reads both as a bay. A uniform light
    // backdrop and the sweep, from every height; the contact shadow lies far
    // below them.
    for (const auto& [wide, tall] : {std::pair{60.0, 200.0}, std::pair{95.0, 280.0}})
        for (const Setting& at : views({{kUniform, all}, {kSweep, all}})) {
            add(fmt::format("motif: flat motif of the backdrop's colour {:g} x {:g} px at the left limb (own part)",
                            wide, tall),
                at, [at, wide, tall] { return side_motif(at, wide, tall); });
            add(fmt::format("motif: missing sherd {:g} x {:g} px at the left limb (not the vessel)", wide, tall), at,
                [at, wide, tall] { return missing_sherd(at, wide, tall); });
        }

    // A reflection on a glossy base under a light vessel on a dark backdrop,
    // and dark foot bands on that vessel, from every height. A contact
    // shadow is not seen on the dark backdrop.
    for (const Setting& at : views({{kDark, all}})) {
        add("reflection: reflection 90 rows on a glossy base (not the vessel)", at,
            [at] { return reflection(at, 90.0, 0.35); });
        add("reflection: faint reflection 60 rows on a glossy base (not the vessel)", at,
            [at] { return reflection(at, 60.0, 0.2); });
        for (const double rows : {40.0, 60.0, 90.0})
            add(fmt::format("reflection: dark foot band over the lowest {:g} rows, shaded towards the foot (own part)",
                            rows),
                at, [at, rows] { return dark_foot_band(at, rows); });
    }

    // The contact shadow beside a dark lower body: a terracotta jar whose
    // lower body is dark, and the same jar with a strong contact shadow; the dark
    // jar with its contact shadow and without. Grounds with the shadow, as
    // it is the question.
    for (const Setting& at : views({{kUniformShadow, {8.0}}, {kSweep, all}})) {
        add("shadow: terracotta jar with a dark lower body (own part)", at,
            [at] { return photo_of(painted(jar(at, kTerracotta), {0.82}, {kTerracotta, kDarkLower})); });
        add("shadow: terracotta jar with a strong contact shadow (not the vessel)", at, [at] {
            Scene s = jar(at, kTerracotta);
            s.contact_shadow = scene::ContactShadow{.strength = 0.8, .fade = 0.045};
            return photo_of(s);
        });
    }
    const Ground bare_sweep{"sweep without its contact shadow", Backdrop::Sweep, std::nullopt, false};
    for (const auto& [with, without] : {std::pair{kUniformShadow, kUniform}, std::pair{kSweep, bare_sweep}})
        for (const double tilt : with.backdrop == Backdrop::Sweep ? std::vector<double>{8.0, 15.0}
                                                                  : std::vector<double>{15.0}) {
            add("shadow: dark jar with its contact shadow (not the vessel)", {with, tilt},
                [at = Setting{with, tilt}] { return photo_of(jar(at, kNeutral)); });
            add("shadow: dark jar without a contact shadow (own part)", {without, tilt},
                [at = Setting{without, tilt}] { return photo_of(jar(at, kNeutral)); });
        }

    // A table's front edge below the dark jar's foot, beside its long shadow
    // cast towards the camera with a paper seam in it: from above, where the
    // floor in front of the foot is seen, on the sweep.
    for (const Setting& at : views({{kSweep, {8.0, 15.0}}})) {
        add("edge: table's front edge 28 px below the foot (not the vessel)", at, [at] { return table_edge(at, 28.0); });
        add("edge: long shadow towards the camera with a paper seam (not the vessel)", at,
            [at] { return long_shadow(at, true); });
    }
    add("edge: table's front edge 15 px below the foot (not the vessel)", {kSweep, 15.0},
        [] { return table_edge({kSweep, 15.0}, 15.0); });
    add("edge: long shadow towards the camera without a seam (not the vessel)", {kSweep, 15.0},
        [] { return long_shadow({kSweep, 15.0}, false); });

    // Stands to leave out, the twins of a pale pedestal foot and of a dark
    // lower body: a white turntable disc wider than the foot and a dark
    // plinth under it.
    for (const Setting& at : views({{kUniform, {8.0}}, {kMid, {15.0}}, {kSweep, all}})) {
        add("stand: white turntable disc 1.5 cm wider than the foot (not the vessel)", at,
            [at] { return on_stand(at, true); });
        add("stand: dark plinth under the foot (not the vessel)", at, [at] { return on_stand(at, false); });
    }

    // The two witnesses of a single photograph, the uniform background's
    // mask and detection, on each ground (light, mid-grey, the sweep) level
    // and from 8° and 15° above.
    const std::vector<Setting> three = views({{kUniform, all}, {kMidShadow, all}, {kSweep, all}});

    // Slivers along the outline: pale stripes along both limbs that the
    // uniform background's mask loses as thin slivers, beside a shadow
    // climbing one limb (a sliver beyond the outline that is no vessel) and
    // a jar's handle at its side.
    for (const Setting& at : three) {
        for (const double wide : {6.0, 16.0})
            add(fmt::format("sliver: pale stripes {:g} px wide along both limbs (own part)", wide), at,
                [at, wide] { return limb_stripes(at, wide); });
        if (at.ground.shadow)
            add("sliver: soft shadow climbing the left limb (not the vessel)", at, [at] { return climbing_shadow(at); });
        add("sliver: jar with a handle at its side (own part)", at, [at] { return jar_with_handle(at); }, true);
    }

    // Motifs in the backdrop's own tint at the left limb, exactly its colour
    // and 3 to 20 units darker, beside missing sherds of their size with and
    // without a broken edge to be seen.
    for (const Setting& at : views({{kUniform, all}, {kSweep, all}})) {
        for (const double darker : {0.0, 3.0, 8.0, 12.0, 20.0})
            add(fmt::format("motif: flat motif of the backdrop's tint {:g} units darker 85 x 260 px at the left limb "
                            "(own part)",
                            darker),
                at, [at, darker] { return tint_motif(at, 85.0, 260.0, darker); });
        add("motif: missing sherd without a broken edge 85 x 260 px at the left limb (not the vessel)", at,
            [at] { return missing_sherd_clean(at, 85.0, 260.0); });
        add("motif: missing sherd 85 x 260 px at the left limb (not the vessel)", at,
            [at] { return missing_sherd(at, 85.0, 260.0); });
    }

    // On the mouth, set apart from the body by a rim band of the backdrop's
    // colour: a small cup of its own and a lid narrower than the mouth.
    for (const Setting& at : views({{kUniform, all}, {kSweep, all}})) {
        add("top: small cup standing on the mouth (not the vessel)", at, [at] { return on_the_mouth(at, true); });
        add("top: domed lid narrower than the mouth (own part)", at, [at] { return on_the_mouth(at, false); });
    }

    // A card covering the whole foot, beside the pale feet above.
    for (const Setting& at : three)
        add("card: white card in front covering the whole foot (not the vessel)", at,
            [at] { return card_in_front(at, 0.22, Rgb{238, 238, 234}, 16.0, 4.0); });

    // Under the foot: blocks, plinths, a stand behind a white spacer, a cork
    // ring, a flat label, beside the vessel's own feet and pedestals above.
    const Rgb white_top{244, 244, 240}, white_front{226, 226, 222};
    const std::vector<std::pair<std::string, std::function<Photo(const Setting&)>>> under{
        {"light-grey block under the foot",
         [](const Setting& at) { return on_layers(vessel(at), {{false, 1.0, 5.0, {214, 214, 210}, {188, 188, 185}}}); }},
        {"white block under the foot",
         [=](const Setting& at) { return on_layers(vessel(at), {{false, 1.0, 5.0, white_top, white_front}}); }},
        {"narrow white plinth under the foot",
         [=](const Setting& at) { return on_layers(vessel(at), {{true, 0.3, 4.0, white_top, white_front}}); }},
        {"dark cylinder's stand of its width behind a thin white spacer",
         [=](const Setting& at) {
             return on_layers(vessel(at, Shape::Cylinder, kNeutral, kHeight, 0.25),
                              {{true, 0.0, 0.5, white_top, white_front}, {true, 0.0, 8.0, {52, 50, 48}, {38, 36, 35}}});
         }},
        {"cork ring under a round-bottomed jar",
         [](const Setting& at) {
             return on_layers(jar(at, kGlaze), {{true, 4.0, 2.5, {176, 140, 100}, {150, 116, 80}, 1.0}});
         }},
        {"flat white label under the foot",
         [=](const Setting& at) { return on_layers(vessel(at), {{false, 3.0, 0.1, {246, 246, 242}, white_front}}); }},
    };
    for (const auto& [name, render] : under)
        for (const Setting& at : three) add("stand: " + name + " (not the vessel)", at, [at, render] { return render(at); });

    // A dark plinth and a table's edge seen from higher up.
    for (const Setting& at : views({{kSweep, {25.0}}})) {
        add("stand: dark plinth under the foot (not the vessel)", at, [at] { return on_stand(at, false); });
        add("edge: table's front edge 28 px below the foot (not the vessel)", at, [at] { return table_edge(at, 28.0); });
    }
    add("edge: table's front edge 28 px below the foot (not the vessel)", {kUniformShadow, 25.0},
        [] { return table_edge({kUniformShadow, 25.0}, 28.0); });

    // A white vase with a dark band at 60 to 68 % of its height, and the
    // dark vase with a flat band 3 units lighter than the backdrop above its
    // middle.
    for (const Setting& at : three) {
        add("band: white vase with a dark band at 60 to 68 % of its height (own part)", at,
            [at] { return photo_of(painted(vessel(at, Shape::Vase, kWhite), {0.60, 0.68}, {kWhite, kGlaze, kWhite})); });
        add("band: band 3 units lighter than the backdrop 40 px at 40 % of the height (own part)", at, [at] {
            Shot s = scene_forms::shoot(vessel(at));
            const double half = 20.0 / imaged_height(s);
            lay(
                s,
                [&](std::size_t x, std::size_t y, double h) -> std::optional<Rgb> {
                    if (h < 0.40 - half || h >= 0.40 + half) return std::nullopt;
                    return backdrop_shifted(s.scene, x, y, 3.0);
                },
                false);
            return scene_forms::done(std::move(s));
        });
    }
    return out;
}

std::pair<ostrel::Texture, std::vector<std::uint8_t>> render(std::string_view name) {
    for (const Form& f : twins())
        if (f.name == name) return f.render();
    ADD_FAILURE() << "no twin named " << name;
    return {};
}

std::pair<ostrel::Texture, std::vector<std::uint8_t>> cropped_at_the_foot(const ostrel::Texture& photo,
                                                                         const std::vector<std::uint8_t>& truth,
                                                                         std::size_t below) {
    std::size_t foot = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        if (truth[i] & (scene::kBody | scene::kHandle)) foot = i / photo.width;
    const std::size_t end = std::min(photo.height, foot + 1 + below);
    std::vector<std::uint8_t> pixels(photo.data.begin(), photo.data.begin() + static_cast<std::ptrdiff_t>(photo.width * end * 4));
    return {ostrel::Texture::create(photo.width, end, pixels),
            std::vector<std::uint8_t>(truth.begin(), truth.begin() + static_cast<std::ptrdiff_t>(photo.width * end))};
}

}  // namespace scene_twins
