#pragma once
// Previews of vessels of revolution made by hand, for building 3D proxies:
// a photograph of one colour (or one given), a mask that is vessel
// everywhere and no handles unless a test adds them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/stitch/preview.hpp"

namespace ostrel::proxy3d::testing {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kDeg = kPi / 180.0;

inline Texture solid_texture(std::size_t width, std::size_t height, std::array<std::uint8_t, 4> colour) {
    FillVector<std::uint8_t> data(width * height * 4);
    for (std::size_t i = 0; i < width * height; ++i)
        for (int c = 0; c < 4; ++c) data[i * 4 + c] = colour[c];
    return Texture::create(width, height, std::move(data));
}

// A colour that neither the clay, the interior nor the overlays produce.
inline constexpr std::array<std::uint8_t, 4> kPhotoColour{12, 200, 77, 255};

// The preview of a vessel whose left and right radii per profile row are
// given, centred in a photograph large enough for every projected point,
// the camera at eye level with the profile's middle.
inline stitch::ViewPreview hand_preview(std::vector<double> left, std::vector<double> right, double focal_px) {
    double largest = 1.0;
    for (double r : left) largest = std::fmax(largest, r);
    for (double r : right) largest = std::fmax(largest, r);
    if (!std::isfinite(largest)) largest = 1.0;
    const double n = static_cast<double>(left.size());
    const auto width = static_cast<std::size_t>(3.0 * largest) + 16;
    const auto height = static_cast<std::size_t>(1.3 * n) + 40;
    stitch::ViewPreview v;
    v.photo = solid_texture(width, height, kPhotoColour);
    v.mask.assign(width * height, 1);
    v.handle_flags.assign(width * height, 0);
    v.left = std::move(left);
    v.right = std::move(right);
    v.axis_x = static_cast<double>(width) / 2.0;
    v.row0 = std::floor((static_cast<double>(height) - n) / 2.0);
    v.cy = v.row0 + n / 2.0;
    v.focal_px = focal_px;
    v.focal_35mm = std::isfinite(focal_px) ? 50.0 : focal_px;
    v.focal_source = std::isfinite(focal_px) ? FocalSource::Exif : FocalSource::Orthographic;
    return v;
}

// A cylinder of n profile rows.
inline stitch::ViewPreview cylinder_preview(std::size_t n, double radius, double focal_px) {
    return hand_preview(std::vector<double>(n, radius), std::vector<double>(n, radius), focal_px);
}

}  // namespace ostrel::proxy3d::testing
