// Handle removal, rim and foot ellipses and the band field on rendered
// vessels of known geometry.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/caps.hpp"
#include "ostrel/prep/handles.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace scene = ostrel_test::scene;
using ostrel::Handedness;
using ostrel_test::deg;

// First and last set column of row y, if any.
std::optional<std::pair<std::size_t, std::size_t>> extent(const std::vector<std::uint8_t>& m, std::size_t w,
                                                          std::size_t y) {
    // Stays empty when the row has no set pixel, so a caller has to test the result before reading
    // the columns.
    std::optional<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t x = 0; x < w; ++x)
        if (m[y * w + x] == 1) {
            // The first hit sets both ends and later hits move only the last one, so a single
            // pixel gives the same column twice. Gaps do not show: pixels at 3, 4 and 9 give (3,
            // 9).
            if (!out) out = std::pair{x, x};
            out->second = x;
        }
    return out;
}

// ---------------------------------------------------------------- handles

TEST(HandlesScene, LevelledSilhouettesWithHandles) {
    // Azimuths are in radians about the vessel's axis: −π/2 puts a handle at the left of the
    // picture and π/2 at the right. Their number decides whether one or two handles are rendered.
    struct Case {
        const char* name;
        std::vector<double> azimuths;
        Handedness side;
    };
    const Case cases[] = {
        {"left", {-std::numbers::pi / 2}, Handedness::Left},
        {"right", {std::numbers::pi / 2}, Handedness::Right},
        {"both", {-std::numbers::pi / 2, std::numbers::pi / 2}, Handedness::Double},
    };
    for (const auto& c : cases) {
        scene::Scene s;
        // The focal length equals the vessel's distance below, so a length at the axis is imaged
        // at about one pixel per unit, and the pixel limits further down can be read against the
        // radius of 110.
        s.camera = {640, 520, 1500.0, 0.0, 0.0};
        s.vessel.shape = scene::Shape::Vase;
        s.vessel.height = 400.0;
        s.vessel.radius = 110.0;
        s.vessel.distance = 1500.0;
        // The first azimuth fills the vessel's own handle and a second one goes to the scene's
        // second handle, so the order in the list does not matter for the picture's sides.
        for (double az : c.azimuths) {
            scene::Handle h;
            h.azimuth = az;
            (s.vessel.handle ? s.second_handle : s.vessel.handle) = h;
        }
        const auto r = scene::render(s);
        const auto split = ostrel::handles::split(r.vessel(), r.width, r.height, static_cast<double>(r.width) / 2.0);
        EXPECT_EQ(split.side, c.side) << c.name;
        // The scene: an opening beside the body on each handle's side.
        std::size_t left_opening = 0, right_opening = 0;
        // The remainder i % width is the pixel's column, so the count goes left or right of the
        // middle column. This checks the rendered scene, not the split: without an opening the
        // case would not test a loop handle.
        for (std::size_t i = 0; i < r.truth.size(); ++i)
            if (r.truth[i] & scene::kOpening) ++(i % r.width < r.width / 2 ? left_opening : right_opening);
        EXPECT_EQ(left_opening > 0, c.side != Handedness::Right) << c.name;
        EXPECT_EQ(right_opening > 0, c.side != Handedness::Left) << c.name;

        // Rows without handle pixels keep the true body within a pixel; rows
        // where a handle joins the wall keep what the cut leaves of it.
        const auto truth = r.flags(scene::kBody);
        double worst_plain = 0.0, worst_handle = 0.0;
        // Only the outermost columns of each row are compared, so this measures the walls and says
        // nothing about holes within the body.
        for (std::size_t y = 0; y < r.height; ++y) {
            const auto want = extent(truth, r.width, y);
            const auto got = extent(split.body, r.width, y);
            ASSERT_EQ(want.has_value(), got.has_value()) << c.name << " row " << y;
            // The assertion above has shown that both extents are present or both absent, so after
            // this test both can be read.
            if (!want) continue;
            bool handle_row = false;
            for (std::size_t x = 0; x < r.width; ++x) handle_row = handle_row || (r.truth[y * r.width + x] & scene::kHandle);
            // The worse of the two walls counts. The columns become doubles before the subtraction
            // because unsigned values would wrap: 100 − 102 has to give −2.
            const double off = std::max(std::abs(double(want->first) - double(got->first)),
                                        std::abs(double(want->second) - double(got->second)));
            (handle_row ? worst_handle : worst_plain) = std::max(handle_row ? worst_handle : worst_plain, off);
        }
        EXPECT_LE(worst_plain, 1.0) << c.name;
        // With two handles the error in handle rows is printed but has no limit; rows without
        // handle pixels are held to one pixel in every case.
        if (c.side != Handedness::Double) {
            EXPECT_LE(worst_handle, 4.0) << c.name;
        }
        std::printf("[ figure   ] handles %s: body edges off by at most %.0f px in rows without handle pixels, "
                    "%.0f px in rows with them\n",
                    c.name, worst_plain, worst_handle);
    }
}

// ---------------------------------------------------------------- caps

TEST(CapsScene, LevelCylinderRimAndFoot) {
    scene::Scene s;
    s.camera = {640, 560, 1000.0, 0.0, 0.0};
    s.vessel.shape = scene::Shape::Cylinder;
    s.vessel.height = 400.0;
    s.vessel.radius = 110.0;
    s.vessel.distance = 1000.0;
    const auto r = scene::render(s);
    // A silhouette cut by the picture's border could lack its rim or foot, and the ellipses would
    // then have nothing true to be compared with.
    ASSERT_FALSE(r.touches_border());
    const auto mask = r.vessel();
    const double f = s.camera.focal;
    const ostrel::Point2 centre{r.width / 2.0, r.height / 2.0};
    // The axis comes from the scene's known geometry instead of an estimate, so errors measured
    // below belong to the levelling and the cap fit alone.
    const auto ends = scene::imaged_axis(s);
    const ostrel::Line axis{{ends[0][0], ends[0][1]}, {ends[1][0], ends[1][1]}};
    const auto rotation = ostrel::rectify::axis_rotation(axis, centre.x, centre.y, f);
    ASSERT_TRUE(rotation);
    const auto boundary = ostrel::rectify::boundary(mask, r.width, r.height);
    const auto rect = ostrel::rectify::build(boundary, *rotation, f, ostrel::FocalSource::Manual, r.width, r.height,
                                             axis, 0.0);
    ASSERT_TRUE(rect);
    const auto [rim_end, foot_end] = ostrel::rectify::cap_ends(*rect, mask, r.width, r.height);
    ASSERT_TRUE(rim_end && foot_end);
    const auto rim = rim_end->fit(true, std::nullopt);
    const auto foot = foot_end->fit(false, std::nullopt);
    ASSERT_TRUE(rim && foot);
    for (bool is_rim : {true, false}) {
        const auto& cap = is_rim ? rim->second : foot->second;
        const auto want = scene::levelled_ellipse(s, is_rim);
        // The true ellipse's row is counted from the levelled view's origin, while the fitted one
        // is in that view's own rows; adding origin.y brings both to the same count.
        const double yc = rect->origin.y + want.yc;
        // The fit's end point lies on the true one; the search prefers the
        // larger of the ellipses that the three-pixel band supports, so b
        // and the centre come out up to about 3 pixels large.
        EXPECT_NEAR(cap.yc, yc, 3.0) << (is_rim ? "rim" : "foot");
        EXPECT_NEAR(cap.a, want.a, 2.0) << (is_rim ? "rim" : "foot");
        EXPECT_NEAR(cap.b, want.b, 3.0) << (is_rim ? "rim" : "foot");
        // The outer end is the top of the rim's ellipse and the bottom of the foot's. It is held
        // tighter than yc and b because their errors can cancel: a rim with both 3 too large has
        // yc − b unchanged.
        EXPECT_NEAR(is_rim ? cap.yc - cap.b : cap.yc + cap.b, is_rim ? yc - want.b : yc + want.b, 1.0);
        std::printf("[ figure   ] %s: yc %.2f (true %.2f), a %.2f (%.2f), b %.2f (%.2f), support %.3f\n",
                    is_rim ? "rim" : "foot", cap.yc, yc, cap.a, want.a, cap.b, want.b, cap.support);
    }
}

// ---------------------------------------------------------------- bands

// A barrel with four painted band edges, seen by a camera pitched 12° whose
// principal point lies on the axis: the photograph is its own levelled view.
struct BandScene {
    scene::Scene s;
    scene::Rendered r;
};

// Without paint the scene's paint stays unset, so only a painted scene may have its edges read.
BandScene band_scene(bool painted) {
    BandScene b;
    b.s.camera = {1000, 900, 1500.0, 12.0 * deg, 0.0};
    b.s.vessel.shape = scene::Shape::Barrel;
    b.s.vessel.height = 520.0;
    b.s.vessel.radius = 190.0;
    scene::centre_on_optical_axis(b.s);
    if (painted)
        b.s.paint = scene::four_bands();
    // Rendering comes last so that the picture has the placement and paint set above. The scene is
    // returned with it because the true circles are computed from it.
    b.r = scene::render(b.s);
    return b;
}

// The imaged circle of the band edge at height y: centre row, half-width and
// the front row at column x.
struct ImagedCircle {
    double cx, yc, a, b;
    double front(double x) const {
        // Rows grow downwards, so adding b takes the near, lower half of the ellipse. At u = 0.6
        // the row is yc + 0.8b; beyond the half-width the clamp gives yc instead of the root of a
        // negative number.
        const double u = (x - cx) / a;
        return yc + b * std::sqrt(std::max(0.0, 1.0 - u * u));
    }
};

// Projects points around the circle and reads the ellipse from their extremes. The centre row is
// midway between the top and bottom extremes, which under perspective is not where the circle's
// own centre is imaged.
ImagedCircle imaged_circle(const scene::Scene& s, double y) {
    const double rho = s.vessel.radius_at(y);
    double xmax = 0.0, ymin = 1e300, ymax = -1e300;
    for (int k = 0; k < 20000; ++k) {
        const double phi = 2.0 * std::numbers::pi * k / 20000.0;
        const auto p = scene::project(s, {s.vessel.x + rho * std::sin(phi), y, s.vessel.distance - rho * std::cos(phi)});
        xmax = std::max(xmax, (*p)[0]);
        ymin = std::min(ymin, (*p)[1]);
        ymax = std::max(ymax, (*p)[1]);
    }
    // Only the right extreme is tracked, because the vessel is centred and its picture is
    // symmetric about the middle column. A vessel moved sideways would give a wrong half-width
    // here.
    const double cx = s.camera.width / 2.0;
    return {cx, (ymin + ymax) / 2.0, xmax - cx, (ymax - ymin) / 2.0};
}

TEST(BandsScene, PitchedPaintedVessel) {
    const auto b = band_scene(true);
    const auto& r = b.r;
    const auto field = ostrel::BandField::create(r.photo, r.flags(scene::kBody), r.width / 2.0, r.height / 2.0);
    ASSERT_TRUE(field);
    const auto est = field->estimate_tilt(1500.0, 27.0 * deg);
    ASSERT_TRUE(est);
    EXPECT_NEAR(est->tilt / deg, 12.0, 1.0);
    EXPECT_GE(est->confidence, 1.35);
    std::printf("[ figure   ] tilt %.3f°, confidence %.3f\n", est->tilt / deg, est->confidence);

    std::vector<ImagedCircle> circles;
    // An edge is stored as a share of the height from the rim: with a height of 520, a share of
    // 0.25 would lie 130 units from it.
    for (double share : b.s.paint->edges)
        circles.push_back(imaged_circle(b.s, b.s.vessel.rim_y() + share * b.s.vessel.height));

    // The estimated tilt is used, not the true 12°, so the limits below include what the tilt's
    // error adds.
    const auto rows = field->extract_bands(est->tilt, 1500.0, 6);
    ASSERT_GE(rows.size(), 4u);
    double worst_row = 0.0;
    // Goes from each true edge to its nearest row, so a missed edge fails, while additional rows
    // do no harm.
    for (const auto& circle : circles) {
        double nearest = 1e300;
        for (const auto& row : rows) nearest = std::min(nearest, std::abs(row.centre_row - circle.yc));
        worst_row = std::max(worst_row, nearest);
    }
    EXPECT_LE(worst_row, 1.5);
    std::printf("[ figure   ] band rows within %.2f px of the true centre rows\n", worst_row);

    const auto curves = field->extract_band_points(est->tilt, 1500.0, 6);
    ASSERT_GE(curves.size(), 4u);
    double worst_point = 0.0;
    // Goes the other way, from each curve to a circle, so a curve that follows no painted edge
    // fails even when all the edges were found.
    for (const auto& curve : curves) {
        // The curve belongs to the circle nearest its middle point.
        const auto& mid = curve.points[curve.points.size() / 2];
        const auto& circle = *std::min_element(circles.begin(), circles.end(), [&](const auto& p, const auto& q) {
            return std::abs(p.front(mid[0]) - mid[1]) < std::abs(q.front(mid[0]) - mid[1]);
        });
        // The circle is chosen once per curve, so a curve that jumps to a neighbouring edge shows
        // up as a large error instead of being matched anew at each point.
        for (const auto& p : curve.points) worst_point = std::max(worst_point, std::abs(circle.front(p[0]) - p[1]));
    }
    EXPECT_LE(worst_point, 1.5);
    std::printf("[ figure   ] band curve points within %.2f px of the true ellipses\n", worst_point);
}

TEST(BandsScene, OneColourGivesNoTilt) {
    const auto b = band_scene(false);
    const auto field =
        ostrel::BandField::create(b.r.photo, b.r.flags(scene::kBody), b.r.width / 2.0, b.r.height / 2.0);
    ASSERT_TRUE(field);
    // The field itself must still be created for an unpainted vessel; what has to be absent is the
    // tilt.
    EXPECT_FALSE(field->estimate_tilt(1500.0, 27.0 * deg));
}

TEST(BandsScene, SameResultWithOneThreadAndAll) {
    const auto b = band_scene(true);
    auto run = [&] {
        const auto field =
            ostrel::BandField::create(b.r.photo, b.r.flags(scene::kBody), b.r.width / 2.0, b.r.height / 2.0);
        // An ASSERT would not compile here, since it returns nothing from a lambda that has to
        // return the vector.
        EXPECT_TRUE(field);
        const auto est = field->estimate_tilt(1500.0, 27.0 * deg);
        // A missing estimate is recorded as −1, so a run that finds a tilt and one that does not
        // compare as different.
        std::vector<double> out = {est ? est->tilt : -1.0, est ? est->confidence : -1.0};
        for (const auto& c : field->extract_band_points(est ? est->tilt : 0.0, 1500.0, 6))
            for (const auto& p : c.points) out.insert(out.end(), {p[0], p[1], c.strength});
        return out;
    };
    std::vector<double> one, all;
    {
        // The limit lasts as long as this object. Each run has its own block because, of several
        // limits alive together, the smallest applies, and the second run would also be held to
        // one thread.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, tbb::info::default_concurrency());
        all = run();
    }
    // Compares the doubles exactly, without a tolerance, so even a sum taken in another order by
    // the threads can fail the test.
    EXPECT_EQ(one, all);
}

}  // namespace
