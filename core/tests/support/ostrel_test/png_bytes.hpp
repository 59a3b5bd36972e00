#pragma once
// PNG files built byte by byte: headers that claim sizes no decoder should
// be asked to hold, in files of under a hundred bytes.

#include <cstdint>
#include <vector>

namespace ostrel_test {

// Appends a chunk to `out`: its length, type, body and CRC.
inline void append_png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be32(static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    std::uint32_t crc = 0xffffffffu;
    for (const std::uint8_t byte : typed) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    out.insert(out.end(), typed.begin(), typed.end());
    be32(~crc);
}

// A greyscale PNG whose header states width × height at `bit_depth` bits a
// pixel, over an empty deflate stream.
inline std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth = 8) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto b = [](std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); };
    append_png_chunk(png, "IHDR",
                     {b(width, 24), b(width, 16), b(width, 8), b(width, 0), b(height, 24), b(height, 16), b(height, 8),
                      b(height, 0), bit_depth, 0, 0, 0, 0});
    append_png_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    append_png_chunk(png, "IEND", {});
    return png;
}

}  // namespace ostrel_test
