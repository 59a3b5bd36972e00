// The EXIF focal length of a photograph file's bytes (JPEG, PNG, WebP,
// TIFF): no fault on any input, and a focal length, when one comes out, is
// a positive finite number of millimetres.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/prep/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto focal = ostrel::exif::focal_35mm(std::span<const std::uint8_t>(data, size));
    if (focal && !(std::isfinite(*focal) && *focal > 0.0)) __builtin_trap();
    return 0;
}
