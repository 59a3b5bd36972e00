#pragma once
// Image files: the one place where images enter and leave the program.
//
// The format is a property of the file name's extension alone (compared
// without regard to letter case): PNG (png, apng), JPEG (jpg, jpeg, jfif;
// read only, since images are written with their alpha channel), GIF (gif),
// WebP (webp, written lossless), TIFF (tif, tiff) and BMP (bmp). Every image
// is read into 8-bit RGBA; PNG, TIFF, WebP and BMP keep RGBA exactly when
// written, colour under alpha 0 included.
//
// Every file is written to a temporary file in the target's folder and
// renamed over the target only once it is complete, so a failed write never
// leaves an emptied or half-written file behind.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/app/error.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::io {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Bmp };

// The format that the path's extension names, if any.
std::optional<ImageFormat> format_of(const std::filesystem::path& path);

// Whether images can be written in this format (all but JPEG).
bool can_write(ImageFormat format);

// An image whose decoding would hold more than this many bytes (its RGBA
// pixels, and its stored samples where the loader keeps them all) is refused
// from its header, before its pixels are read.
inline constexpr std::uint64_t kDecodeLimit = 512ull * 1024 * 1024;

// The size in pixels that an image file's header announces, read without
// decoding any pixel: what a set of images will need can be checked before
// any of them is decoded. Nothing when the header cannot be read.
struct ImageSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
std::optional<ImageSize> image_size(ImageFormat format, std::span<const std::uint8_t> bytes);

// Reads the first image of the file as 8-bit RGBA. Failures read
// "cannot read image {path}" with the system's or decoder's error as cause.
app::Result<Texture> load_rgba(const std::filesystem::path& path);
// load_rgba of a file whose bytes were read already: decoded in the format
// that the path's extension names, with load_rgba's errors. A file read once
// gives its pixels and its other data (EXIF) from the same bytes.
app::Result<Texture> decode_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// An image whose size is known and whose pixels are being decoded on a
// thread of their own, so that work needing only the size can go on.
struct PendingImage {
    std::size_t width = 0;
    std::size_t height = 0;
    // The decoded image (of width × height) or load_rgba's error for it.
    std::future<app::Result<Texture>> image;
};

// load_rgba, split: the file is read and, for a PNG image whose header
// promises a size within the decode limit, the pixels are decoded in the
// background; any other image is decoded before this returns. A file that
// cannot be read, or an image that cannot be decoded at once, is an error
// here; errors of the background decoding come with the image.
app::Result<PendingImage> load_rgba_later(const std::filesystem::path& path);

// Borrowed 8-bit RGBA pixels, rows from the top.
struct RgbaView {
    const std::uint8_t* data = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

// Writes the pixels in the format that the extension names, creating missing
// parent folders. Failures: "cannot write {path}" for an extension that
// cannot be written (refused before anything is touched), an encoder that
// refuses the pixels, or a file that cannot be written; "cannot create
// {folder}" when the parent folder cannot be made.
app::Result<void> save_rgba(const std::filesystem::path& path, RgbaView image);

// An RGBA image handed over one row at a time: `rows(y)` returns the
// width × 4 bytes of row y, which stay valid until the next call. Rows are
// asked for once each, from the top; the function must not throw.
using RgbaRows = std::function<const std::uint8_t*(std::size_t y)>;

// Writes a width × height image given row by row as a PNG file: the same
// bytes as save_rgba of the whole image, without the image ever being held.
// The path must name a PNG file; failures as for save_rgba.
app::Result<void> save_png_rows(const std::filesystem::path& path, std::size_t width, std::size_t height,
                                const RgbaRows& rows);

// Images to be written, each encoded on its own thread from the moment it is
// added, so that independent outputs are compressed at the same time and
// while the caller goes on working. Nothing is written before write().
// The pixels must stay unchanged and alive until write() has returned or
// the object is gone.
class ImageWriter {
public:
    ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    ~ImageWriter();

    void add(const std::filesystem::path& path, RgbaView image);
    template <class Image>
    void add(const std::filesystem::path& path, const Image& image) {
        add(path, RgbaView{image.data.data(), static_cast<std::size_t>(image.width),
                           static_cast<std::size_t>(image.height)});
    }

    // Writes the images added so far in the order they were added, as
    // save_rgba would one after the other: it stops at the first that cannot
    // be encoded or written and returns that error, the images before it
    // written; the rest are dropped.
    app::Result<void> write();

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> pending_;
};

// Any record with RGBA bytes `data`, `width` and `height` (a Texture, a
// rendered canvas).
template <class Image>
    requires requires(const Image& image) {
        { image.data.data() } -> std::convertible_to<const std::uint8_t*>;
        { image.width } -> std::convertible_to<std::size_t>;
        { image.height } -> std::convertible_to<std::size_t>;
    }
app::Result<void> save_png(const std::filesystem::path& path, const Image& image) {
    return save_rgba(path, RgbaView{image.data.data(), static_cast<std::size_t>(image.width),
                                    static_cast<std::size_t>(image.height)});
}

// Encoded image bytes, or the encoder's message. `format` must be writable.
std::expected<std::vector<std::uint8_t>, std::string> encode(ImageFormat format, RgbaView image);

// How PNG files are compressed: the zlib level (0 to 9) and strategy and the
// row filters libpng may choose from. The defaults are the written files'
// settings, chosen for speed at a small cost in size; other settings exist
// for measuring that choice.
enum class PngStrategy { Default, Filtered, Rle, HuffmanOnly };
enum class PngFilters { None, Sub, Up, Paeth, All };
// Measured on unrollings and renders of 12 to 36 megapixels: zlib level 4
// with every row "up"-filtered compresses about 3.5 times as fast as level 6
// with libpng's per-row choice among all filters, for files about 6 % larger
// (level 1 would be about 6 times as fast, for files about 26 % larger).
struct PngSettings {
    int level = 4;
    PngStrategy strategy = PngStrategy::Filtered;
    PngFilters filters = PngFilters::Up;
};
std::expected<std::vector<std::uint8_t>, std::string> encode_png(RgbaView image, const PngSettings& settings);
// The same for an image given row by row.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rows(std::size_t width, std::size_t height,
                                                                      const RgbaRows& rows, const PngSettings& settings);
// Decoded image, or the decoder's message; refuses images beyond kDecodeLimit
// and images without pixels (a width or height of 0).
std::expected<Texture, std::string> decode(ImageFormat format, std::span<const std::uint8_t> bytes);

// Whether an image could be saved at `path`, told without writing
// anything: the extension names a format that can be written, and the
// nearest existing folder on the way takes new files. Failures as save_rgba
// would word them: "cannot write {path}" or "cannot create {folder}", with
// the cause.
app::Result<void> check_image_output(const std::filesystem::path& path);

// Creates `folder` with all missing ancestors; an existing folder is fine.
// Failure: "cannot create {folder}" with the system's error as cause.
app::Result<void> create_folders(const std::filesystem::path& folder);

// Writes a file safely: the content goes to a new temporary file
// ".{name}.tmp-…" beside the target, which is flushed to disk and renamed
// over the target only when complete; on any failure or a signal that ends
// the program (SIGINT, SIGHUP, SIGTERM) the temporary file is removed and an
// existing target stays as it was. A symbolic link is followed and the file
// it names is replaced (the link stays a link); a replaced file keeps its
// permission bits. A FIFO or a device (/dev/stdout) is written to directly,
// without a temporary file. The parent folder must exist. Errors carry the
// system's message alone; callers put their own context in front.
app::Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
app::Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view text);
// As above, with the content produced by `write`, which receives the open
// temporary file and reports a failure as its message.
app::Result<void> write_file_atomic(const std::filesystem::path& target,
                                    const std::function<std::expected<void, std::string>(std::FILE*)>& write);

// Largest image file that is read whole, so that a path naming an endless
// stream (a link to /dev/zero) cannot exhaust memory. The largest file the
// decoders accept is a PNG of 16-bit RGBA samples stored without compression
// at the decode limit: kDecodeLimit / 4 pixels of 8 bytes, 1 GiB; the limit
// leaves room above that for row filters and chunk framing.
inline constexpr std::uint64_t kImageFileLimit = 1280ull << 20;

// Why a path cannot be read as an input without opening it: the system's
// message when it cannot be looked at, kNotARegularFile for a pipe, device
// or folder (opening a pipe that nobody writes waits for ever); none for a
// regular file.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Reads a whole image file; the buffer's pages are first touched on the pool,
// not one by one as the file is copied in. A system error is the system's
// message; a file larger than kImageFileLimit fails with "the file is larger
// than 1280 MiB", one that does not fit in the memory available with "not
// enough memory to read the file". Callers put the file's name in front.
app::Result<FillVector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Largest text file that is read whole, so that a path naming an endless
// stream cannot exhaust memory.
inline constexpr std::uint64_t kTextFileLimit = 64ull << 20;
// Reads a whole UTF-8 text file (parameter, keyframe and project files). A
// system error is returned alone, as the system's message, for the caller to
// put in context; a file that is not valid UTF-8 or larger than
// kTextFileLimit fails with "cannot read {path}" and the reason as cause.
app::Result<std::string> read_text_file(const std::filesystem::path& path);
// The same with another size limit, for files that embed whole images.
app::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace ostrel::io
