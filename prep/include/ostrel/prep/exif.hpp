#pragma once
// The 35 mm equivalent focal length recorded in a photograph's EXIF block.

#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::exif {

// The 35 mm equivalent focal length in millimetres, read from the bytes of a
// whole photograph file (JPEG, PNG, WebP, TIFF): the recorded 35 mm value
// when it is there and not 0, otherwise the focal length scaled by the frame
// diagonal over the sensor diagonal, the sensor size coming from the focal
// plane resolution and the pixel dimensions recorded in the block. Only the
// primary image's tags are read, each from its Exif sub-directory when there,
// otherwise from its 0th directory; never the thumbnail's. Nothing when the
// file has no readable EXIF block, a field needed is missing or unusable (a
// rational with a zero denominator counts as missing), or the sensor
// diagonal is not above 1 mm.
std::optional<double> focal_35mm(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::exif
