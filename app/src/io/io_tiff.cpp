// TIFF through libtiff, in memory. Reading goes scanline by scanline (tile
// by tile for tiled files) and converts the stored samples itself: libtiff's
// RGBA reader premultiplies colour by alpha, which would lose the colour of
// transparent pixels. Writing stores 8-bit RGBA with unassociated alpha.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codecs.hpp"

namespace ostrel::io::detail {

namespace {

// A TIFF file in memory: read from `in`, or written into `out`.
struct MemoryFile {
    // Used when `out` is null. The bytes are borrowed, so the caller's buffer has to stay alive as
    // long as the TIFF is open.
    Bytes in;
    // Doubles as the mode switch: null means reading from `in`, and tiff_write then refuses. When
    // set, size() and data() follow the growing vector.
    std::vector<std::uint8_t>* out = nullptr;
    // Shared by the read, write and seek callbacks. While reading it may point past the end, which
    // tiff_read answers with 0 bytes.
    std::uint64_t pos = 0;

    std::uint64_t size() const { return out ? out->size() : in.size(); }
    const std::uint8_t* data() const { return out ? out->data() : in.data(); }
};

// Copies what is left when fewer than `count` bytes remain, so a cut file shows up in libtiff as a
// short read. With 100 bytes, pos 90 and count 20, it returns 10. The position test comes first
// because size() - pos is unsigned and would wrap once pos is past the end.
extern "C" tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0 || file->pos >= file->size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->size() - file->pos);
    if (n > 0) std::memcpy(buffer, file->data() + file->pos, n);
    file->pos += n;
    return static_cast<tmsize_t>(n);
}

extern "C" tmsize_t tiff_write(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->out || count < 0) return -1;
    const auto n = static_cast<std::uint64_t>(count);
    // Overwriting inside the file leaves its size alone; just the part beyond the end grows it.
    // libtiff goes back to patch offsets it wrote earlier, so both cases occur.
    if (file->pos + n > file->out->size()) file->out->resize(file->pos + n);
    if (n > 0) std::memcpy(file->out->data() + file->pos, buffer, n);
    file->pos += n;
    return count;
}

extern "C" toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->pos;
    else if (whence == SEEK_END) base = file->size();
    // The offset type is unsigned. A backward seek arrives as a wrapped value, and the modular
    // addition still lands right: base 100 plus the wrapped form of -20 gives 80.
    file->pos = base + offset;
    // When writing, a seek past the end extends the vector with zeros at once, so size() and later
    // seeks from the end agree with the position. When reading, the file cannot grow and the
    // position just moves.
    if (file->out && file->pos > file->out->size()) file->out->resize(file->pos);
    return file->pos;
}

// Nothing to release: the buffers belong to whoever made the MemoryFile.
extern "C" int tiff_close(thandle_t) { return 0; }
extern "C" toff_t tiff_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size(); }
// Returning 0 says that mapping is not available, so libtiff fetches its data through tiff_read.
extern "C" int tiff_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiff_unmap(thandle_t, void*, toff_t) {}

// Keeps the first error message of one open file instead of printing it.
extern "C" int tiff_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* message = static_cast<std::string*>(user);
    // Later errors are often consequences of the first, so the first is kept. An empty string
    // means no error so far, which is what Handle::failed() tests.
    if (message->empty()) {
        char text[512];
        // Longer messages are cut to fit the buffer, terminator included.
        std::vsnprintf(text, sizeof text, format, args);
        *message = text;
    }
    // Nonzero marks the error as handled, which keeps libtiff from passing it on to its global
    // handler.
    return 1;
}

extern "C" int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// An open TIFF, closed on scope exit.
class Handle {
public:
    // Opens the file with per-handle error handlers, so two open files never mix their messages. A
    // failed open does not throw: get() then returns null and failure() has the reason. libtiff
    // keeps the addresses of `file` and `message_`, so `file` must outlive this object and neither
    // may move.
    Handle(MemoryFile& file, const char* mode) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &message_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, nullptr);
        // No single allocation beyond what the decode limit allows.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kDecodeLimit + (64u << 20)));
        tif_ = TIFFClientOpenExt("image", mode, &file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                 tiff_map, tiff_unmap, options);
        // libtiff copies the settings during the open, so the options can go whether or not it
        // succeeded.
        TIFFOpenOptionsFree(options);
    }
    ~Handle() { close(); }
    // A copy would close the same TIFF twice and leave the error handler pointing at the other
    // object's message.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    TIFF* get() const { return tif_; }
    // May be called early and again by the destructor, since the pointer is cleared. For a file
    // being written, closing flushes the remaining data and the directory, so errors can still
    // reach `message_` here.
    void close() {
        if (tif_) TIFFClose(tif_);
        tif_ = nullptr;
    }
    std::string failure(const char* fallback) const { return message_.empty() ? std::string(fallback) : message_; }
    bool failed() const { return !message_.empty(); }

private:
    TIFF* tif_ = nullptr;
    std::string message_;  // must outlive tif_
};

// How the stored samples of one image are laid out.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;  // per pixel
    std::uint16_t bits = 1;     // per sample
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool separate = false;  // one plane per sample
    unsigned colours = 1;   // colour samples before the first extra sample
    // Red, green and blue tables owned by libtiff, usable as long as the TIFF stays open. Set for
    // palette images alone.
    const std::uint16_t* palette[3] = {nullptr, nullptr, nullptr};
};

// Returns the raw unsigned sample, unscaled. `index` counts samples from the start of the row, not
// pixels. libtiff has already put wider samples into the machine's byte order, and memcpy reads
// them without relying on alignment.
std::uint64_t sample_at(const std::uint8_t* row, std::size_t index, const Layout& l) {
    switch (l.bits) {
    case 8: return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + index * 4, 4);
        return v;
    }
    default: {
        // Samples of 1, 2 or 4 bits are packed from the high bit down and never straddle a byte.
        // For 2 bits and index 5, bit is 10: byte 1, shift 8 - 2 - 2 = 4, mask 3.
        const std::size_t bit = index * l.bits;
        const unsigned shift = 8 - l.bits - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << l.bits) - 1);
    }
    }
}

// Floating-point samples are taken as 0 to 1 and clamped, so 0.5 becomes lround(127.5) = 128.
// Integer samples go through sample_at and are scaled from their own bit depth.
std::uint8_t to_8(const std::uint8_t* row, std::size_t index, const Layout& l) {
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (l.bits == 32) {
            float f;
            std::memcpy(&f, row + index * 4, 4);
            v = f;
        } else {
            std::memcpy(&v, row + index * 8, 8);
        }
        // Written as a negated comparison because a NaN fails every ordered test; it must not
        // reach lround.
        if (!(v > 0.0)) return 0;  // also NaN
        if (v >= 1.0) return 255;
        return static_cast<std::uint8_t>(std::lround(v * 255.0));
    }
    return scale_to_8(sample_at(row, index, l), l.bits);
}

// Collects the tags and refuses what the conversion cannot handle, so decode_tiff can index
// samples without checking again. It may also switch the JPEG codec to RGB output, so it has to
// run before scanline or tile sizes are asked for.
std::expected<Layout, std::string> read_layout(TIFF* tif) {
    Layout l;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return std::unexpected(std::string("the TIFF image has no size"));
    // The defaulted getter supplies the TIFF default for an absent tag, such as one sample per
    // pixel or 1 bit per sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // With a single sample the two planar arrangements hold the same bytes, so that case takes the
    // contiguous path.
    l.separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    if (l.format == SAMPLEFORMAT_IEEEFP) {
        if (l.bits != 32 && l.bits != 64) return std::unexpected(std::string("unsupported TIFF floating-point samples"));
    } else if (l.format == SAMPLEFORMAT_UINT) {
        // These depths are the ones sample_at covers: whole bytes at 8, 16 and 32, and smaller
        // ones that divide a byte evenly.
        if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 32)
            return std::unexpected("unsupported TIFF bit depth " + std::to_string(l.bits));
    } else {
        return std::unexpected(std::string("unsupported TIFF sample format"));
    }

    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: l.colours = 1; break;
    case PHOTOMETRIC_RGB: l.colours = 3; break;
    case PHOTOMETRIC_PALETTE:
        // A colour map has 2^bits entries, so an unsigned index of that depth cannot run past it:
        // 8 bits give 0 to 255 for 256 entries.
        if (l.format != SAMPLEFORMAT_UINT || l.bits > 16)
            return std::unexpected(std::string("unsupported TIFF palette image"));
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &l.palette[0], &l.palette[1], &l.palette[2]))
            return std::unexpected(std::string("the TIFF palette image has no colour map"));
        l.colours = 1;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) return std::unexpected(std::string("unsupported TIFF ink set"));
        l.colours = 4;
        break;
    }
    case PHOTOMETRIC_YCBCR: {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_JPEG) return std::unexpected(std::string("unsupported TIFF YCbCr image"));
        // The JPEG codec converts to RGB itself.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // From here on the samples are what the codec delivers, not what is stored, so the rest of
        // the decode treats the image as plain RGB.
        l.photometric = PHOTOMETRIC_RGB;
        l.colours = 3;
        break;
    }
    default: return std::unexpected(std::string("unsupported TIFF colour model"));
    }
    // Keeps the colour reads in decode_tiff within the pixel: CMYK reads samples 0 to 3 and so
    // needs at least four.
    if (l.samples < l.colours) return std::unexpected(std::string("too few samples per pixel in the TIFF image"));
    return l;
}

}  // namespace

// Reads the size tags without looking at the sample layout, so a size can come back for a file
// that decode_tiff refuses.
std::optional<ImageSize> tiff_size(Bytes bytes) {
    MemoryFile file{bytes};
    Handle handle(file, "rm");
    TIFF* tif = handle.get();
    std::uint32_t width = 0, height = 0;
    if (!tif || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    return ImageSize{width, height};
}

// Works in three steps: check the layout and total size, read the stored samples into one buffer
// per plane, then convert pixel by pixel to RGBA. `file` is declared before `handle` so that it is
// still there when the handle closes.
Decoded decode_tiff(Bytes bytes) {
    MemoryFile file{bytes};
    Handle handle(file, "rm");
    TIFF* tif = handle.get();
    if (!tif) return std::unexpected(handle.failure("invalid TIFF data"));

    auto layout = read_layout(tif);
    if (!layout) return std::unexpected(std::move(layout).error());
    const Layout& l = *layout;
    // Separate planes hold one sample per pixel each; contiguous data is a single plane holding
    // all of them.
    const std::uint64_t plane_samples = l.separate ? 1 : l.samples;
    // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2 bytes.
    // The 64-bit product cannot overflow, with a 32-bit width, a 16-bit sample count and at most
    // 64 bits per sample.
    const std::uint64_t line = (static_cast<std::uint64_t>(l.width) * plane_samples * l.bits + 7) / 8;
    const std::uint64_t planes = l.separate ? l.samples : 1;
    // The stored planes are read whole, then converted to RGBA.
    if (auto ok = check_decode_size(l.width, l.height, line * planes + std::uint64_t{l.width} * 4); !ok)
        return std::unexpected(ok.error());
    if (l.width == 0 || l.height == 0) return std::unexpected(std::string("the TIFF image is empty"));

    // Allocated after the size check, since the dimensions come from the file and could ask for
    // far more memory than the limit.
    std::vector<std::vector<std::uint8_t>> plane(planes, std::vector<std::uint8_t>(line * l.height));
    if (TIFFIsTiled(tif)) {
        // The tile copy below works in whole bytes per pixel, which packed samples do not have.
        if (l.bits < 8) return std::unexpected(std::string("unsupported tiled TIFF bit depth"));
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        if (tile_width == 0 || tile_height == 0) return std::unexpected(std::string("invalid TIFF tile size"));
        const std::uint64_t pixel_bytes = plane_samples * l.bits / 8;
        const std::uint64_t tile_line = tile_width * pixel_bytes;
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
        // The copy reads up to tile_height rows of tile_line bytes, so libtiff's own tile size
        // must cover that much.
        if (tile.size() < tile_line * tile_height) return std::unexpected(std::string("invalid TIFF tile size"));
        for (std::uint64_t p = 0; p < planes; ++p)
            for (std::uint32_t ty = 0; ty < l.height; ty += tile_height)
                for (std::uint32_t tx = 0; tx < l.width; tx += tile_width) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)) < 0)
                        return std::unexpected(handle.failure("cannot read a TIFF tile"));
                    // Tiles at the right and bottom edges are stored full size but copied in part.
                    // With a width of 100 and 64-pixel tiles, the second tile gives 36 pixels per
                    // row, while the source still advances by a whole tile_line.
                    const std::uint32_t rows = std::min(tile_height, l.height - ty);
                    const std::uint64_t count = std::min(tile_width, l.width - tx) * pixel_bytes;
                    for (std::uint32_t r = 0; r < rows; ++r)
                        std::memcpy(plane[p].data() + (ty + r) * line + tx * pixel_bytes, tile.data() + r * tile_line,
                                    count);
                }
    } else {
        // TIFFReadScanline writes as many bytes as libtiff computes. A different figure would
        // overrun the row or leave it partly filled.
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != line)
            return std::unexpected(std::string("unsupported TIFF sample layout"));
        // Plane by plane and top to bottom, because compressed strips can only be decoded in
        // sequence.
        for (std::uint64_t p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < l.height; ++y)
                if (TIFFReadScanline(tif, plane[p].data() + y * line, y, static_cast<std::uint16_t>(p)) < 0)
                    return std::unexpected(handle.failure("cannot read a TIFF scanline"));
    }

    const std::size_t width = l.width;
    const std::size_t height = l.height;
    const bool alpha = l.samples > l.colours;
    // Every branch below sets the three colour bytes and alpha is set after the switch, so nothing
    // depends on the buffer's initial contents.
    FillVector<std::uint8_t> pixels = buffer::touched<std::uint8_t>(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Sample s of this pixel: its plane's row and its index there.
            const auto value = [&](unsigned s) {
                if (l.separate) return to_8(plane[s].data() + y * line, x, l);
                // Contiguous samples are interleaved: sample 1 of pixel 2 in a four-sample image
                // is at index 2 * 4 + 1 = 9.
                return to_8(plane[0].data() + y * line, x * l.samples + s, l);
            };
            std::uint8_t* out = pixels.data() + (y * width + x) * 4;
            switch (l.photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE: {
                std::uint8_t g = value(0);
                // Zero means white here, so the value is inverted after scaling to 8 bits.
                if (l.photometric == PHOTOMETRIC_MINISWHITE) g = static_cast<std::uint8_t>(255 - g);
                out[0] = out[1] = out[2] = g;
                break;
            }
            case PHOTOMETRIC_PALETTE: {
                // The index is read raw, because value() would scale it like a brightness and pick
                // the wrong entry.
                const std::uint64_t index = sample_at(plane[0].data() + y * line, l.separate ? x : x * l.samples, l);
                // Colour map entries are 16-bit whatever the depth of the index, hence the fixed
                // 16.
                for (int c = 0; c < 3; ++c) out[c] = scale_to_8(l.palette[c][index], 16);
                break;
            }
            case PHOTOMETRIC_SEPARATED: {
                // Ink is stored with 255 as full, so the complements are the light left over. The
                // 127 rounds to nearest: C = 51 and K = 128 give (204 * 127 + 127) / 255 = 102.
                const unsigned white_k = 255u - value(3);
                for (unsigned c = 0; c < 3; ++c)
                    out[c] = static_cast<std::uint8_t>(((255u - value(c)) * white_k + 127) / 255);
                break;
            }
            default:
                for (unsigned c = 0; c < 3; ++c) out[c] = value(c);
                break;
            }
            // The first sample after the colours is taken as alpha; without one the pixel is
            // opaque. The test on `samples` keeps the read inside the pixel.
            out[3] = alpha ? value(l.colours) : 255;
        }
    }
    return Texture::create(width, height, std::move(pixels));
}

// Rows are taken as tightly packed, width * 4 bytes apart. `bytes` and `file` are declared before
// `handle` because closing it, on an early return too, can still write into them.
Encoded encode_tiff(RgbaView image) {
    if (image.width == 0 || image.height == 0) return std::unexpected(std::string("a TIFF image cannot be empty"));
    // TIFF stores both dimensions as 32-bit values, so the casts below would otherwise cut them
    // short.
    if (image.width > 0xffffffffu || image.height > 0xffffffffu)
        return std::unexpected(std::string("the image is too large for TIFF"));
    std::vector<std::uint8_t> bytes;
    MemoryFile file{{}, &bytes};
    Handle handle(file, "w");
    TIFF* tif = handle.get();
    if (!tif) return std::unexpected(handle.failure("cannot start a TIFF file"));

    // Declares the fourth sample as alpha that has not been multiplied into the colour, so
    // transparent pixels keep theirs.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the codec, so it is known to libtiff only once the compression
    // has been set. It stores differences between neighbouring pixels, which deflate packs better.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip height is worked out from the row size, so width, depth and sample count
    // have to be set first.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    // The encoder may change the row it is given: hand it a copy.
    std::vector<std::uint8_t> row(image.width * 4);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.data + y * image.width * 4, row.size());
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            return std::unexpected(handle.failure("cannot encode TIFF"));
    }
    // Closed by hand rather than by the destructor: the file is not complete before this, and
    // `bytes` is returned before the destructor would run. TIFFClose reports no result, so the
    // recorded message is the one sign of a failed final write.
    handle.close();
    if (handle.failed()) return std::unexpected(handle.failure("cannot encode TIFF"));
    return bytes;
}

}  // namespace ostrel::io::detail
