// BMP: read with stb_image (this file holds its implementation), written by
// our own writer as 32-bit BGRA with an alpha mask (a BITMAPV4HEADER with bit
// fields), which keeps every pixel's alpha and colour.

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs.hpp"

namespace ostrel::io::detail {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get16(Bytes b, std::size_t at) { return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8; }
std::uint32_t get32(Bytes b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// Whether the file holds every row of uncompressed pixels that its header
// announces. stb reads missing bytes as zeros, so a truncated file would
// otherwise decode, slowly, into an image of the header's size.
bool rows_present(Bytes bytes, std::uint64_t width, std::uint64_t height) {
    if (bytes.size() < 18) return false;
    const std::uint32_t header = get32(bytes, 14);
    const bool core = header == 12;  // OS/2 1.x: 16-bit sizes, no compression field
    if (bytes.size() < (core ? 26u : 34u)) return false;
    const std::uint32_t bits = get16(bytes, core ? 24 : 28);
    const std::uint32_t compression = core ? 0 : get32(bytes, 30);
    // stb refuses run-length encoding and reads every other compression
    // value as uncompressed rows.
    if (compression == 1 || compression == 2) return true;
    const std::uint64_t start = std::max<std::uint64_t>(get32(bytes, 10), 14ull + header);
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    return start <= bytes.size() && (height == 0 || stride <= (bytes.size() - start) / height);
}

}  // namespace

std::optional<ImageSize> bmp_size(Bytes bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
        return std::nullopt;
    return ImageSize{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

Decoded decode_bmp(Bytes bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("the BMP file is too large"));
    const auto size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels))
        return std::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP data"));
    if (auto ok = check_decode_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                    static_cast<std::uint64_t>(width) * 8);  // stb's RGBA and our copy
        !ok)
        return std::unexpected(ok.error());
    if (!rows_present(bytes, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return std::unexpected(std::string("the BMP file is truncated"));
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4);
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP data"));
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    FillVector<std::uint8_t> data = buffer::touched<std::uint8_t>(count);
    std::memcpy(data.data(), pixels, count);
    stbi_image_free(pixels);
    return Texture::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height), std::move(data));
}

Encoded encode_bmp(RgbaView image) {
    constexpr std::uint32_t kHeaders = 14 + 108;
    const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX || image.height > INT32_MAX ||
        pixel_bytes + kHeaders > 0xffffffffu)
        return std::unexpected(std::string("the image size is outside what BMP can store"));
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(pixel_bytes + kHeaders));
    // File header.
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<std::uint32_t>(pixel_bytes + kHeaders));
    put32(out, 0);
    put32(out, kHeaders);
    // BITMAPV4HEADER.
    put32(out, 108);
    put32(out, static_cast<std::uint32_t>(image.width));
    put32(out, static_cast<std::uint32_t>(image.height));  // positive: rows from the bottom
    put16(out, 1);                                         // planes
    put16(out, 32);                                        // bits per pixel
    put32(out, 3);                                         // BI_BITFIELDS
    put32(out, static_cast<std::uint32_t>(pixel_bytes));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);  // colours used
    put32(out, 0);  // important colours
    put32(out, 0x00ff0000u);  // red mask
    put32(out, 0x0000ff00u);  // green mask
    put32(out, 0x000000ffu);  // blue mask
    put32(out, 0xff000000u);  // alpha mask
    put32(out, 0x73524742u);  // colour space "sRGB"
    for (int i = 0; i < 9 + 3; ++i) put32(out, 0);  // end points and gamma, unused for sRGB
    for (std::size_t y = image.height; y-- > 0;) {
        const std::uint8_t* row = image.data + y * image.width * 4;
        for (std::size_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = row + x * 4;
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
            out.push_back(p[3]);
        }
    }
    return out;
}

}  // namespace ostrel::io::detail
