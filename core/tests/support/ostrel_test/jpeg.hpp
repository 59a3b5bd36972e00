#pragma once
// Baseline JPEG files written by libjpeg, for the tests of the image
// readers. Tests that include this link JPEG::JPEG.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace ostrel_test {

// A width × height JPEG whose pixel (x, y) is what `colour(x, y, samples)`
// writes into its `components` bytes (3: RGB, 1: grey), at `quality`;
// `app1`, when not empty, is written as an APP1 marker (an EXIF block).
inline std::vector<std::uint8_t> jpeg_bytes(int width, int height,
                                            const std::function<void(int, int, std::uint8_t*)>& colour,
                                            int quality = 95, std::span<const std::uint8_t> app1 = {},
                                            int components = 3) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned int>(app1.size()));
    const auto step = static_cast<std::size_t>(components);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * step);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x)
            colour(x, static_cast<int>(info.next_scanline), &row[static_cast<std::size_t>(x) * step]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// An RGBA image of width × height pixels, row by row, as a JPEG of its
// colours (alpha dropped), as a camera would store the photograph.
inline std::vector<std::uint8_t> jpeg_bytes(std::size_t width, std::size_t height,
                                            std::span<const std::uint8_t> rgba, int quality = 92) {
    return jpeg_bytes(
        static_cast<int>(width), static_cast<int>(height),
        [&](int x, int y, std::uint8_t* out) {
            const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        },
        quality);
}

}  // namespace ostrel_test
