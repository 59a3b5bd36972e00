// Record photographs on the studio sweep that hide or darken the vessel's
// foot (see front_scenes.hpp).

#include "ostrel_test/front_scenes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace ostrel_test::scene {

namespace {

constexpr double kCardDegree = std::numbers::pi / 180.0;

// The share of pixel [x, x + 1) × [y, y + 1) that the box covers.
double box_share(double x, double y, double left, double top, double right, double bottom) {
    const double w = std::clamp(std::min(x + 1.0, right) - std::max(x, left), 0.0, 1.0);
    const double h = std::clamp(std::min(y + 1.0, bottom) - std::max(y, top), 0.0, 1.0);
    return w * h;
}

// A 1600 × 1200 camera at 50 mm, `tilt` degrees above, looking at a vessel
// 720 world units tall in the middle of the frame, on the sweep with the
// contact shadow under its foot.
Scene sweep_from_above(Shape shape, double radius_share, double tilt, std::array<std::uint8_t, 3> glaze) {
    Scene s;
    s.camera = {.width = 1600, .height = 1200, .focal = 2000.0 * 50.0 / 43.266615, .tilt = tilt * kCardDegree};
    s.vessel.shape = shape;
    s.vessel.height = 720.0;
    s.vessel.radius = radius_share * 720.0;
    centre_on_optical_axis(s);
    s.paint = Paint{{}, {glaze}};
    s.backdrop = Backdrop::Sweep;
    s.contact_shadow = ContactShadow{};
    return s;
}

}  // namespace

std::optional<std::array<double, 4>> card_box(const Scene& s, const StandingCard& card) {
    const Vessel& v = s.vessel;
    // The card's face: a rectangle upright on the floor, `gap` nearer the
    // camera than the foot's nearest point.
    const double z = v.distance - v.radius * profile_share(v.shape, 1.0) - card.gap;
    const auto foot_left = project(s, {v.x - card.width / 2.0, v.foot_y(), z});
    const auto top_right = project(s, {v.x + card.width / 2.0, v.foot_y() - card.height, z});
    if (!foot_left || !top_right) return std::nullopt;
    return std::array<double, 4>{(*foot_left)[0], (*top_right)[1], (*top_right)[0], (*foot_left)[1]};
}

Rendered render(const FrontScene& front) {
    Rendered r = render(front.scene);
    if (!front.card) return r;
    const StandingCard& card = *front.card;
    const auto box = card_box(front.scene, card);
    if (!box) return r;
    const auto [left, top, right, bottom] = *box;
    // Nine figures across the middle, dark ink.
    const double fig_w = (right - left) / 16.0, fig_h = (bottom - top) / 4.0;
    const double fig_top = top + (bottom - top) * 0.375;
    for (std::size_t y = 0; y < r.height; ++y)
        for (std::size_t x = 0; x < r.width; ++x) {
            const double px = static_cast<double>(x), py = static_cast<double>(y);
            const double c = box_share(px, py, left, top, right, bottom);
            if (c <= 0.0) continue;
            double ink = 0.0;
            for (int k = 0; k < 9; ++k) {
                const double fl = left + (right - left) * 0.5 + (k - 4.5) * fig_w * 1.4 + 0.2 * fig_w;
                ink += box_share(px, py, fl, fig_top, fl + fig_w, fig_top + fig_h);
            }
            // The face is lit from above: a little darker towards the floor.
            const double lit = 1.0 - 0.06 * std::clamp((py + 0.5 - top) / (bottom - top), 0.0, 1.0);
            std::uint8_t* p = r.photo.data.data() + 4 * (y * r.width + x);
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const double paper = card.paper[ch] * lit * (1.0 - ink) + 40.0 * ink;
                p[ch] = static_cast<std::uint8_t>(std::lround(std::clamp(c * paper + (1.0 - c) * p[ch], 0.0, 255.0)));
            }
            if (c >= 0.5) r.truth[y * r.width + x] = kObject;
        }
    return r;
}

std::vector<FrontScene> card_in_front_scenes() {
    std::vector<FrontScene> out;
    for (const double tilt : {8.0, 15.0}) {
        Scene s = sweep_from_above(Shape::Vase, 0.35, tilt, {150, 80, 52});
        s.ambient = 0.9;
        const double cm = s.vessel.height / 30.0;
        const std::string above = " from " + std::to_string(static_cast<int>(tilt)) + " deg above";
        out.push_back({"white card in front of the foot" + above, s, StandingCard{8.0 * cm, 3.0 * cm, 4.0 * cm}});
        out.push_back({"light-grey card in front of the foot" + above, s,
                       StandingCard{8.0 * cm, 3.0 * cm, 4.0 * cm, {214, 216, 218}}});
        out.push_back({"large white card in front of the foot" + above, s, StandingCard{12.0 * cm, 4.5 * cm, 4.0 * cm}});
    }
    return out;
}

std::vector<FrontScene> dark_from_above_scenes() {
    std::vector<FrontScene> out;
    constexpr std::array<std::uint8_t, 3> kGlaze{40, 37, 36}, kCream{232, 226, 206};
    for (const double tilt : {5.0, 10.0, 15.0})
        for (const auto& [label, shape, share] :
             {std::tuple{"dark jar", Shape::HighJug, 0.42}, std::tuple{"dark jug", Shape::Jug, 0.4}}) {
            const std::string above = std::string(label) + " " + std::to_string(static_cast<int>(tilt)) + " deg above";
            Scene s = sweep_from_above(shape, share, tilt, kGlaze);
            out.push_back({above, s, std::nullopt});
            s.paint = Paint{{0.72, 0.76}, {kGlaze, kCream, kGlaze}};
            out.push_back({above + " with a light band low on the body", s, std::nullopt});
        }
    return out;
}

}  // namespace ostrel_test::scene
