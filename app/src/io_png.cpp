// PNG through libpng. Reading uses the classic interface because its
// simplified one applies gamma when it narrows 16-bit samples; writing uses
// the simplified interface, which stores 8-bit RGBA unchanged.

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codecs.hpp"

namespace ostrel::io::detail {

namespace {

struct ReadState {
    Bytes bytes;
    std::size_t pos = 0;
    char message[256] = {};
};

extern "C" void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (count > state->bytes.size() - state->pos) png_error(png, "unexpected end of file");
    if (count > 0) std::memcpy(out, state->bytes.data() + state->pos, count);
    state->pos += count;
}

extern "C" void png_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message ? message : "invalid PNG data", sizeof state->message - 1);
    png_longjmp(png, 1);
}

extern "C" void png_ignore_warning(png_structp, png_const_charp) {}

struct Output {
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::size_t width = 0;
    std::size_t height = 0;
    std::string refused;  // the size limit's message
};

// Everything between setjmp and a possible longjmp lives in `out` or in
// libpng, so the jump skips no destructor.
bool read_png(png_structp png, png_infop info, Output* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The whole image is held as RGBA; libpng keeps only a row or two of the
    // stored samples.
    if (auto ok = check_decode_size(width, height, std::uint64_t{width} * 4); !ok) {
        out->refused = ok.error();
        return true;
    }
    png_set_expand(png);  // palette to RGB, low bit depths to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // only where there is no alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected pixel layout");

    out->width = width;
    out->height = height;
    out->pixels.resize(static_cast<std::size_t>(width) * height * 4);
    out->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = out->pixels.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, out->rows.data());
    return true;
}

}  // namespace

Decoded decode_png(Bytes bytes) {
    ReadState state{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_ignore_warning);
    if (!png) return std::unexpected(std::string("out of memory"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected(std::string("out of memory"));
    }
    png_set_read_fn(png, &state, png_read_bytes);
    // Large images are judged by the decode limit alone.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);

    Output out;
    const bool ok = read_png(png, info, &out);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::unexpected(std::string(state.message[0] ? state.message : "invalid PNG data"));
    if (!out.refused.empty()) return std::unexpected(std::move(out.refused));
    return Texture::create(out.width, out.height, std::move(out.pixels));
}

Encoded encode_png(RgbaView image) {
    if (image.width == 0 || image.height == 0) return std::unexpected(std::string("a PNG image cannot be empty"));
    if (image.width > 0x7fffffff / 4 || image.height > 0x7fffffff)
        return std::unexpected(std::string("the image is too large for PNG"));
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width);
    header.height = static_cast<png_uint_32>(image.height);
    header.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.data, 0, nullptr)) {
        std::string message = header.message;
        png_image_free(&header);
        return std::unexpected(message.empty() ? std::string("cannot encode PNG") : message);
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&header, bytes.data(), &size, 0, image.data, 0, nullptr)) {
        std::string message = header.message;
        png_image_free(&header);
        return std::unexpected(message.empty() ? std::string("cannot encode PNG") : message);
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace ostrel::io::detail
