// GIF through giflib. Reading takes the first image, placed on the logical
// screen, with its transparent colour as alpha 0. Writing makes one image
// with a palette: exact when the opaque pixels use at most 255 colours
// (masks and drawings stay exact), otherwise reduced with giflib's
// quantiser. Pixels with alpha below 128 become the transparent colour.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "codecs.hpp"
#include "gif_palette.hpp"

namespace ostrel::io::detail {

namespace {

// Cursor over the input that giflib gets through UserData. It must outlive the open handle,
// because gif_read dereferences it during every read.
struct Reader {
    Bytes bytes;
    std::size_t pos = 0;
};

// Copies what is left when giflib asks for more than remains, so the end of the data shows up as a
// short count. pos never passes bytes.size(), which keeps the unsigned subtraction from wrapping.
extern "C" int gif_read(GifFileType* gif, GifByteType* out, int count) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    if (count <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), reader->bytes.size() - reader->pos);
    if (n > 0) std::memcpy(out, reader->bytes.data() + reader->pos, n);
    reader->pos += n;
    return static_cast<int>(n);
}

// Appends to the vector passed as UserData and reports the full count, since giflib takes a
// different count as a failed write.
extern "C" int gif_write(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    if (count > 0) out->insert(out->end(), data, data + count);
    return count;
}

// GifErrorString returns null for codes it doesn't know, and building a std::string from null is
// undefined, hence the fallback.
std::string gif_message(int code, const char* fallback) {
    const char* text = GifErrorString(code);
    return text ? std::string(text) : std::string(fallback);
}

// Owns the giflib handle and closes it on destruction, so early error returns need no cleanup;
// copying is deleted because two owners would close it twice. The stream moves forward only, so
// call either to_first_image or first_image, once: the second runs the first itself.
class Decoder {
public:
    explicit Decoder(GifFileType* gif) : gif_(gif) {}
    ~Decoder() {
        int error = 0;
        if (gif_) DGifCloseFile(gif_, &error);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Reads up to the first image's descriptor, keeping the transparent
    // colour of a graphics control before it. The image is placed on the
    // logical screen, or on its own extent when the screen has no size.
    std::expected<ImageSize, std::string> to_first_image() {
        // Negative screen sizes become 0 before the cast, which would otherwise turn them into
        // huge unsigned values.
        std::size_t width = static_cast<std::size_t>(std::max(0, gif_->SWidth));
        std::size_t height = static_cast<std::size_t>(std::max(0, gif_->SHeight));
        while (true) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail("invalid GIF data");
            if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("the GIF file holds no image"));
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return fail("invalid GIF data");
                // block[0] is the length, bit 0 of block[1] says whether a transparent colour is
                // set, and block[4] is its index. Bytes 4, 1, 0, 0, 7 give 7; a later control with
                // the bit clear resets it to -1.
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                    transparent_ = (block[1] & 1) ? block[4] : -1;
                // Sub-blocks have to be drained up to the null block, or the next record type
                // would be read from the middle of the extension.
                while (block) {
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return fail("invalid GIF data");
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;

            if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail("invalid GIF data");
            const GifImageDesc& desc = gif_->Image;
            // With no screen size, the extent runs from the origin to the far edge of the image:
            // Left 10 and Width 20 give a width of 30, with the first 10 columns left transparent.
            if (width == 0 || height == 0) {
                width = static_cast<std::size_t>(desc.Left + desc.Width);
                height = static_cast<std::size_t>(desc.Top + desc.Height);
            }
            return ImageSize{width, height};
        }
    }

    // Finds the descriptor, checks the size before allocating the canvas, then decodes row by row
    // into RGBA.
    Decoded first_image() {
        const auto size = to_first_image();
        if (!size) return std::unexpected(size.error());
        const std::size_t width = size->width;
        const std::size_t height = size->height;
        const int transparent = transparent_;
        const GifImageDesc& desc = gif_->Image;
        // The image's own colour table takes precedence over the screen's.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        if (!map) return std::unexpected(std::string("the GIF image has no colour table"));
        if (auto ok = check_decode_size(width, height, width * 4); !ok) return std::unexpected(ok.error());
        if (width == 0 || height == 0) return std::unexpected(std::string("the GIF image is empty"));

        // Transparent where the image is not.
        FillVector<std::uint8_t> pixels = buffer::filled<std::uint8_t>(width * height * 4, 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(desc.Width, 1)));
        // Interlaced rows arrive in four passes.
        static constexpr int kStart[] = {0, 4, 2, 1};
        // Start and step per pass: for 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5,
        // 7, 9.
        static constexpr int kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0;
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int r = start; r < desc.Height; r += step) {
                // Each row is decoded even if it lies off the screen, because the compressed
                // stream can't skip ahead; clipping comes afterwards.
                if (DGifGetLine(gif_, line.data(), desc.Width) == GIF_ERROR) return fail("invalid GIF data");
                const long y = static_cast<long>(desc.Top) + r;
                if (y < 0 || y >= static_cast<long>(height)) continue;
                for (int c = 0; c < desc.Width; ++c) {
                    const long x = static_cast<long>(desc.Left) + c;
                    const int index = line[static_cast<std::size_t>(c)];
                    // Skipped pixels keep the zero fill, so a transparent pixel ends as 0, 0, 0,
                    // 0.
                    if (x < 0 || x >= static_cast<long>(width) || index == transparent) continue;
                    std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                    // An index past the end of the table leaves the colour black, yet the pixel
                    // still becomes opaque.
                    if (index < map->ColorCount) {
                        const GifColorType& colour = map->Colors[index];
                        out[0] = colour.Red;
                        out[1] = colour.Green;
                        out[2] = colour.Blue;
                    }
                    out[3] = 255;
                }
            }
        }
        return Texture::create(width, height, std::move(pixels));
    }

private:
    std::unexpected<std::string> fail(const char* fallback) const {
        return std::unexpected(gif_message(gif_->Error, fallback));
    }

    GifFileType* gif_;
    // -1 means no transparent colour; pixel indices are 0 to 255, so it matches none of them.
    int transparent_ = -1;
};

}  // namespace

// Tries an exact palette first and quantises only when that overflows, then adds the transparent
// entry and pads the table. Indices in pixels refer to positions in palette, so entries may be
// appended but not reordered.
std::expected<GifIndexed, std::string> index_for_gif(RgbaView image) {
    const std::size_t count = image.width * image.height;
    const std::uint8_t* rgba = image.data;
    GifIndexed out;
    out.pixels.resize(count);
    std::vector<std::size_t> opaque;
    opaque.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (rgba[i * 4 + 3] >= 128) opaque.push_back(i);
    const bool any_transparent = opaque.size() < count;
    // One entry is held back when a transparent colour is needed, so its index still fits in a
    // byte.
    const std::size_t room = any_transparent ? 255 : 256;

    std::unordered_map<std::uint32_t, GifPixelType> exact;
    bool fits = true;
    for (std::size_t i : opaque) {
        const std::uint8_t* p = rgba + i * 4;
        const std::uint32_t key = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        auto found = exact.find(key);
        if (found == exact.end()) {
            // Tested before inserting: with room 255, the 256th distinct colour stops the search.
            // The partial palette and indices are then overwritten below.
            if (exact.size() == room) {
                fits = false;
                break;
            }
            // The size is taken before the insertion, so the first colour gets index 0, matching
            // its place in palette.
            found = exact.emplace(key, static_cast<GifPixelType>(exact.size())).first;
            out.palette.push_back(GifColorType{p[0], p[1], p[2]});
        }
        out.pixels[i] = found->second;
    }
    if (!fits) {
        // Only opaque pixels reach the quantiser, packed as a single row, so colours hidden under
        // transparency take no palette entries. Position k maps back to the image through
        // opaque[k].
        std::vector<GifByteType> red(opaque.size()), green(opaque.size()), blue(opaque.size());
        for (std::size_t k = 0; k < opaque.size(); ++k) {
            const std::uint8_t* p = rgba + opaque[k] * 4;
            red[k] = p[0];
            green[k] = p[1];
            blue[k] = p[2];
        }
        std::vector<GifByteType> indices(opaque.size());
        std::vector<GifColorType> map(256);
        int size = static_cast<int>(room);
        if (GifQuantizeBuffer(static_cast<unsigned>(opaque.size()), 1, &size, red.data(), green.data(), blue.data(),
                              indices.data(), map.data()) == GIF_ERROR)
            return std::unexpected(std::string("cannot reduce the colours to a GIF palette"));
        // giflib writes the number of colours it really used back into size, which may be below
        // room.
        const std::size_t entries = static_cast<std::size_t>(std::clamp(size, 1, static_cast<int>(room)));
        // Per entry: the red, green and blue sums and the pixel count, used to replace the
        // quantiser's colour with the mean of the pixels assigned to it.
        std::vector<std::array<std::uint64_t, 4>> sums(entries, {0, 0, 0, 0});
        for (std::size_t k = 0; k < opaque.size(); ++k) {
            const std::size_t index = std::min<std::size_t>(indices[k], entries - 1);
            out.pixels[opaque[k]] = static_cast<GifPixelType>(index);
            auto& s = sums[index];
            s[0] += red[k];
            s[1] += green[k];
            s[2] += blue[k];
            s[3] += 1;
        }
        map.resize(entries);
        for (std::size_t e = 0; e < entries; ++e) {
            const auto& s = sums[e];
            // An entry without pixels keeps the quantiser's colour, which also avoids dividing by
            // zero.
            if (s[3] == 0) continue;
            // Adding half the count rounds to nearest: a sum of 11 over 4 pixels gives (11 + 2) /
            // 4 = 3, not 2.
            const auto mean = [&](std::uint64_t sum) { return static_cast<GifByteType>((sum + s[3] / 2) / s[3]); };
            map[e] = GifColorType{mean(s[0]), mean(s[1]), mean(s[2])};
        }
        out.palette = std::move(map);
    }
    if (any_transparent) {
        // The transparent entry goes after the colours: three colours give index 3. A fully
        // transparent image has an empty palette here and gets index 0.
        out.transparent = static_cast<int>(out.palette.size());
        out.palette.push_back(GifColorType{255, 255, 255});
        for (std::size_t i = 0; i < count; ++i)
            if (rgba[i * 4 + 3] < 128) out.pixels[i] = static_cast<GifPixelType>(out.transparent);
    }
    // Pads with black at the end, so existing indices stay valid: 5 entries become 8.
    std::size_t table = 2;
    while (table < out.palette.size()) table *= 2;
    out.palette.resize(table, GifColorType{0, 0, 0});
    return out;
}

// Stops at the first image descriptor, so no pixels are decoded.
std::optional<ImageSize> gif_size(Bytes bytes) {
    Reader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read, &error);
    if (!gif) return std::nullopt;
    Decoder decoder(gif);
    const auto size = decoder.to_first_image();
    if (!size) return std::nullopt;
    return *size;
}

Decoded decode_gif(Bytes bytes) {
    // Declared before the decoder so that it is destroyed after the handle is closed.
    Reader reader{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read, &error);
    if (!gif) return std::unexpected(gif_message(error, "invalid GIF data"));
    Decoder decoder(gif);
    return decoder.first_image();
}

Encoded encode_gif(RgbaView image) {
    // GIF stores both dimensions in 16 bits.
    if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
        return std::unexpected(std::string("the image size is outside what GIF can store (65535 × 65535 at most)"));
    auto indexed = index_for_gif(image);
    if (!indexed) return std::unexpected(std::move(indexed).error());

    // Colour tables have a power-of-two size, at least 2.
    int bits = 1;
    while ((std::size_t{1} << bits) < indexed->palette.size()) ++bits;
    std::vector<GifColorType> table(std::size_t{1} << bits, GifColorType{0, 0, 0});
    std::copy(indexed->palette.begin(), indexed->palette.end(), table.begin());
    // giflib copies the colours and accepts only power-of-two counts. The map stays ours and is
    // freed on both paths below.
    ColorMapObject* map = GifMakeMapObject(1 << bits, table.data());
    if (!map) return std::unexpected(std::string("out of memory"));

    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, gif_write, &error);
    if (!gif) {
        GifFreeMapObject(map);
        return std::unexpected(gif_message(error, "cannot start a GIF file"));
    }
    // Selects GIF89a, the version that defines the graphics control extension.
    EGifSetGifVersion(gif, true);
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    bool ok = EGifPutScreenDesc(gif, width, height, bits, 0, map) != GIF_ERROR;
    if (ok && indexed->transparent >= 0) {
        // Flag bit 0 turns transparency on, the two middle bytes are a zero delay, and the last is
        // the index. It has to precede the image descriptor it applies to.
        const GifByteType control[4] = {0x01, 0, 0, static_cast<GifByteType>(indexed->transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    // The null map makes the image use the screen's colour table.
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, indexed->pixels.data() + static_cast<std::size_t>(y) * image.width, width) != GIF_ERROR;
    // Saved first because closing frees the handle.
    const int code = gif->Error;
    // Runs even after a failed step, to release the handle; on success it also writes the trailer,
    // so bytes is complete only after this.
    const bool closed = EGifCloseFile(gif, &error) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) return std::unexpected(gif_message(code, "cannot encode GIF"));
    if (!closed) return std::unexpected(gif_message(error, "cannot encode GIF"));
    return bytes;
}

}  // namespace ostrel::io::detail
