#pragma once
// The codec of each image format, behind one shape: bytes in memory to an
// RGBA texture, RGBA pixels to bytes in memory. Errors are the codec's own
// message; the caller adds the file name. The codecs are called by io.cpp and
// call nothing of it: the size check they share lives in decode_size.hpp.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "decode_size.hpp"

namespace ostrel::io::detail {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<Texture, std::string>;
using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;

// Rounds a sample of `bits` bits (1..32) to 8 bits.
inline std::uint8_t scale_to_8(std::uint64_t value, unsigned bits) {
    if (bits == 8) return static_cast<std::uint8_t>(value);
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

Decoded decode_png(Bytes bytes);
// Width and height from a PNG file's header, when it has a well-formed one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(Bytes bytes);
// The size each decoder would take from the file's header, read without
// decoding pixels, whether or not the decoder would accept it (0 included);
// nothing when the header cannot be read.
std::optional<ImageSize> png_header_size(Bytes bytes);
std::optional<ImageSize> jpeg_size(Bytes bytes);
std::optional<ImageSize> gif_size(Bytes bytes);
std::optional<ImageSize> webp_size(Bytes bytes);
std::optional<ImageSize> tiff_size(Bytes bytes);
std::optional<ImageSize> bmp_size(Bytes bytes);
Encoded encode_png(RgbaView image);
Encoded encode_png(RgbaView image, const PngSettings& settings);
Encoded encode_png_rows(std::size_t width, std::size_t height, const RgbaRows& rows, const PngSettings& settings);
Decoded decode_jpeg(Bytes bytes);
Decoded decode_gif(Bytes bytes);
Encoded encode_gif(RgbaView image);
Decoded decode_webp(Bytes bytes);
Encoded encode_webp(RgbaView image);
Decoded decode_tiff(Bytes bytes);
Encoded encode_tiff(RgbaView image);
Decoded decode_bmp(Bytes bytes);
Encoded encode_bmp(RgbaView image);

}  // namespace ostrel::io::detail
