// WebP through libwebp. Written losslessly with `exact`, so the colour of
// fully transparent pixels survives.

#include <webp/decode.h>
#include <webp/encode.h>

#include <climits>

#include "codecs.hpp"

namespace ostrel::io::detail {

namespace {

// Turns libwebp's code into text for the user. Codes without a sentence of their own keep their
// number, so two such failures can still be told apart.
std::string encoder_message(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the image size is outside what WebP can store (16383 × 16383 at most)";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the image is too large for WebP";
    default: return "cannot encode WebP (error " + std::to_string(static_cast<int>(code)) + ")";
    }
}

}  // namespace

// Parses only the header, so the size is known without decoding a pixel. Animated files get a size
// here too, although decode_webp refuses them.
std::optional<ImageSize> webp_size(Bytes bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    return ImageSize{static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height)};
}

Decoded decode_webp(Bytes bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(std::string("invalid WebP data"));
    // Checked before the pixel decoder runs, which handles still images only and would report an
    // animation as plain invalid data.
    if (features.has_animation) return std::unexpected(std::string("animated WebP images are not supported"));
    const std::uint64_t width = static_cast<std::uint64_t>(features.width);
    const std::uint64_t height = static_cast<std::uint64_t>(features.height);
    // The header's size is judged before the pixel buffer is allocated, so a small file that
    // claims huge dimensions costs no memory.
    if (auto ok = check_decode_size(width, height, width * 4); !ok)
        return std::unexpected(ok.error());
    FillVector<std::uint8_t> pixels = buffer::touched<std::uint8_t>(width * height * 4);
    // The last argument is the stride: rows are packed at four bytes a pixel. Damage beyond the
    // header first shows here, as a null return.
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), pixels.data(), pixels.size(), static_cast<int>(width * 4)))
        return std::unexpected(std::string("invalid WebP data"));
    return Texture::create(width, height, std::move(pixels));
}

Encoded encode_webp(RgbaView image) {
    // Bounds are tested on the view's own values, before the casts to int below could narrow them.
    if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return std::unexpected(encoder_message(VP8_ENC_ERROR_BAD_DIMENSION));
    WebPConfig config;
    if (!WebPConfigInit(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return std::unexpected(std::string("libwebp version mismatch"));
    // Must be set before the import: without it the pixels would be converted to YUV, which loses
    // colour.
    picture.use_argb = 1;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    if (!WebPPictureImportRGBA(&picture, image.data, static_cast<int>(image.width * 4))) {
        WebPPictureFree(&picture);
        return std::unexpected(encoder_message(picture.error_code));
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    // The code is copied out so the picture can be freed on both outcomes; the encoded bytes sit
    // in the writer, not in the picture.
    const WebPEncodingError code = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        return std::unexpected(encoder_message(code));
    }
    // The writer's buffer belongs to libwebp and goes back through WebPMemoryWriterClear, so the
    // bytes are copied first.
    std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

}  // namespace ostrel::io::detail
