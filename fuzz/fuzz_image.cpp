// The image loader: the first byte picks the format, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/app/io.hpp"

// Decodes the input after its first byte and traps when an accepted image does not hold exactly
// four bytes a pixel.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ostrel::io::ImageFormat;
    // The seed writer stores indices into this table, so its order must stay.
    static constexpr ImageFormat formats[] = {ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::Gif,
                                              ImageFormat::WebP, ImageFormat::Tiff, ImageFormat::Bmp};
    // The format byte must exist before it is read.
    if (size == 0) return 0;
    const ImageFormat format = formats[data[0] % std::size(formats)];
    const auto decoded = ostrel::io::decode(format, std::span<const std::uint8_t>(data + 1, size - 1));
    if (decoded && decoded->data.size() != decoded->width * decoded->height * 4) __builtin_trap();
    return 0;
}
