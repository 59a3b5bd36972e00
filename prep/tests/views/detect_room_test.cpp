// Vessel detection in rooms: scenes whose backgrounds hold edges as strong as
// the vessel's own (bricks, striped wallpaper, plank floors, a table edge).
// A mask returned there must be the vessel; a region of the room must be
// refused. Vessels on plain and busy backdrops must still be found.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "ostrel/prep/detect.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace scene = ostrel_test::scene;
namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;

const char* const kBackdropNames[] = {"plain", "busy", "transparent", "bricks", "wallpaper", "planks"};

// 64-bit FNV-1a of a result's bytes; 0 for no result.
std::uint64_t digest(const std::optional<Flags>& mask) {
    if (!mask) return 0;
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : *mask) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// Digests of the masks found before the plausibility test existed: the test
// refuses what is no vessel and leaves every vessel's mask untouched. The
// rolled jar's two are those of the floor-shadow clipping whose axis line a
// handle no longer pulls, which keeps its lower body (IoU 0.92 before, 0.98
// now), and which keeps the lower corner of the foot that the leaning axis
// mirrors onto the body's higher rows (IoU 0.979 before, 0.981 and 0.980).
const std::map<std::string, std::uint64_t> kBefore{
    {"plain: handle at the side", 0x3bafdea140d3ad82ull},
    {"plain: handle in front", 0x1360fb137b5258b1ull},
    {"plain: handle behind", 0x01147c5522918380ull},
    {"plain: two handles", 0xc96bdc1cc1ed5e84ull},
    {"plain: tilted 10 degrees", 0xabe03046c0f4bbbdull},
    {"plain: pitched 10 degrees", 0xb5f42151f890a838ull},
    {"plain: off centre", 0xe43b7401eda6f632ull},
    {"plain: bowl", 0xfd20fad619a6dccfull},
    {"plain: tall and narrow", 0xf03afee6eddd323eull},
    {"plain: floor shadow", 0x9e8748fb33ff5367ull},
    {"busy: handle at the side", 0x61593426f8f628fbull},
    {"busy: handle in front", 0xf0ecd51b5534811eull},
    {"busy: handle behind", 0xb7102775a21fc397ull},
    {"busy: two handles", 0xc162fe96c58aa8bfull},
    {"busy: tilted 10 degrees", 0x0d2a17182b42ca3aull},
    {"busy: pitched 10 degrees", 0x83a1fe182330be2full},
    {"busy: off centre", 0xdbdf2d212b782325ull},
    {"busy: bowl", 0x98778b6bec3f944eull},
    {"busy: tall and narrow", 0xe2bb53b4e2f26f43ull},
    {"busy: floor shadow", 0x5a26cc0fcea1ec2dull},
    {"transparent: handle at the side", 0x95c1f46a46850cc9ull},
};

TEST(DetectRooms, VesselsOnPlainAndBusyBackdropsAreStillFound) {
    for (const auto backdrop : {scene::Backdrop::Plain, scene::Backdrop::Busy, scene::Backdrop::Transparent})
        for (const scene::NamedScene& c : scene::findable_scenes(backdrop)) {
            const std::string name = std::string(kBackdropNames[static_cast<int>(backdrop)]) + ": " + c.name;
            if (backdrop == scene::Backdrop::Transparent && c.name != "handle at the side") continue;
            const scene::Rendered r = scene::render(c.scene);
            const auto mask = detect::detect_vessel(r.photo);
            ASSERT_TRUE(mask) << name;
            const double iou = scene::iou(*mask, r.vessel());
            std::printf("%-34s found, IoU %.3f\n", name.c_str(), iou);
            EXPECT_GE(iou, 0.9) << name;
            // The flood from the whole border enters a vessel where the frame
            // cuts its foot; the frame closes it off there instead, and it is
            // found whole (no mask before).
            if (c.name == "foot cut by the frame") continue;
            EXPECT_EQ(digest(mask), kBefore.at(name)) << name;
        }
}

TEST(DetectRooms, NoMaskOfARoomIsPassedOffAsTheVessel) {
    std::size_t found = 0, refused = 0;
    for (const scene::NamedScene& c : scene::room_scenes()) {
        const scene::Rendered r = scene::render(c.scene);
        const double share =
            static_cast<double>(r.count(scene::kBody | scene::kHandle)) / static_cast<double>(r.truth.size());
        EXPECT_GE(share, 0.08) << c.name;
        EXPECT_LE(share, 0.33) << c.name;
        const auto mask = detect::detect_vessel(r.photo);
        if (!mask) {
            std::printf("%-46s vessel %4.1f %% of the frame: refused\n", c.name.c_str(), 100.0 * share);
            ++refused;
            continue;
        }
        const double iou = scene::iou(*mask, r.vessel());
        std::printf("%-46s vessel %4.1f %% of the frame: found, IoU %.3f\n", c.name.c_str(), 100.0 * share, iou);
        EXPECT_GE(iou, 0.8) << c.name;
        ++found;
    }
    std::printf("rooms: %zu found, %zu refused\n", found, refused);
}

// ------------------------------------------------------------ the measures on small masks

// A 60 × 40 mask drawn from rectangles [x0, x1) × [y0, y1).
struct Drawing {
    static constexpr std::size_t w = 60, h = 40;
    Flags flags = Flags(w * h, 0);

    Drawing& rect(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t v = 1) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x) flags[y * w + x] = v;
        return *this;
    }
    // A body 20 wide about column 30 over rows [y0, y1).
    static Drawing body(std::size_t y0 = 8, std::size_t y1 = 33) { return Drawing{}.rect(20, y0, 40, y1); }
};

TEST(DetectRooms, PlausibleSilhouettes) {
    struct Row {
        const char* what;
        Drawing drawing;
        bool plausible;
    };
    const Row rows[] = {
        {"a body", Drawing::body(), true},
        {"a handle beside it (two runs)", Drawing::body().rect(44, 12, 47, 24).rect(40, 12, 44, 14).rect(40, 22, 44, 24), true},
        {"handles on both sides (three runs)", Drawing::body().rect(14, 12, 17, 24).rect(43, 12, 46, 24), true},
        {"the foot cut by the bottom edge", Drawing::body(8, 40), true},
        {"a handle brushing the right edge for 3 rows", Drawing::body().rect(40, 14, 60, 17), true},
        {"the rim cut by the top edge", Drawing::body(0, 33), false},
        {"touching the left and the bottom edge", Drawing::body(8, 40).rect(0, 30, 20, 32), false},
        {"along the right edge for 5 rows", Drawing::body().rect(40, 14, 60, 19), false},
        // 25 rows: 2 crossed four times is 8 %, 3 is 12 %.
        {"four runs in 2 of 25 rows", Drawing::body().rect(2, 10, 4, 12).rect(8, 10, 10, 12).rect(50, 10, 52, 12), true},
        {"four runs in 3 of 25 rows", Drawing::body().rect(2, 10, 4, 13).rect(8, 10, 10, 13).rect(50, 10, 52, 13), false},
        // A slab on one side makes it reach more than twice as far as the other.
        {"lopsided in 7 of 25 rows", Drawing::body().rect(40, 20, 58, 27), true},
        {"lopsided in 8 of 25 rows", Drawing::body().rect(40, 20, 58, 28), false},
        {"the axis between two blocks", Drawing{}.rect(10, 8, 25, 33).rect(35, 8, 50, 33).rect(25, 20, 35, 21), false},
        {"nothing", Drawing{}, false},
    };
    for (const Row& row : rows) {
        const auto m = detect::measure_silhouette(row.drawing.flags, Drawing::w, Drawing::h);
        EXPECT_EQ(detect::plausible_vessel(m, Drawing::w, Drawing::h), row.plausible)
            << row.what << ": sides " << m.sides << ", top " << m.top << ", edge " << m.edge_pixels
            << ", crowded " << m.crowded_rows << ", off axis " << m.off_axis_rows;
    }
}

TEST(DetectRooms, TiltedSilhouetteIsMeasuredSquareToItsAxis) {
    // A body 20 wide leaning by 0.3 pixels a row, as a camera turned by 17°
    // about its optical axis shows it: symmetric about its leaning axis.
    Drawing d;
    for (std::size_t y = 5; y < 35; ++y) {
        const auto shift = static_cast<std::size_t>(0.3 * static_cast<double>(y));
        d.rect(15 + shift, y, 35 + shift, y + 1);
    }
    const auto m = detect::measure_silhouette(d.flags, Drawing::w, Drawing::h);
    EXPECT_LT(m.off_axis_rows, 0.1);
    EXPECT_TRUE(detect::plausible_vessel(m, Drawing::w, Drawing::h));
}

}  // namespace
