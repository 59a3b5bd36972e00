// The 3D model view without a window: sampling and dot size, the point
// preview buffer, zoom and guide circles, the tool box's camera and mesh
// operations, and the mesh-to-inputs job collected by the frame loop.

#include "ostrel/gui/model_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/source.hpp"
#include "ostrel/prep/ply.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
#include "app_harness.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;
using Colour = std::array<std::uint8_t, 4>;

// Rows are stored from the top, four bytes to a pixel. The index is widened to size_t before the
// multiplication. Nothing checks the range, so x and y must lie inside the image.
Colour at(const model_view::Preview& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = p.rgba.data() + (std::size_t{y} * p.width + x) * 4;
    return {px[0], px[1], px[2], px[3]};
}

// A closed cylinder of radius `r` around Z from z = 0 to `h`, `segments`
// around and `rings` rows of vertices, each vertex coloured by its angle;
// with `uv`, texture coordinates running once around and from bottom to top.
model::Mesh cylinder(float r, float h, int segments, int rings, bool coloured, bool uv = false) {
    // Needs at least two rings, because heights and the second texture coordinate divide by rings
    // - 1. With h = 3 and 4 rings the rows lie at z = 0, 1, 2 and 3.
    model::Mesh m;
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<std::array<float, 2>> coordinates;
    for (int k = 0; k < rings; ++k) {
        const float z = h * static_cast<float>(k) / static_cast<float>(rings - 1);
        for (int i = 0; i < segments; ++i) {
            const double a = 2.0 * std::numbers::pi * i / segments;
            m.positions.push_back({r * static_cast<float>(std::cos(a)), r * static_cast<float>(std::sin(a)), z});
            // Red rises with the angle: of 24 segments, number 6 gets 6 * 255 / 24 = 63. Blue
            // wraps modulo 256 from ring 13 on (260 becomes 4). Green stays at 120, so no vertex
            // is black.
            colours.push_back({static_cast<std::uint8_t>(i * 255 / segments), 120, static_cast<std::uint8_t>(k * 20)});
            // The first coordinate stops short of 1, at 23/24 for 24 segments. The seam has no
            // doubled vertices, so the last column of faces runs from there back to 0.
            coordinates.push_back({static_cast<float>(i) / static_cast<float>(segments),
                                   static_cast<float>(k) / static_cast<float>(rings - 1)});
        }
    }
    if (uv) m.uvs = std::move(coordinates);
    for (int k = 0; k + 1 < rings; ++k) {
        for (int i = 0; i < segments; ++i) {
            // a and b are neighbours on the lower ring, c and d the vertices above them. The
            // modulo joins the last segment to the first. Each quad gives two triangles facing
            // outwards, so 24 segments and 4 rings make 24 * 3 * 2 = 144 triangles.
            const auto a = static_cast<std::uint32_t>(k * segments + i);
            const auto b = static_cast<std::uint32_t>(k * segments + (i + 1) % segments);
            const auto c = a + static_cast<std::uint32_t>(segments);
            const auto d = b + static_cast<std::uint32_t>(segments);
            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
    }
    if (coloured) m.colors = std::move(colours);
    return m;
}

TEST(ModelPreview, SamplingStepAndDotSizeFollowTheVertexCount) {
    struct Case {
        std::size_t vertices;
        std::size_t step;
        std::size_t sampled;
        int dot;
    };
    // The steps fit the vertex count divided by 400,000 and rounded up, which keeps the sample
    // within 400,000 points. One vertex over the limit already doubles the step: 400,001 gives
    // step 2 and 200,001 points.
    for (const Case c : {Case{1'000'000, 3, 333'334, 2}, Case{3'600'000, 9, 400'000, 3}, Case{400'000, 1, 400'000, 2},
                         Case{400'001, 2, 200'001, 2}, Case{1, 1, 1, 2}}) {
        EXPECT_EQ(sample_step(c.vertices), c.step) << c.vertices;
        // Rounded up, because vertex 0 is always taken: 1,000,000 vertices at step 3 give 333,334
        // points, not 333,333.
        const std::size_t sampled = (c.vertices + c.step - 1) / c.step;
        EXPECT_EQ(sampled, c.sampled) << c.vertices;
        EXPECT_EQ(model_view::dot_size(c.vertices, sampled), c.dot) << c.vertices;
    }
    // No vertex at all: the smaller dot, no undefined arithmetic.
    EXPECT_EQ(model_view::dot_size(0, 0), 2);
}

TEST(ModelPreview, AMillionVerticesDrawEveryThirdInTwoPixelDots) {
    model::Mesh mesh;
    mesh.positions.assign(1'000'000, {0.0f, 0.0f, 0.0f});
    // The two opposite corners give the mesh an extent; the other vertices all lie at the origin.
    mesh.positions.front() = {-1.0f, -1.0f, -1.0f};
    mesh.positions.back() = {1.0f, 1.0f, 1.0f};
    const ModelState s = ModelState::create(std::move(mesh), nullptr);
    ASSERT_EQ(s.sample.size(), 333'334u);
    EXPECT_EQ(s.sample[1], 3u);
    // Sample entries are vertex indices in steps of three. The last is 333,333 * 3 = 999,999,
    // which happens to be the last vertex.
    EXPECT_EQ(s.sample.back(), 999'999u);
}

TEST(ModelPreview, OnePointIsATwoPixelSquareInTheUncolouredTone) {
    model::Mesh mesh;
    mesh.positions = {{0.0f, 0.0f, 0.0f}};
    ModelState s = ModelState::create(std::move(mesh), nullptr);
    s.orbit.distance = 1.0;
    const auto p = model_view::render_points(*s.mesh, s.sample, s.sample_colors, s.orbit, 16, 16);
    ASSERT_EQ(p.rgba.size(), 16u * 16u * 4u);
    // The last value is alpha: a drawn pixel is opaque, while the background stays fully
    // transparent.
    const Colour drawn{200, 190, 180, 255};
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // The origin projects to the centre, 16 / 2 = 8, and the dot grows right and down from
            // there, covering pixels 8 and 9 in both directions.
            const bool inside = (x == 8 || x == 9) && (y == 8 || y == 9);
            EXPECT_EQ(at(p, x, y), (inside ? drawn : Colour{0, 0, 0, 0})) << x << "," << y;
        }
    }
}

TEST(ModelPreview, TheNearerPointWinsWhateverItsOrderAndViewSpaceMapsXRightAndYUp) {
    model::Mesh mesh;
    // Two points on the same line of sight (z differs) and one up and right.
    mesh.positions = {{0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.0f}};
    // `colours` runs parallel to `sample`, not to the mesh's vertices: entry i is the colour of
    // vertex sample[i].
    std::vector<std::uint32_t> sample{0, 1, 2};
    std::vector<std::array<std::uint8_t, 3>> colours{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    model::Orbit orbit;
    orbit.distance = 1.0;  // 2 units over 20 pixels: 10 pixels per unit
    auto p = model_view::render_points(mesh, sample, colours, orbit, 20, 20);
    // Vertices 0 and 1 both land on the centre pixel. The viewer is on the +Z side, so the green
    // one at z = 1 hides the red one at z = -1.
    EXPECT_EQ(at(p, 10, 10), (Colour{0, 255, 0, 255}));
    // Half a unit is 5 pixels: x = 10 + 5, and y = 10 - 5 because image rows count downwards.
    EXPECT_EQ(at(p, 15, 5), (Colour{0, 0, 255, 255}));
    // Both lists are swapped so that each vertex keeps its colour. Green must win again, which
    // shows that depth decides and not the order of drawing.
    std::swap(sample[0], sample[1]);
    std::swap(colours[0], colours[1]);
    p = model_view::render_points(mesh, sample, colours, orbit, 20, 20);
    EXPECT_EQ(at(p, 10, 10), (Colour{0, 255, 0, 255}));
}

TEST(ModelPreview, VertexColoursAreUsedWhenPresent) {
    model::Mesh mesh;
    mesh.positions = {{0.0f, 0.0f, 0.0f}};
    mesh.colors = std::vector<std::array<std::uint8_t, 3>>{{10, 200, 30}};
    // With no UV texture given, the mesh's own colours go into the sample, in place of the
    // uncoloured tone.
    const ModelState s = ModelState::create(std::move(mesh), nullptr);
    ASSERT_EQ(s.sample_colors.size(), 1u);
    EXPECT_EQ(s.sample_colors[0], (std::array<std::uint8_t, 3>{10, 200, 30}));
}

TEST(ModelPreview, DegenerateMeshesRenderWithoutACrash) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> positions;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These meshes have no extent in one or more directions, no vertices, or coordinates that are
    // not numbers, so centring and scaling have to cope with zero and NaN.
    const std::vector<Case> cases{
        {"empty", {}},
        {"one vertex", {{3.0f, 4.0f, 5.0f}}},
        {"flat", {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 1.0f}}},
        {"one point repeated", {{2.0f, 2.0f, 2.0f}, {2.0f, 2.0f, 2.0f}}},
        {"not a number", {{nan, nan, nan}, {1.0f, 1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        model::Mesh mesh;
        mesh.positions = c.positions;
        ModelState s = ModelState::create(std::move(mesh), nullptr);
        const model_view::ImageSize size = model_view::image_size(300.0f, 200.0f, 1.0f);
        const auto p = model_view::render_points(*s.mesh, s.sample, s.sample_colors, s.orbit, size.width, size.height);
        // The buffer has its full size even when no point can be drawn: 300 by 200 pixels take
        // 240,000 bytes.
        EXPECT_EQ(p.rgba.size(), std::size_t{size.width} * size.height * 4) << c.name;
        EXPECT_LE(model_view::circle_radii(s.orbit.distance, 300.0f, 200.0f).size(), 40u) << c.name;
        (void)text::message_number(model_view::circle_spacing(s.orbit.distance));
        // The tools run on the same states, since they turn and measure the mesh too. Their
        // results are not checked, only that they return.
        model_view::set_central_axis(s);
        model_view::rotate_quarter(s, 1);
        model_view::pan_drag(s, 5.0f, 5.0f, 200.0f);
    }
}

TEST(ModelPreview, ImageSizeKeepsTheLongerSideWithin1100PixelsAndEachSideAtLeast16) {
    struct Case {
        float w, h, ppp;
        std::uint32_t width, height;
    };
    // 800 x 600 points at 2 pixels per point are 1600 x 1200 pixels, scaled by 1100 / 1600 to 1100
    // x 825. The lower limit applies to each side separately and so can change the proportions: 5
    // x 3 becomes 16 x 16.
    for (const Case c : {Case{500, 400, 1, 500, 400}, Case{2200, 1100, 1, 1100, 550}, Case{800, 600, 2, 1100, 825},
                         Case{5, 3, 1, 16, 16}, Case{1100, 8, 1, 1100, 16}}) {
        const auto s = model_view::image_size(c.w, c.h, c.ppp);
        EXPECT_EQ(s.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.height) << c.w << "x" << c.h;
    }
}

TEST(ModelPreview, WheelZoomsByTheExponentialOfTheScroll) {
    // The factor is exp(-0.002 * scroll). Scrolling by 100 brings the eye nearer, to about 0.819
    // of the distance, and scrolling back by the same amount multiplies by the inverse.
    EXPECT_DOUBLE_EQ(model_view::zoomed(10.0, 100.0f), 10.0 * std::exp(-0.2));
    EXPECT_NEAR(model_view::zoomed(1.0, 100.0f), 0.819, 0.001);
    EXPECT_DOUBLE_EQ(model_view::zoomed(10.0, -100.0f), 10.0 * std::exp(0.2));
}

TEST(ModelPreview, CircleSpacingIsOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double distance;
        double spacing;
        const char* text;
    };
    // The expected values fit a sixth of the distance, taken down to the next step of 1, 2 or 5: 9
    // / 6 = 1.5 gives 1. Others such as 3 / 6 = 0.5 fall exactly on a step, where a small rounding
    // error could pick the step below.
    for (const Case c : {Case{12, 2, "2"}, Case{3, 0.5, "0.5"}, Case{9, 1, "1"}, Case{6, 1, "1"}, Case{30, 5, "5"},
                         Case{600, 100, "100"}, Case{0.03, 0.005, "0.005"}}) {
        EXPECT_DOUBLE_EQ(model_view::circle_spacing(c.distance), c.spacing) << c.distance;
        // The label must come out short, without digits left over from binary fractions.
        EXPECT_EQ(text::message_number(model_view::circle_spacing(c.distance)), c.text) << c.distance;
    }
}

TEST(ModelPreview, GuideCirclesStopAtTheAreaOrAtForty) {
    // distance 12 over a 240-point-high area: 10 points per unit, spacing 2,
    // so radii 20, 40, … while within 400.
    const auto radii = model_view::circle_radii(12.0, 400.0f, 240.0f);
    // 400 / 20 = 20 circles. The last one has exactly the limit as its radius and still counts.
    ASSERT_EQ(radii.size(), 20u);
    EXPECT_FLOAT_EQ(radii[0], 20.0f);
    EXPECT_FLOAT_EQ(radii.back(), 400.0f);
    // Far more room than forty circles need.
    EXPECT_EQ(model_view::circle_radii(12.0, 4000.0f, 240.0f).size(), 40u);
    // Such distances give no usable scale. The answer is an empty list, not a loop over radii that
    // never reach the limit.
    for (double d : {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(model_view::circle_radii(d, 400.0f, 240.0f).empty()) << d;
}

TEST(ModelTools, LookAlongSetsTheQuarterTurnsAndResetRestoresTheStart) {
    ModelState s = ModelState::create(cylinder(1.0f, 4.0f, 12, 3, false), nullptr);
    const model::Orbit start = s.orbit;
    // Moved away from the start, so that the checks show look_along changing only the rotation and
    // reset_view restoring all of the orbit.
    s.orbit.target = {1.0, 2.0, 3.0};
    s.orbit.distance = 7.0;
    model_view::look_along(s, 0);
    // Looking along X: the world X axis points at the viewer.
    auto dirs = model_view::axis_directions(s.orbit.rotation);
    EXPECT_NEAR(dirs[0][0], 0.0, 1e-12);
    EXPECT_NEAR(dirs[0][1], 0.0, 1e-12);
    EXPECT_EQ(s.orbit.target, (model::Vector3{1.0, 2.0, 3.0}));
    EXPECT_EQ(s.orbit.distance, 7.0);
    model_view::look_along(s, 1);
    dirs = model_view::axis_directions(s.orbit.rotation);
    EXPECT_NEAR(std::hypot(dirs[1][0], dirs[1][1]), 0.0, 1e-12);
    model_view::look_along(s, 2);
    // The view along Z is the unrotated one, so the quaternion is exactly the identity and needs
    // no tolerance.
    EXPECT_EQ(s.orbit.rotation, model::Quaternion{});
    model_view::reset_view(s);
    EXPECT_EQ(s.orbit, start);
}

TEST(ModelTools, RotateAfterSetCentralAxisClearsTheAxisFlagAndTurnsTheMesh) {
    ModelState s = ModelState::create(cylinder(1.0f, 4.0f, 12, 3, false), nullptr);
    // Any key will do: a filled cache lets the check below show that the tool emptied it. A
    // preview kept from the old mesh would otherwise go on being shown.
    s.cache = PreviewKey{};
    model_view::look_along(s, 0);
    model_view::set_central_axis(s);
    EXPECT_TRUE(s.axis_set);
    EXPECT_FALSE(s.cache.has_value());
    // The view direction (+X) is now +Z: the cylinder's axis lies along X.
    float max_x = 0.0f;
    for (const auto& p : s.mesh->positions) max_x = std::max(max_x, std::fabs(p[0]));
    // The cylinder is 4 high with radius 1. Half the height along X shows that it was both turned
    // and centred; unturned, the value would be 1.
    EXPECT_NEAR(max_x, 2.0f, 1e-4f);
    // The turned mesh gets the starting view that belongs to it, in place of the view along X.
    EXPECT_EQ(s.orbit, model::Orbit::reset(*s.mesh));

    const std::vector<std::uint32_t> sample = s.sample;
    // Holds on to the old mesh as a running job would, so that both versions can be compared
    // below.
    const auto before = s.mesh;
    s.cache = PreviewKey{};
    model_view::rotate_quarter(s, 2);
    EXPECT_FALSE(s.axis_set);
    EXPECT_FALSE(s.cache.has_value());
    // A turn keeps the number and order of the vertices, so the sampled indices remain valid and
    // need no new selection.
    EXPECT_EQ(s.sample, sample);
    // A new mesh is installed; the one a job may hold is untouched.
    EXPECT_NE(s.mesh, before);
    const auto& p = before->positions[1];
    const auto& q = s.mesh->positions[1];
    // A quarter turn about Z takes (x, y, z) to (-y, x, z).
    EXPECT_NEAR(q[0], -p[1], 1e-5f);
    EXPECT_NEAR(q[1], p[0], 1e-5f);
    EXPECT_NEAR(q[2], p[2], 1e-5f);
}

TEST(ModelTools, DraggingRotatesAndPansTheOrbit) {
    ModelState s = ModelState::create(cylinder(1.0f, 4.0f, 12, 3, false), nullptr);
    s.orbit.distance = 5.0;
    // The height of 100 points shows 2 * 5 = 10 units, hence 0.1 per point. The target moves
    // against the drag in x, by -1. Screen y counts downwards, so dragging up by 20 moves it by -2
    // in y.
    model_view::pan_drag(s, 10.0f, -20.0f, 100.0f);  // 0.1 units per point
    EXPECT_NEAR(s.orbit.target[0], -1.0, 1e-12);
    EXPECT_NEAR(s.orbit.target[1], -2.0, 1e-12);
    // Copied after panning, so the comparison covers the rotation alone. Dragging turns by 0.008
    // per point: 10 and 20 points give 0.08 and 0.16.
    model::Orbit expected = s.orbit;
    expected.rotate(0.08, 0.16);
    model_view::orbit_drag(s, 10.0f, 20.0f);
    EXPECT_EQ(s.orbit, expected);
}

// Runs frames until the job slot is empty, at most ten seconds.
void finish_job(AppHarness& h) {
    // Only a frame collects a finished job, so sleeping alone would never empty the slot. 1000
    // rounds of 10 ms make up the ten seconds.
    for (int i = 0; i < 1000 && h.app->model_state && h.app->model_state->job; ++i) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Needs a model state that is still there. A failure here returns from this helper only, and
    // the calling test goes on with its own checks.
    ASSERT_FALSE(h.app->model_state->job.has_value());
}

TEST(ModelJob, FinishedJobInstallsMaskAndUnrollingAndShowsTheMask) {
    AppHarness h;
    h.app->model_state = ModelState::create(cylinder(1.0f, 3.0f, 24, 4, true), nullptr);
    h.app->model_state->width = 120;
    // Both flags start opposite to what the finished job must leave: the model view gives way to
    // the mask, and the canvas is fitted to the new image.
    h.app->prepare_state.show_model = true;
    h.app->prepare_canvas.fit = false;
    model_view::start_job(*h.app->model_state);
    finish_job(h);
    ASSERT_TRUE(h.app->raw_mask.has_value());
    // The mask has its own width of 1000 pixels; the width set above applies to the unrolling
    // only.
    EXPECT_EQ(h.app->raw_mask->width, 1000u);
    ASSERT_TRUE(h.app->texture);
    EXPECT_EQ(h.app->texture->width, 120u);
    // The images were made in memory, so no file path may be left standing for them.
    EXPECT_FALSE(h.app->mask_path.has_value());
    EXPECT_FALSE(h.app->texture_path.has_value());
    EXPECT_FALSE(h.app->prepare_state.show_model);
    EXPECT_TRUE(h.app->prepare_canvas.fit);
    ASSERT_EQ(h.app->toasts.size(), 1u);
    EXPECT_EQ(h.app->toasts[0].text, "Mask and cylindrical unrolling created from the model.");
    EXPECT_FALSE(h.app->toasts[0].error);
}

TEST(ModelJob, AJobThatFailsLeavesMaskAndUnrollingAndSaysNothing) {
    AppHarness h;
    // A mask of 2 x 2 pixels in 16 bytes. Its width of 2 tells it apart from a mask made by a job.
    h.app->set_raw_mask(Texture::create(2, 2, std::vector<std::uint8_t>(16, 7)), std::nullopt);
    // A vertical line has a height but no radius: no unrolling can be made.
    model::Mesh line;
    line.positions = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    h.app->model_state = ModelState::create(std::move(line), nullptr);
    model_view::start_job(*h.app->model_state);
    finish_job(h);
    ASSERT_TRUE(h.app->raw_mask.has_value());
    EXPECT_EQ(h.app->raw_mask->width, 2u);
    EXPECT_FALSE(h.app->texture);
    // A failed job is dropped silently: neither a success notice nor an error appears, and the
    // slot is merely emptied.
    EXPECT_TRUE(h.app->toasts.empty());
}

TEST(ModelJob, ChangingTheUvTextureAbandonsARunningJob) {
    AppHarness h;
    // A finer mesh than in the other tests, so the job has more to do and is likely to be still
    // running when the texture changes.
    h.app->model_state = ModelState::create(cylinder(1.0f, 3.0f, 64, 32, true), nullptr);
    model_view::start_job(*h.app->model_state);
    ASSERT_TRUE(h.app->model_state->job.has_value());
    auto uv = std::make_shared<const Texture>(Texture::create(1, 1, {9, 9, 9, 255}));
    // The new state takes over the mesh but not the job. Assigning it discards the old state, and
    // with it the only place from which a frame would collect the result.
    h.app->model_state = ModelState::with_texture(*h.app->model_state, uv);
    EXPECT_FALSE(h.app->model_state->job.has_value());
    // At least a second of frames, time enough for an abandoned result to show up if anything
    // still collected it.
    for (int i = 0; i < 100; ++i) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(h.app->raw_mask.has_value());
    EXPECT_FALSE(h.app->texture);
    EXPECT_TRUE(h.app->toasts.empty());
}

// The mesh as an ASCII PLY file, with the vertex colours and texture
// coordinates it has.
void write_ply(const std::filesystem::path& path, const model::Mesh& m) {
    std::ofstream out(path);
    out << "ply\nformat ascii 1.0\nelement vertex " << m.positions.size()
        << "\nproperty float x\nproperty float y\nproperty float z\n";
    // The property lines must come in the order in which each row writes its values: position,
    // then colour, then texture coordinates.
    if (m.colors) out << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (m.uvs) out << "property float s\nproperty float t\n";
    out << "element face " << m.indices.size() / 3 << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const auto& p = m.positions[i];
        // Formatted with "{}", a float gets the shortest text that reads back as the same value,
        // so nothing is lost on the way through the file.
        out << fmt::format("{} {} {}", p[0], p[1], p[2]);
        if (m.colors) out << fmt::format(" {} {} {}", (*m.colors)[i][0], (*m.colors)[i][1], (*m.colors)[i][2]);
        if (m.uvs) out << fmt::format(" {} {}", (*m.uvs)[i][0], (*m.uvs)[i][1]);
        out << "\n";
    }
    for (std::size_t t = 0; t < m.indices.size(); t += 3)
        out << "3 " << m.indices[t] << " " << m.indices[t + 1] << " " << m.indices[t + 2] << "\n";
}

TEST(ModelJob, GivesTheImagesOfTheCommandLineForTheSameWidthAndBrightness) {
    const std::filesystem::path folder = ostrel_test::fresh_test_folder("ostrel_model_job_");
    const model::Mesh mesh = cylinder(1.5f, 4.0f, 48, 9, true);
    write_ply(folder / "cylinder.ply", mesh);
    // The program runs as a separate process and writes both images as PNG. That format is
    // lossless, so its pixels can be compared byte for byte with those of the job.
    const auto outcome = ostrel_test::run_program(
        OSTREL2_EXE, {"prepare-model", "--model", (folder / "cylinder.ply").string(), "--width", "300",
                      "--brightness", "2.5", "--mask", (folder / "m.png").string(), "--unrolling",
                      (folder / "u.png").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto mask = io::load_rgba(folder / "m.png");
    auto unrolling = io::load_rgba(folder / "u.png");
    ASSERT_TRUE(mask && unrolling);

    AppHarness h;
    // The window's state holds the mesh as read from the same file.
    auto loaded = ply::load(folder / "cylinder.ply");
    ASSERT_TRUE(loaded.has_value());
    h.app->model_state = ModelState::create(std::move(*loaded), nullptr);
    // These must match the command line's arguments above, or the images differ for a reason that
    // has nothing to do with the job.
    h.app->model_state->width = 300;
    h.app->model_state->brightness = 2.5;
    model_view::start_job(*h.app->model_state);
    finish_job(h);
    ASSERT_TRUE(h.app->raw_mask && h.app->texture);
    EXPECT_EQ(h.app->raw_mask->width, mask->width);
    EXPECT_EQ(h.app->raw_mask->height, mask->height);
    EXPECT_TRUE(h.app->raw_mask->data == mask->data);
    EXPECT_EQ(h.app->texture->width, unrolling->width);
    EXPECT_EQ(h.app->texture->height, unrolling->height);
    EXPECT_TRUE(h.app->texture->data == unrolling->data);
    // Reached only when no ASSERT has failed; otherwise the folder with its images stays on disk.
    std::filesystem::remove_all(folder);
}

// The notices a mesh gives from loading to its inputs, by where its colour
// comes from. One whose colour lives in a UV texture that was not chosen
// unrolls black: the window says so with an error that stays, and says
// nothing of the kind when the unrolling has colour.
TEST(ModelJob, AMeshThatUnrollsBlackForWantOfItsUvTextureIsReported) {
    struct Case {
        const char* kind;
        bool colours;
        bool coordinates;
        bool texture;
        // True only for coordinates with neither a texture nor vertex colours. In the last case
        // the vertex colours stand in for the texture that was not chosen.
        bool black;
    };
    const Case cases[] = {
        {"vertex colours", true, false, false, false},
        {"texture coordinates without a UV texture", false, true, false, true},
        {"texture coordinates with their UV texture", false, true, true, false},
        {"texture coordinates and vertex colours", true, true, false, false},
    };
    const std::filesystem::path folder = ostrel_test::fresh_test_folder("ostrel_model_kinds_");
    // A single pixel gives the same colour at every texture coordinate, so the test does not
    // depend on how the texture is sampled.
    ASSERT_TRUE(io::save_png(folder / "uv.png", Texture::create(1, 1, {30, 140, 250, 255})));
    for (const Case& c : cases) {
        model::Mesh mesh = cylinder(1.0f, 3.0f, 24, 4, c.colours, c.coordinates);
        write_ply(folder / "pot.ply", mesh);
        AppHarness h;
        // Set before loading, so the new model state takes the texture over from the app.
        if (c.texture) source::set_uv_texture(*h.app, folder / "uv.png");
        h.app->load_model(folder / "pot.ply");
        h.frames_until_loaded();
        ASSERT_TRUE(h.app->model_state) << c.kind;
        h.app->model_state->width = 120;
        model_view::start_job(*h.app->model_state);
        finish_job(h);

        std::vector<std::string> expected{"I: Loaded pot.ply (144 triangles)",
                                          "I: Mask and cylindrical unrolling created from the model."};
        // The error comes in addition to the success notice and after it: the black images are
        // still installed.
        if (c.black)
            expected.push_back(
                "E: The model has texture coordinates but no colours, so its unrolling is black. Choose its UV "
                "texture on the Source page and create the inputs again.");
        EXPECT_EQ(h.notices(), expected) << c.kind;
        ASSERT_TRUE(h.app->texture) << c.kind;
        std::uint8_t brightest = 0;
        // Steps over whole pixels and leaves out alpha, which would count as bright even in a
        // black image. The maximum stays 0 only if every pixel is black.
        for (std::size_t i = 0; i < h.app->texture->data.size(); i += 4)
            brightest = std::max({brightest, h.app->texture->data[i], h.app->texture->data[i + 1],
                                  h.app->texture->data[i + 2]});
        EXPECT_EQ(brightest == 0, c.black) << c.kind;
        // The error stays until it is dismissed.
        h.frame_at(Clock::now() + std::chrono::hours(1));
        EXPECT_EQ(h.app->toasts.size(), c.black ? 1u : 0u) << c.kind;
    }
    std::filesystem::remove_all(folder);
}

// A cup, rim (radius 1) two units from its base (radius 0.5), with 16
// vertices on each ring, base ring first; `up` turns the base-to-rim
// direction from +Z to another axis.
enum class Up { PlusZ, PlusY, MinusY };
model::Mesh cup(Up up) {
    model::Mesh m;
    // The order matters to on_top: vertices 0 to 15 are the base and 16 to 31 the rim. The cup has
    // vertices only, no faces, as the tools under test need no more.
    for (const auto& [radius, height] : {std::pair{0.5f, 0.0f}, std::pair{1.0f, 2.0f}}) {
        for (int i = 0; i < 16; ++i) {
            const double a = 2.0 * std::numbers::pi * i / 16.0;
            const float across = radius * static_cast<float>(std::cos(a));
            const float along = radius * static_cast<float>(std::sin(a));
            switch (up) {
                case Up::PlusZ: m.positions.push_back({across, along, height}); break;
                case Up::PlusY: m.positions.push_back({across, height, along}); break;
                case Up::MinusY: m.positions.push_back({across, -height, along}); break;
            }
        }
    }
    return m;
}

// Which end of the cup is on top (+Z) after the tool box's buttons: the
// rim, the base, or neither (the axis lies across).
std::string on_top(const ModelState& s) {
    // The mean height of each ring. Upright, the two differ by 2, the length of the cup; 1.9
    // leaves room for rounding. Lying across they agree, and any other position is "tilted", which
    // no case expects.
    double base = 0.0, rim = 0.0;
    for (int i = 0; i < 16; ++i) {
        base += s.mesh->positions[i][2] / 16.0;
        rim += s.mesh->positions[16 + i][2] / 16.0;
    }
    if (rim - base > 1.9) return "rim";
    if (base - rim > 1.9) return "base";
    if (std::fabs(rim - base) < 1e-3) return "side";
    return "tilted";
}

// "Look along" puts the eye on +X, −Y or +Z; "Set central axis" turns the
// view direction into +Z, so the end looked from comes out on top. A Y-up
// cup looked along Y is therefore upside down, and a −Y-up one upright.
TEST(ModelTools, SetCentralAxisPutsTheEndLookedFromOnTop) {
    struct Case {
        Up up;
        const char* up_name;
        std::array<const char*, 3> after_look;  // along X, Y, Z
    };
    // Looking along X sees each cup from the side, so that column holds no other value. Along Y
    // the eye is at -Y: it meets the base of the +Y cup and the rim of the -Y one.
    const Case cases[] = {
        {Up::PlusZ, "+Z", {"side", "side", "rim"}},
        {Up::PlusY, "+Y", {"side", "base", "side"}},
        {Up::MinusY, "-Y", {"side", "rim", "side"}},
    };
    for (const Case& c : cases) {
        for (int axis = 0; axis < 3; ++axis) {
            // Built anew for each axis, because set_central_axis turns the mesh itself and a
            // second look would start from the turned cup.
            ModelState s = ModelState::create(cup(c.up), nullptr);
            model_view::look_along(s, axis);
            model_view::set_central_axis(s);
            EXPECT_EQ(on_top(s), c.after_look[axis]) << "up " << c.up_name << ", look along " << "XYZ"[axis];
            EXPECT_TRUE(s.axis_set);
        }
    }
    // "Rotate 90° X" first turns +Y into +Z: along Z the Y-up cup is upright.
    ModelState s = ModelState::create(cup(Up::PlusY), nullptr);
    // The rim's centre goes from (0, 2, 0) to (0, 0, 2) before centring. The view along Z then
    // already has +Z towards the viewer, so setting the axis turns nothing further.
    model_view::rotate_quarter(s, 0);
    model_view::look_along(s, 2);
    model_view::set_central_axis(s);
    EXPECT_EQ(on_top(s), "rim");
}

}  // namespace
}  // namespace ostrel::gui
