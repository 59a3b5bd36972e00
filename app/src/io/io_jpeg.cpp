// JPEG reading through libjpeg-turbo. The pixels keep their stored order: an
// EXIF orientation is not applied.

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "codecs.hpp"

namespace ostrel::io::detail {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    // The data ended before the image did: the decoder filled the rest.
    bool ended_early = false;
};

extern "C" void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

extern "C" void jpeg_quiet(j_common_ptr) {}

// Warnings are not printed; the one that says the data ended early is
// remembered. Other warnings (stray bytes between segments, …) are common
// in photographs that decode whole, and are let pass.
extern "C" void jpeg_note(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(info->err)->ended_early = true;
}

struct JpegRead {
    FillVector<std::uint8_t> pixels;
    std::vector<std::uint8_t> row;  // one CMYK row
    std::size_t width = 0;
    std::size_t height = 0;
    std::string refused;
};

// Everything between setjmp and a possible longjmp lives in `out` or in the
// decoder, so the jump skips no destructor.
bool read_jpeg(jpeg_decompress_struct* info, ErrorManager* errors, Bytes bytes, JpegRead* out) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    // The whole image is held as RGBA; the decoder keeps a few rows.
    const std::uint64_t rgba_row = static_cast<std::uint64_t>(info->image_width) * 4;
    if (auto ok = check_decode_size(info->image_width, info->image_height, rgba_row); !ok) {
        out->refused = ok.error();
        return true;
    }
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(info);

    const std::size_t width = info->output_width;
    const std::size_t height = info->output_height;
    out->width = width;
    out->height = height;
    out->pixels = buffer::touched<std::uint8_t>(width * height * 4);
    if (cmyk) out->row.resize(width * 4);
    // Adobe writes CMYK inverted (0 = full ink).
    const bool inverted = info->saw_Adobe_marker;
    while (info->output_scanline < height) {
        std::uint8_t* dest = out->pixels.data() + static_cast<std::size_t>(info->output_scanline) * width * 4;
        JSAMPROW row = cmyk ? out->row.data() : dest;
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            // Rows the decoder gives up on stay transparent black.
            std::fill(dest, out->pixels.data() + out->pixels.size(), std::uint8_t{0});
            break;
        }
        if (!cmyk) continue;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* s = out->row.data() + x * 4;
            // Each channel's share of white, without ink, times that of K.
            const unsigned white_k = inverted ? s[3] : 255u - s[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned white = inverted ? s[c] : 255u - s[c];
                dest[x * 4 + c] = static_cast<std::uint8_t>((white * white_k + 127) / 255);
            }
            dest[x * 4 + 3] = 255;
        }
    }
    return true;
}

bool read_jpeg_header(jpeg_decompress_struct* info, ErrorManager* errors, Bytes bytes) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    return true;
}

}  // namespace

std::optional<ImageSize> jpeg_size(Bytes bytes) {
    if (bytes.empty()) return std::nullopt;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.output_message = jpeg_quiet;
    const bool ok = read_jpeg_header(&info, &errors, bytes);
    const ImageSize size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    if (!ok) return std::nullopt;
    return size;
}

Decoded decode_jpeg(Bytes bytes) {
    if (bytes.empty()) return std::unexpected(std::string("empty JPEG file"));
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.output_message = jpeg_quiet;
    errors.base.emit_message = jpeg_note;

    // The decoder is released however the decode ends, a failed allocation
    // of the pixels (an exception through this frame) included; destroying
    // one that was never created does nothing.
    struct Release {
        jpeg_decompress_struct* info;
        ~Release() { jpeg_destroy_decompress(info); }
    };
    JpegRead out;
    bool ok = false;
    {
        const Release release{&info};
        ok = read_jpeg(&info, &errors, bytes, &out);
    }
    if (!ok) return std::unexpected(std::string(errors.message[0] ? errors.message : "invalid JPEG data"));
    if (!out.refused.empty()) return std::unexpected(std::move(out.refused));
    // A file cut short decodes with its missing part filled in grey: a
    // damaged photograph, not one to take as it looks.
    if (errors.ended_early) return std::unexpected(std::string("the JPEG file is truncated"));
    return Texture::create(out.width, out.height, std::move(out.pixels));
}

}  // namespace ostrel::io::detail
