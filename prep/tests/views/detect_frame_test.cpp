// Vessel detection of a vessel whose foot stands on the photograph's last
// row (a photograph cropped at the foot), beside its twin: a vessel on a
// stand of its own width that the frame cuts, which the floor's shadow
// beside the vessel's foot tells apart. And the doubts of a drawn
// photograph, one for each region.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ostrel/prep/detect.hpp"
#include "ostrel_test/masks.hpp"

namespace {

namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;
using ostrel::Texture;
using ostrel_test::MaskShares;

// A drawn 240 × 320 photograph on a backdrop of grey 200: a dark vessel
// (grey 50) about the column 120, its half-width in each row given by
// `half` (0: no vessel in the row), and `paint` recolouring the vessel or
// the floor. The truth holds the vessel's pixels.
struct FramedPhoto {
    static constexpr std::size_t w = 240, h = 320;
    Texture photo;
    Flags vessel;
};

using RowHalf = std::function<double(std::size_t)>;
// The grey of a pixel, given its column, its row, whether it lies on the
// vessel and the grey it would have.
using Recolour = std::function<std::uint8_t(std::size_t, std::size_t, bool, std::uint8_t)>;

FramedPhoto framed_photo(const RowHalf& half, const Recolour& paint = {}) {
    std::vector<std::uint8_t> data(FramedPhoto::w * FramedPhoto::h * 4, 255);
    Flags vessel(FramedPhoto::w * FramedPhoto::h, 0);
    for (std::size_t y = 0; y < FramedPhoto::h; ++y)
        for (std::size_t x = 0; x < FramedPhoto::w; ++x) {
            const std::size_t i = y * FramedPhoto::w + x;
            const bool in = std::abs(static_cast<double>(x) + 0.5 - 120.0) < half(y);
            vessel[i] = in ? 1 : 0;
            std::uint8_t grey = in ? 50 : 200;
            if (paint) grey = paint(x, y, in, grey);
            for (std::size_t k = 0; k < 3; ++k) data[i * 4 + k] = grey;
        }
    return {Texture::create(FramedPhoto::w, FramedPhoto::h, std::move(data)), std::move(vessel)};
}

// A framed_vase from row 40 to the last row: a neck 24 wide, a shoulder widening
// to a body 90 wide from row 110, narrowing to a foot 60 wide.
double framed_vase(std::size_t y) {
    if (y < 40) return 0.0;
    if (y < 90) return 12.0;
    if (y < 110) return 12.0 + (static_cast<double>(y) - 90.0) * 1.65;
    if (y < 250) return 45.0;
    return 45.0 - (static_cast<double>(y) - 250.0) * 0.2;
}

MaskShares mask_shares(const Flags& mask, const Flags& truth) {
    return ostrel_test::mask_shares(mask, truth, FramedPhoto::w, FramedPhoto::h);
}

// The flood from the border enters a vessel whose foot stands on the last
// row through its foot, and takes its body as far as the first edge inside
// it: a plain vessel was lost, a banded one cut at its band. Closed off by
// the frame there, as by its outline elsewhere, it is whole. Its twin, a
// cylinder above a thin white spacer on a stand of its width that runs on
// to the frame, with the floor's shadow on both sides of the spacer: the
// cylinder stands there, and the stand is left out.
TEST(DetectStandingOnTheLastRow, TheVesselIsWholeAndAStandItStandsOnIsLeftOut) {
    // A band of the backdrop's grey over rows 160 to 179.
    const Recolour band = [](std::size_t, std::size_t y, bool in, std::uint8_t grey) -> std::uint8_t {
        return in && y >= 160 && y < 180 ? 200 : grey;
    };
    // The cylinder in rows 60 to 239, the spacer in rows 240 to 243, the
    // stand below it; the floor's shadow an ellipse about row 242 that
    // reaches 1.5 times the cylinder's half-width from the axis.
    const RowHalf cylinder = [](std::size_t y) { return y < 60 ? 0.0 : 45.0; };
    const Recolour on_stand = [](std::size_t x, std::size_t y, bool in, std::uint8_t grey) -> std::uint8_t {
        if (in) return y >= 240 && y < 244 ? 245 : grey;
        const double dx = (static_cast<double>(x) + 0.5 - 120.0) / 62.0, dy = (static_cast<double>(y) - 242.0) / 10.0;
        const double e = dx * dx + dy * dy;
        return e < 1.0 ? static_cast<std::uint8_t>(200.0 - 70.0 * (1.0 - e)) : grey;
    };
    struct Case {
        const char* name;
        FramedPhoto d;
        std::size_t truth_end;  // the vessel's rows end here; below them lies the stand
    };
    const Case cases[] = {
        {"a plain vase", framed_photo(framed_vase), FramedPhoto::h},
        {"a vase with a band of the backdrop's grey", framed_photo(framed_vase, band), FramedPhoto::h},
        {"a cylinder on a stand of its width", framed_photo(cylinder, on_stand), 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flags truth = c.d.vessel, stand(c.d.vessel.size(), 0);
        for (std::size_t i = c.truth_end * FramedPhoto::w; i < truth.size(); ++i) std::swap(truth[i], stand[i]);
        // The spacer and the stand beside the floor's shadow aside.
        std::fill(stand.begin(), stand.begin() + static_cast<std::ptrdiff_t>(256 * FramedPhoto::w), 0);
        const auto found = detect::detect_vessel(c.d.photo);
        if (!found) {
            ADD_FAILURE() << "no vessel found";
            continue;
        }
        const MaskShares f = mask_shares(*found, truth);
        EXPECT_LT(f.missed, 0.05);
        if (c.truth_end == FramedPhoto::h) {
            EXPECT_LT(f.extra, 0.02);
            continue;
        }
        // The stand below the floor's shadow is left out but for a few rows.
        std::size_t on_stand_kept = 0, on_stand = 0;
        for (std::size_t i = 0; i < stand.size(); ++i) {
            on_stand += stand[i];
            on_stand_kept += stand[i] == 1 && (*found)[i] == 1 ? 1 : 0;
        }
        EXPECT_LT(static_cast<double>(on_stand_kept), 0.1 * static_cast<double>(on_stand))
            << on_stand_kept << " of " << on_stand;
    }
}

// A white block under the foot, wider than it and as tall as half its
// width, is in doubt as a stand or the vessel's own foot for two reasons (a
// light piece stepping out beyond the outline, a block with upright sides):
// one warning names it. A vase standing on the backdrop has no doubt.
TEST(DetectDoubts, OneForEachRegion) {
    const RowHalf on_block = [](std::size_t y) { return y < 250 ? framed_vase(y) : y < 300 ? 62.0 : 0.0; };
    const Recolour white_block = [](std::size_t, std::size_t y, bool in, std::uint8_t grey) -> std::uint8_t {
        return in && y >= 250 ? 245 : grey;
    };
    const RowHalf standing = [](std::size_t y) { return y < 290 ? framed_vase(y) : 0.0; };
    struct Case {
        const char* name;
        FramedPhoto d;
        std::size_t doubts;
    };
    const Case cases[] = {
        {"a vase on a white block", framed_photo(on_block, white_block), 1},
        {"a vase on the backdrop", framed_photo(standing), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = detect::detect_vessel_with_doubts(c.d.photo);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->doubts.size(), c.doubts);
        if (c.doubts == 0) continue;
        const detect::Doubt& d = found->doubts[0];
        EXPECT_EQ(d.kind, detect::Doubt::Kind::FootOrStand);
        EXPECT_TRUE(d.kept);
        EXPECT_LE(d.first_row, 252u);
        EXPECT_GE(d.last_row, 297u);
    }
}

}  // namespace
