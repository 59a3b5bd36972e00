#include "ostrel/app/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "codecs.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/termination.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/app/startup.hpp"

namespace ostrel::io {

namespace {

std::string lower_extension(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return ext.empty() ? std::string() : text::ascii_lower(ext.substr(1));  // without the full stop
}

std::string format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Bmp: return "BMP";
    }
    return "?";
}

std::string cannot_store_rgba(ImageFormat format) {
    return fmt::format("the {} format cannot store RGBA images with their alpha channel", format_name(format));
}

std::string unknown_format_cause(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() <= 1) return "the file name has no extension that names an image format";
    return fmt::format("the extension \"{}\" names no supported image format", ext.substr(1));
}

// A name for a temporary file beside `target` that no other writer uses and
// that says whose it is: ".{name}.tmp-{pid}-{count}-{random}".
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string stem = target.filename().string();
    if (stem.size() > 200) stem.resize(200);  // stay within the system's name length
    const std::string name = fmt::format(".{}.tmp-{}-{}-{:x}", stem, static_cast<long>(::getpid()),
                                         counter.fetch_add(1), random() & 0xffffffffu);
    return target.parent_path() / name;
}

// Temporary files being written, so that a signal that ends the program
// (SIGINT, SIGHUP, SIGTERM) can remove them before the process ends. The
// handler only reads slots that are marked ready and calls nothing but
// unlink, which is safe in a signal handler.
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 ready
    char path[PATH_MAX];
};
TempSlot temp_slots[64];

void remove_temporaries() {
    for (auto& slot : temp_slots)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
}

void install_signal_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] { termination::on_ending_signals(remove_temporaries); });
}

// Holds a temporary file's name in the signal handler's list while it lives.
class TempRegistration {
public:
    explicit TempRegistration(const std::filesystem::path& path) {
        install_signal_cleanup();
        const std::string& text = path.native();
        if (text.size() >= PATH_MAX) return;  // too long to note: removed on failures only
        for (auto& candidate : temp_slots) {
            int expected = 0;
            if (!candidate.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
            std::memcpy(candidate.path, text.c_str(), text.size() + 1);
            candidate.state.store(2, std::memory_order_release);
            slot_ = &candidate;
            return;
        }
    }
    ~TempRegistration() {
        if (slot_) slot_->state.store(0, std::memory_order_release);
    }
    TempRegistration(const TempRegistration&) = delete;
    TempRegistration& operator=(const TempRegistration&) = delete;

private:
    TempSlot* slot_ = nullptr;
};

// Where a write to `target` goes: a symbolic link is followed to the file it
// names (which need not exist yet). Nothing when a link is one of the
// system's descriptor links (/dev/stdout is /proc/self/fd/1), which name an
// open file rather than a path: such a target is written through as it is.
std::expected<std::optional<std::filesystem::path>, int> follow_links(const std::filesystem::path& target) {
    std::filesystem::path path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
        const std::string& text = path.native();
        if (text.starts_with("/proc/") || text.starts_with("/dev/fd/")) return std::nullopt;
    }
    return std::unexpected(ELOOP);
}

// Writes through `fd`, which the caller opened; closes it in any case.
app::Result<void> write_through(int fd, const std::function<std::expected<void, std::string>(std::FILE*)>& write,
                                bool sync) {
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(app::Error::from_errno(code));
    }
    const auto fail = [&](app::Error error) -> app::Result<void> {
        std::fclose(file);
        return std::unexpected(std::move(error));
    };
    if (auto written = write(file); !written) return fail(app::Error(std::move(written).error()));
    if (std::fflush(file) != 0 || std::ferror(file)) return fail(app::Error::from_errno(errno ? errno : EIO));
    // The data reaches the disk before the name points at it.
    if (sync && ::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != EROFS)
        return fail(app::Error::from_errno(errno));
    if (std::fclose(file) != 0) return std::unexpected(app::Error::from_errno(errno));
    return {};
}

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;        // no overlong forms
            else if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            else if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else
            return false;
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

// Reads all of `fd` and closes it; fails with EFBIG past `limit` bytes and
// with ENOMEM when the bytes cannot be held.
std::expected<FillVector<std::uint8_t>, int> read_all(int fd, std::uint64_t limit) {
    // A regular file is read straight into one block of its size. A file that
    // turns out longer, or one without a size (a pipe, a device), goes on into
    // further blocks, each as large as all before it, joined once the end is
    // seen: nothing is copied while the bytes come in, and an endless stream
    // stops one byte past the limit having held no more than that. Every block
    // has its pages touched on the pool first, as the kernel would otherwise
    // fault them in one by one as it copies. Only the bytes read are ever
    // looked at, so nothing is zeroed.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const auto fail = [](int code) -> std::expected<FillVector<std::uint8_t>, int> { return std::unexpected(code); };
    try {
        std::vector<FillVector<std::uint8_t>> full;  // blocks read to their end, in order
        std::uint64_t in_full = 0;
        FillVector<std::uint8_t> block;
        std::size_t used = 0;  // bytes read into `block`
        const auto take_block = [&](std::uint64_t size) {
            if (!memory::fits(size)) return false;
            if (used > 0) {
                full.push_back(std::move(block));
                in_full += used;
            }
            block = buffer::touched<std::uint8_t>(static_cast<std::size_t>(size));
            used = 0;
            return true;
        };
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(EFBIG);
            // One more byte sees the end at once.
            if (!take_block(static_cast<std::uint64_t>(info.st_size) + 1)) return fail(ENOMEM);
        }
        while (true) {
            if (used == block.size()) {
                const std::uint64_t held = in_full + used;
                if (held > limit) return fail(EFBIG);
                // One byte past the limit at most, which tells a longer file.
                const std::uint64_t size = std::min(std::max<std::uint64_t>(held, 1 << 16), limit + 1 - held);
                if (!take_block(size)) return fail(ENOMEM);
            }
            const ssize_t n = ::read(fd, block.data() + used, block.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        const std::uint64_t total = in_full + used;
        if (total > limit) return std::unexpected(EFBIG);
        if (full.empty()) {
            block.resize(used);
            return block;
        }
        if (!memory::fits(total)) return std::unexpected(ENOMEM);
        FillVector<std::uint8_t> bytes = buffer::touched<std::uint8_t>(static_cast<std::size_t>(total));
        std::uint8_t* out = bytes.data();
        for (const auto& b : full) out = std::copy(b.begin(), b.end(), out);
        std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(used), out);
        return bytes;
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    } catch (const std::length_error&) {
        return fail(ENOMEM);
    }
}

// The error of a whole-file read: the two limits in words, anything else as
// the system's message.
app::Error read_failure(int code, std::uint64_t limit) {
    if (code == EFBIG) return app::Error(fmt::format("the file is larger than {} MiB", limit >> 20));
    if (code == ENOMEM) return app::Error("not enough memory to read the file");
    return app::Error::from_errno(code);
}

}  // namespace

std::optional<ImageFormat> format_of(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext == "png" || ext == "apng") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "webp") return ImageFormat::WebP;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

bool can_write(ImageFormat format) { return format != ImageFormat::Jpeg; }

std::optional<ImageSize> image_size(ImageFormat format, std::span<const std::uint8_t> bytes) {
    switch (format) {
    case ImageFormat::Png: return detail::png_header_size(bytes);
    case ImageFormat::Jpeg: return detail::jpeg_size(bytes);
    case ImageFormat::Gif: return detail::gif_size(bytes);
    case ImageFormat::WebP: return detail::webp_size(bytes);
    case ImageFormat::Tiff: return detail::tiff_size(bytes);
    case ImageFormat::Bmp: return detail::bmp_size(bytes);
    }
    return std::nullopt;
}

std::expected<Texture, std::string> decode(ImageFormat format, std::span<const std::uint8_t> bytes) {
    // Several formats can state a width or height of 0, and some decoders
    // would hand back an image without pixels (BMP) or fail with a word of
    // their own: every user of an image needs at least one pixel, so a zero
    // size is refused here, for every format alike, from the header where it
    // can be read and otherwise from the decoded image.
    const auto empty = [](std::uint64_t width, std::uint64_t height) {
        return std::unexpected(fmt::format("the image of {} × {} pixels is empty", width, height));
    };
    if (const auto size = image_size(format, bytes); size && (size->width == 0 || size->height == 0))
        return empty(size->width, size->height);
    std::expected<Texture, std::string> image = std::unexpected(std::string("unknown image format"));
    switch (format) {
    case ImageFormat::Png: image = detail::decode_png(bytes); break;
    case ImageFormat::Jpeg: image = detail::decode_jpeg(bytes); break;
    case ImageFormat::Gif: image = detail::decode_gif(bytes); break;
    case ImageFormat::WebP: image = detail::decode_webp(bytes); break;
    case ImageFormat::Tiff: image = detail::decode_tiff(bytes); break;
    case ImageFormat::Bmp: image = detail::decode_bmp(bytes); break;
    }
    if (image && (image->width == 0 || image->height == 0)) return empty(image->width, image->height);
    return image;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(ImageFormat format, RgbaView image) {
    switch (format) {
    case ImageFormat::Png: return detail::encode_png(image);
    case ImageFormat::Gif: return detail::encode_gif(image);
    case ImageFormat::WebP: return detail::encode_webp(image);
    case ImageFormat::Tiff: return detail::encode_tiff(image);
    case ImageFormat::Bmp: return detail::encode_bmp(image);
    case ImageFormat::Jpeg: break;
    }
    return std::unexpected(cannot_store_rgba(format));
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(RgbaView image, const PngSettings& settings) {
    return detail::encode_png(image, settings);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rows(std::size_t width, std::size_t height,
                                                                      const RgbaRows& rows, const PngSettings& settings) {
    return detail::encode_png_rows(width, height, rows, settings);
}

app::Result<Texture> load_rgba(const std::filesystem::path& path) {
    const auto outer = [&] { return "cannot read image " + path.string(); };
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes).error().context(outer()));
    return decode_file(path, *bytes);
}

app::Result<Texture> decode_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto outer = [&] { return "cannot read image " + path.string(); };
    const auto format = format_of(path);
    if (!format) return std::unexpected(app::Error(unknown_format_cause(path)).context(outer()));
    return app::with_context(decode(*format, bytes), outer);
}

namespace {

// The file's bytes for an image to be saved at `path`.
app::Result<std::vector<std::uint8_t>> encode_for(const std::filesystem::path& path, RgbaView image) {
    const auto format = format_of(path);
    if (!format) return std::unexpected(app::Error(unknown_format_cause(path)).context("cannot write " + path.string()));
    auto bytes = encode(*format, image);
    if (!bytes) return std::unexpected(app::Error(std::move(bytes).error()).context("cannot write " + path.string()));
    return std::move(*bytes);
}

app::Result<void> write_encoded(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const auto parent = path.parent_path(); !parent.empty())
        if (auto made = create_folders(parent); !made) return made;
    return app::with_context(write_file_atomic(path, bytes), [&] { return "cannot write " + path.string(); });
}

}  // namespace

app::Result<void> save_rgba(const std::filesystem::path& path, RgbaView image) {
    // Nothing is touched before the format is known to be writable and the
    // pixels are encoded.
    auto bytes = encode_for(path, image);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return write_encoded(path, *bytes);
}

app::Result<void> save_png_rows(const std::filesystem::path& path, std::size_t width, std::size_t height,
                                const RgbaRows& rows) {
    const auto format = format_of(path);
    if (format != ImageFormat::Png) {
        const std::string cause = format ? fmt::format("only PNG images are written row by row, not {}", format_name(*format))
                                         : unknown_format_cause(path);
        return std::unexpected(app::Error(cause).context("cannot write " + path.string()));
    }
    auto bytes = detail::encode_png_rows(width, height, rows, PngSettings{});
    if (!bytes) return std::unexpected(app::Error(std::move(bytes).error()).context("cannot write " + path.string()));
    return write_encoded(path, *bytes);
}

struct ImageWriter::Pending {
    std::filesystem::path path;
    std::future<app::Result<std::vector<std::uint8_t>>> bytes;
};

ImageWriter::ImageWriter() = default;

ImageWriter::~ImageWriter() {
    for (auto& p : pending_)
        if (p->bytes.valid()) p->bytes.wait();
}

void ImageWriter::add(const std::filesystem::path& path, RgbaView image) {
    auto p = std::make_unique<Pending>();
    p->path = path;
    auto encode = [path, image]() -> app::Result<std::vector<std::uint8_t>> {
        try {
            return encode_for(path, image);
        } catch (const std::bad_alloc&) {
            return std::unexpected(app::Error("out of memory").context("cannot write " + path.string()));
        }
    };
    if (!startup::threads_are_scarce()) {
        try {
            p->bytes = std::async(std::launch::async, encode);
        } catch (const std::system_error&) {
        }
    }
    // No thread to be had: encoded when written.
    if (!p->bytes.valid()) p->bytes = std::async(std::launch::deferred, encode);
    pending_.push_back(std::move(p));
}

app::Result<void> ImageWriter::write() {
    const auto pending = std::move(pending_);
    pending_.clear();
    for (auto& p : pending) {
        auto bytes = p->bytes.get();
        if (!bytes) return std::unexpected(std::move(bytes).error());
        if (auto ok = write_encoded(p->path, *bytes); !ok) return ok;
    }
    return {};
}

namespace {

app::Result<Texture> decode_png_file(FillVector<std::uint8_t> bytes, std::filesystem::path path) {
    app::Result<Texture> out = std::unexpected(app::Error("out of memory"));
    try {
        auto image = decode(ImageFormat::Png, bytes);
        bytes = {};
        if (image) out = std::move(*image);
        else out = std::unexpected(app::Error(std::move(image).error()));
    } catch (const std::bad_alloc&) {
    }
    if (!out) out = std::unexpected(std::move(out).error().context("cannot read image " + path.string()));
    return out;
}

}  // namespace

app::Result<PendingImage> load_rgba_later(const std::filesystem::path& path) {
    const auto outer = [&] { return "cannot read image " + path.string(); };
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes).error().context(outer()));
    const auto format = format_of(path);
    if (!format) return std::unexpected(app::Error(unknown_format_cause(path)).context(outer()));
    const auto size = *format == ImageFormat::Png ? detail::png_size(*bytes) : std::nullopt;
    // Eight bytes a pixel is the most a PNG image stores, so an image of at
    // most kDecodeLimit / 8 pixels passes the decode limit whatever it holds.
    if (size && std::uint64_t{size->first} * size->second <= kDecodeLimit / 8 && !startup::threads_are_scarce()) {
        PendingImage pending{size->first, size->second, {}};
        try {
            pending.image = std::async(std::launch::async, decode_png_file, std::move(*bytes), path);
            return pending;
        } catch (const std::system_error&) {
            // No thread to be had: decoded below, as any other image.
            bytes = read_file(path);
            if (!bytes) return std::unexpected(std::move(bytes).error().context(outer()));
        }
    }
    auto image = app::with_context(decode(*format, *bytes), outer);
    if (!image) return std::unexpected(std::move(image).error());
    PendingImage pending{image->width, image->height, {}};
    std::promise<app::Result<Texture>> ready;
    ready.set_value(std::move(*image));
    pending.image = ready.get_future();
    return pending;
}

app::Result<void> check_image_output(const std::filesystem::path& path) {
    const auto cannot_write = [&](std::string cause) {
        return std::unexpected(app::Error(std::move(cause)).context("cannot write " + path.string()));
    };
    const auto format = format_of(path);
    if (!format) return cannot_write(unknown_format_cause(path));
    if (!can_write(*format)) return cannot_write(cannot_store_rgba(*format));
    // The folder must take a new file; a folder that a save would create
    // must have, as its nearest existing ancestor, a folder that takes one.
    const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (::access(parent.c_str(), W_OK | X_OK) == 0) return {};
        return std::unexpected(app::Error::from_errno(errno).context("cannot write " + path.string()));
    }
    std::filesystem::path existing = parent;
    while (::stat(existing.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
           existing.has_relative_path() && existing != ".")
        existing = existing.parent_path().empty() ? std::filesystem::path(".") : existing.parent_path();
    int code = 0;
    if (::stat(existing.c_str(), &info) != 0) code = errno;
    else if (!S_ISDIR(info.st_mode)) code = ENOTDIR;
    else if (::access(existing.c_str(), W_OK | X_OK) != 0) code = errno;
    if (code == 0) return {};
    return std::unexpected(app::Error::from_errno(code).context("cannot create " + parent.string()));
}

app::Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return {};
    // A link to a folder that does not exist stops the creation with "File
    // exists", which hides the cause: name the link that points nowhere.
    for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
        std::error_code link_ec;
        if (std::filesystem::is_symlink(part, link_ec) && !std::filesystem::exists(part, link_ec)) {
            const std::filesystem::path target = std::filesystem::read_symlink(part, link_ec);
            return std::unexpected(app::Error(
                fmt::format("cannot create {}: {} is a link to {}, which does not exist", folder.string(),
                            part.string(), target.string())));
        }
        if (part == part.parent_path()) break;
    }
    return std::unexpected(app::Error::from_error_code(ec).context("cannot create " + folder.string()));
}

app::Result<void> write_file_atomic(const std::filesystem::path& target,
                                    const std::function<std::expected<void, std::string>(std::FILE*)>& write) {
    auto followed = follow_links(target);
    if (!followed) return std::unexpected(app::Error::from_errno(followed.error()));
    const std::filesystem::path& destination = followed->value_or(target);

    struct stat info {};
    const bool exists = ::stat(destination.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return std::unexpected(app::Error::from_errno(EISDIR));
    if (!followed->has_value() || (exists && !S_ISREG(info.st_mode))) {
        // A FIFO, a device or an open descriptor (/dev/stdout) is written to
        // as it is: renaming a file over it would replace the special file
        // instead of feeding it.
        const int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::unexpected(app::Error::from_errno(errno));
        return write_through(fd, write, false);
    }

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(destination);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return std::unexpected(app::Error::from_errno(errno));
    }
    if (fd < 0) return std::unexpected(app::Error::from_errno(EEXIST));
    const TempRegistration registration(temp);
    // A replaced file keeps its permission bits, set before any data is in.
    if (exists && ::fchmod(fd, info.st_mode & 07777) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(app::Error::from_errno(code));
    }
    if (auto written = write_through(fd, write, true); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(app::Error::from_errno(code));
    }
    return {};
}

app::Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return write_file_atomic(target, [bytes](std::FILE* file) -> std::expected<void, std::string> {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            return std::unexpected(app::Error::from_errno(errno ? errno : EIO).message);
        return {};
    });
}

app::Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view text) {
    return write_file_atomic(
        target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

app::Result<std::string> read_text_file(const std::filesystem::path& path) {
    return read_text_file(path, kTextFileLimit);
}

app::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit) {
    const auto content_error = [&](std::string cause) {
        return std::unexpected(app::Error(std::move(cause)).context("cannot read " + path.string()));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(app::Error::from_errno(errno));
    auto bytes = read_all(fd, limit);
    // Past the limit or beyond memory is a property of the content, which
    // names the file; a system error is returned alone.
    if (!bytes && (bytes.error() == EFBIG || bytes.error() == ENOMEM))
        return content_error(read_failure(bytes.error(), limit).message);
    if (!bytes) return std::unexpected(app::Error::from_errno(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!valid_utf8(text)) return content_error("stream did not contain valid UTF-8");
    return text;
}

std::optional<std::string> not_a_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return app::Error::from_errno(errno).message;
    if (!S_ISREG(info.st_mode)) return std::string(kNotARegularFile);
    return std::nullopt;
}

app::Result<FillVector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(app::Error::from_errno(errno));
    auto bytes = read_all(fd, kImageFileLimit);
    if (!bytes) return std::unexpected(read_failure(bytes.error(), kImageFileLimit));
    return std::move(*bytes);
}

}  // namespace ostrel::io
