// PNG through libpng's classic interface: reading, because the simplified
// one applies gamma when it narrows 16-bit samples; writing, because it
// compresses once, straight into memory, with settings of our choice.

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <new>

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

struct PngRead {
    FillVector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::size_t width = 0;
    std::size_t height = 0;
    std::string refused;  // the size limit's message
};

// Everything between setjmp and a possible longjmp lives in `out` or in
// libpng, so the jump skips no destructor.
bool read_png(png_structp png, png_infop info, PngRead* out) {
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
    // libpng writes every byte; the pages are faulted in on the pool first,
    // which is much cheaper than one thread faulting them as it decodes.
    out->pixels = buffer::touched<std::uint8_t>(static_cast<std::size_t>(width) * height * 4);
    out->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = out->pixels.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, out->rows.data());
    return true;
}

}  // namespace

std::optional<ImageSize> png_header_size(Bytes bytes) {
    // Signature, then the IHDR chunk: length 13, type, width, height.
    static constexpr std::uint8_t start[16] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (bytes.size() < 24 || std::memcmp(bytes.data(), start, sizeof start) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    };
    return ImageSize{be32(16), be32(20)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(Bytes bytes) {
    const auto size = png_header_size(bytes);
    // libpng refuses zero and anything beyond 2^31 − 1.
    if (!size || size->width == 0 || size->height == 0 || size->width > 0x7fffffff || size->height > 0x7fffffff)
        return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(size->width), static_cast<std::uint32_t>(size->height)};
}

Decoded decode_png(Bytes bytes) {
    ReadState state{bytes};
    // The read structures are released however the decode ends, a failed
    // allocation of the pixels (an exception through this frame) included.
    struct Structs {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Structs() {
            if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        }
    } structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_ignore_warning);
    if (!structs.png) return std::unexpected(std::string("out of memory"));
    structs.info = png_create_info_struct(structs.png);
    if (!structs.info) return std::unexpected(std::string("out of memory"));
    png_set_read_fn(structs.png, &state, png_read_bytes);
    // Large images are judged by the decode limit alone.
    png_set_user_limits(structs.png, 0x7fffffff, 0x7fffffff);

    PngRead out;
    const bool ok = read_png(structs.png, structs.info, &out);
    if (!ok) return std::unexpected(std::string(state.message[0] ? state.message : "invalid PNG data"));
    if (!out.refused.empty()) return std::unexpected(std::move(out.refused));
    return Texture::create(out.width, out.height, std::move(out.pixels));
}

namespace {

struct WriteState {
    std::vector<std::uint8_t> bytes;
    char message[256] = {};
};

extern "C" void png_write_bytes(png_structp png, png_bytep data, png_size_t count) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    try {
        state->bytes.insert(state->bytes.end(), data, data + count);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

extern "C" void png_flush_nothing(png_structp) {}

extern "C" void png_write_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::strncpy(state->message, message ? message : "cannot encode PNG", sizeof state->message - 1);
    png_longjmp(png, 1);
}

int filter_mask(PngFilters filters) {
    switch (filters) {
    case PngFilters::None: return PNG_FILTER_NONE;
    case PngFilters::Sub: return PNG_FILTER_SUB;
    case PngFilters::Up: return PNG_FILTER_UP;
    case PngFilters::Paeth: return PNG_FILTER_PAETH;
    case PngFilters::All: return PNG_ALL_FILTERS;
    }
    return PNG_ALL_FILTERS;
}

int zlib_strategy(PngStrategy strategy) {
    switch (strategy) {
    case PngStrategy::Default: return Z_DEFAULT_STRATEGY;
    case PngStrategy::Filtered: return Z_FILTERED;
    case PngStrategy::Rle: return Z_RLE;
    case PngStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    }
    return Z_FILTERED;
}

// As with reading, nothing between setjmp and a possible longjmp needs a
// destructor to run; `rows` does not throw.
bool write_png(png_structp png, png_infop info, std::size_t width, std::size_t height, const RgbaRows& rows,
               const PngSettings& settings) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The same colour space chunk as libpng's simplified writer gives 8-bit
    // images.
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, settings.level);
    png_set_compression_strategy(png, zlib_strategy(settings.strategy));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter_mask(settings.filters));
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    for (std::size_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows(y)));  // libpng does not write through it
    png_write_end(png, info);
    return true;
}

}  // namespace

Encoded encode_png(RgbaView image) { return detail::encode_png(image, PngSettings{}); }

Encoded encode_png(RgbaView image, const PngSettings& settings) {
    const std::size_t stride = image.width * 4;
    return detail::encode_png_rows(image.width, image.height, [&](std::size_t y) { return image.data + y * stride; },
                                   settings);
}

Encoded encode_png_rows(std::size_t width, std::size_t height, const RgbaRows& rows, const PngSettings& settings) {
    if (width == 0 || height == 0) return std::unexpected(std::string("a PNG image cannot be empty"));
    if (width > 0x7fffffff / 4 || height > 0x7fffffff)
        return std::unexpected(std::string("the image is too large for PNG"));
    WriteState state;
    // Released however the encode ends, an exception from `rows` included.
    struct Structs {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Structs() {
            if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        }
    } structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_write_fail, png_ignore_warning);
    if (!structs.png) return std::unexpected(std::string("out of memory"));
    structs.info = png_create_info_struct(structs.png);
    if (!structs.info) return std::unexpected(std::string("out of memory"));
    png_set_write_fn(structs.png, &state, png_write_bytes, png_flush_nothing);
    const bool ok = write_png(structs.png, structs.info, width, height, rows, settings);
    if (!ok) return std::unexpected(std::string(state.message[0] ? state.message : "cannot encode PNG"));
    return std::move(state.bytes);
}

}  // namespace ostrel::io::detail
