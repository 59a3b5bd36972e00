// Image files: every format reads into RGBA, the writable ones keep RGBA
// exactly, failures name the file, and a failed write leaves nothing behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <png.h>
#include <tiffio.h>
#include <gif_lib.h>
#include <webp/encode.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cctype>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <thread>

#include "ostrel/app/io.hpp"
#include "ostrel_test/jpeg.hpp"

// Largest single allocation through operator new while tracking is on. The
// replacements pair malloc with free throughout, which the compiler cannot
// see across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Switched on just around the call being measured, so that allocations of the test itself are not
// counted. Both variables are atomic because operator new may run on any thread, and they are
// constant-initialised, so allocations made during start-up can already read them.
std::atomic<bool> g_tracking{false};
// Holds the biggest single request, not a sum. A test sets it to 0 before it turns tracking on and
// reads it after turning tracking off.
std::atomic<std::size_t> g_largest{0};
}  // namespace

// Replaces the global operator for the whole test program, so vectors and strings made by the
// image code are measured. Memory that a C library takes straight from malloc does not pass
// through here and is not counted.
void* operator new(std::size_t size) {
    if (g_tracking.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load();
        // A maximum kept without a lock. When the exchange fails, seen is reloaded with the
        // current value and the comparison is made again: with size 300 and seen 100, another
        // thread storing 500 makes the exchange fail, seen becomes 500 and the loop ends with 500
        // kept.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would look like a failure here, so a request for nothing
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array allocations go through the single-object form and are therefore measured too.
void* operator new[](std::size_t size) { return ::operator new(size); }
// All four delete forms must end in free, because the memory came from malloc. The compiler may
// pick the sized forms, whose size argument is not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ostrel::io {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives a test an empty folder of its own and deletes it with everything in it when the object
// goes out of scope, also when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter keeps
        // folders within one process apart, including those made on different threads.
        path_ = fs::temp_directory_path() /
                ("ostrel_io_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // Process ids are reused, so a folder left by a run that ended without its destructors
        // could have this name; its old files would upset the checks on names().
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which in a destructor would end
        // the program.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, to check that no temporary file was left.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Looks at the top level only: a subfolder counts as one name and its content is not
        // listed.
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // The order of a directory iterator is unspecified, so the names are sorted to be
        // comparable with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

// Replaces what the file held. The folder has to exist already, since an output stream creates
// none, and a failed write is not reported.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A small image with every kind of pixel: opaque colours, partial alpha and
// fully transparent pixels that still carry colour.
Texture sample_image(std::size_t width = 7, std::size_t height = 5) {
    // A pixel's value depends on its x and y alone, not on the image's size, so an image can be
    // rebuilt from its width and height for comparison; the concurrent writers' test relies on
    // this.
    Bytes data(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = data.data() + (y * width + x) * 4;
            // The cast keeps the low eight bits, so larger coordinates wrap: x = 6, y = 4 gives
            // 222 + 44 = 266, stored as 10.
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
            p[1] = static_cast<std::uint8_t>(255 - x * 23);
            p[2] = static_cast<std::uint8_t>(y * 50 + 3);
            // Alpha runs through 0, 128 and 255 along the diagonals. Pixel (0, 0) has alpha 0 but
            // the colour (0, 255, 3), which an encoder that clears hidden colours would lose.
            p[3] = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255);
        }
    return Texture::create(width, height, std::move(data));
}

std::string message_chain(const app::Error& e) { return e.report(); }

// ------------------------------------------------------------- formats

TEST(ImageFormat, ChosenByExtensionIgnoringCase) {
    struct Case {
        const char* name;
        std::optional<ImageFormat> format;
    };
    // Only the extension of the last path component counts, so "dir.png/a" has no format, and
    // neither has "a.png.txt". A name such as ".png" is all stem to std::filesystem and has no
    // extension either.
    for (const auto& c : {Case{"a.png", ImageFormat::Png}, Case{"a.PNG", ImageFormat::Png},
                          Case{"a.apng", ImageFormat::Png}, Case{"a.jpg", ImageFormat::Jpeg},
                          Case{"a.JPEG", ImageFormat::Jpeg}, Case{"a.jfif", ImageFormat::Jpeg},
                          Case{"a.gif", ImageFormat::Gif}, Case{"a.webp", ImageFormat::WebP},
                          Case{"a.tif", ImageFormat::Tiff}, Case{"a.Tiff", ImageFormat::Tiff},
                          Case{"a.bmp", ImageFormat::Bmp}, Case{"dir.png/a", std::nullopt},
                          Case{"a", std::nullopt}, Case{"a.tga", std::nullopt}, Case{".png", std::nullopt},
                          Case{"a.png.txt", std::nullopt}}) {
        EXPECT_EQ(format_of(c.name), c.format) << c.name;
    }
    // A format may be readable without being writable; JPEG is the case here, and saving to such a
    // name is refused in the SaveFailure tests.
    EXPECT_FALSE(can_write(ImageFormat::Jpeg));
    EXPECT_TRUE(can_write(ImageFormat::Png));
}

// ------------------------------------------------------------- round trips

class ExactRoundTrip : public ::testing::TestWithParam<const char*> {};

// save_png takes the format from the path's extension in spite of its name, so one body serves all
// the formats. The final listing shows that the finished file stands alone, with no temporary file
// next to it.
TEST_P(ExactRoundTrip, KeepsEveryByteIncludingColourUnderAlphaZero) {
    TempDir dir;
    const Texture image = sample_image();
    const fs::path path = dir / (std::string("image.") + GetParam());
    ASSERT_TRUE(save_png(path, image)) << GetParam();
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    EXPECT_EQ(loaded->width, image.width);
    EXPECT_EQ(loaded->height, image.height);
    EXPECT_EQ(loaded->data, image.data) << GetParam();
    EXPECT_EQ(dir.names(), std::vector<std::string>{path.filename().string()});
}

// GIF is left to tests of its own because it cannot keep partial alpha, and JPEG is absent because
// it is not writable. The upper-case entries check that writing ignores case as reading does.
INSTANTIATE_TEST_SUITE_P(Formats, ExactRoundTrip,
                         ::testing::Values("png", "PNG", "apng", "tif", "TIFF", "webp", "bmp", "BMP"));

TEST(ExactRoundTrip, FullyTransparentImage) {
    // A BMP reader may take an all-zero alpha channel for "no alpha"; ours keeps it.
    TempDir dir;
    Texture image = sample_image(3, 2);
    // Starts at the first alpha byte and steps a pixel at a time, so the colours stay in place
    // under alpha 0 and must come back unchanged.
    for (std::size_t i = 3; i < image.data.size(); i += 4) image.data[i] = 0;
    for (const char* ext : {"png", "tif", "webp", "bmp"}) {
        const fs::path path = dir / (std::string("clear.") + ext);
        ASSERT_TRUE(save_png(path, image));
        const auto loaded = load_rgba(path);
        ASSERT_TRUE(loaded) << ext;
        EXPECT_EQ(loaded->data, image.data) << ext;
    }
}

TEST(GifRoundTrip, ExactWithFewColoursAndTransparency) {
    TempDir dir;
    // 24 pixels can have no more than 24 colours, well within a GIF palette of 256 entries, so the
    // encoder has no reason to merge any of them.
    Texture image = sample_image(6, 4);
    for (std::size_t i = 0; i < image.data.size(); i += 4) {
        // Opaque pixels keep their colour; transparent ones become (0, 0, 0, 0).
        if (image.data[i + 3] == 128) image.data[i + 3] = 255;
    }
    const fs::path path = dir / "image.gif";
    ASSERT_TRUE(save_png(path, image));
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    ASSERT_EQ(loaded->width, 6u);
    ASSERT_EQ(loaded->height, 4u);
    for (std::size_t i = 0; i < image.data.size(); i += 4) {
        // Opaque pixels are compared with all four bytes. For the others only the alpha is
        // checked, as their colour is not kept by the format.
        if (image.data[i + 3] == 255) {
            EXPECT_EQ(std::memcmp(&loaded->data[i], &image.data[i], 4), 0) << i / 4;
        } else {
            EXPECT_EQ(loaded->data[i + 3], 0) << i / 4;
        }
    }
}

TEST(GifRoundTrip, ManyColoursAreReducedToAPalette) {
    TempDir dir;
    const std::size_t w = 64, h = 64;
    Bytes data(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &data[(y * w + x) * 4];
            // Red follows x and green follows y in steps of 4, so all 4096 pixels differ in colour
            // and no palette of 256 can hold them. The largest value is 63 × 4 = 252, so nothing
            // wraps.
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>((x + y) * 2);
            p[3] = 255;
        }
    const Texture image = Texture::create(w, h, data);
    const fs::path path = dir / "many.gif";
    ASSERT_TRUE(save_png(path, image));
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded);
    int worst = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        EXPECT_EQ(loaded->data[i + 3], 255);
        // Keeps the largest error of any single channel over the whole image, not an average, so
        // one badly matched pixel is enough to fail the bound below.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(loaded->data[i + c] - data[i + c]));
    }
    EXPECT_LT(worst, 48);
}

// ------------------------------------------------------------- readers of other programs' files

struct PngBytes {
    Bytes bytes;
    static void write(png_structp png, png_bytep data, png_size_t n) {
        // libpng hands back the pointer given to png_set_write_fn, here the vector under
        // construction, and calls this as often as it has bytes to deliver.
        auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
        out->insert(out->end(), data, data + n);
    }
    // libpng expects a flush function beside the write function; bytes in memory need no flushing.
    static void flush(png_structp) {}
};

// A PNG written by libpng's classic writer with the given layout.
Bytes make_png(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type, const Bytes& rows_data) {
    // Takes the rows packed one after another, in the layout libpng writes: samples of 16 bits
    // with the high byte first, and smaller samples packed into bytes. The height must not be 0,
    // because the row length is found by dividing by it.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Has to come before png_write_info, which already sends the signature and the header through
    // the write function.
    png_set_write_fn(png, &out, PngBytes::write, PngBytes::flush);
    png_set_IHDR(png, info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Derived from the data instead of the colour type: a 2 × 2 image of 16-bit grey brings 8
    // bytes, so each row has 4.
    const std::size_t row_bytes = rows_data.size() / height;
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows_data.data() + y * row_bytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ReadPng, SixteenBitGreyBecomesEqualRgbWithOpaqueAlpha) {
    TempDir dir;
    // Big-endian 16-bit samples: 0, 257 × 128, 65535, 1000.
    const std::uint16_t values[] = {0, 32896, 65535, 1000};
    Bytes rows;
    for (std::uint16_t v : values) {
        // PNG stores 16-bit samples with the high byte first, whatever the machine's own order is.
        rows.push_back(static_cast<std::uint8_t>(v >> 8));
        rows.push_back(static_cast<std::uint8_t>(v));
    }
    write_bytes(dir / "grey16.png", make_png(2, 2, 16, PNG_COLOR_TYPE_GRAY, rows));
    const auto loaded = load_rgba(dir / "grey16.png");
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    // The values are scaled with rounding, not cut to their high byte: 1000 / 257 is about 3.89
    // and becomes 4, where 1000 >> 8 would give 3. 32896 is exactly 128 × 257.
    const std::uint8_t expected[] = {0, 128, 255, 4};
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* p = &loaded->data[static_cast<std::size_t>(i) * 4];
        EXPECT_EQ(p[0], expected[i]) << i;
        EXPECT_EQ(p[1], p[0]);
        EXPECT_EQ(p[2], p[0]);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(ReadPng, PaletteAndGreyAlphaLayouts) {
    TempDir dir;
    // Grey with alpha, 8-bit.
    write_bytes(dir / "ga.png", make_png(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {10, 0, 200, 255}));
    const auto ga = load_rgba(dir / "ga.png");
    ASSERT_TRUE(ga);
    // The grey value is copied into all three colours, and it is kept under alpha 0 as well: the
    // first pixel stays 10, not black.
    EXPECT_EQ(ga->data, (Bytes{10, 10, 10, 0, 200, 200, 200, 255}));
    // RGB, 8-bit: alpha becomes 255.
    write_bytes(dir / "rgb.png", make_png(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}));
    const auto rgb = load_rgba(dir / "rgb.png");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->data, (Bytes{1, 2, 3, 255}));
    // 1-bit grey: 0 and 1 become 0 and 255.
    write_bytes(dir / "bits.png", make_png(8, 1, 1, PNG_COLOR_TYPE_GRAY, {0b10100000}));
    const auto bits = load_rgba(dir / "bits.png");
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->width, 8u);
    // The highest bit of the byte is the leftmost pixel, so pixels 0, 1 and 2 are 1, 0 and 1. The
    // indices 0, 4 and 8 are their red bytes.
    EXPECT_EQ(bits->data[0], 255);
    EXPECT_EQ(bits->data[4], 0);
    EXPECT_EQ(bits->data[8], 255);
}

// The checksum a PNG chunk carries, worked out one bit at a time. Inverting at both ends also lets
// an earlier result be passed in as crc to continue over more data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // The inner subtraction gives all ones when the lowest bit is set and 0 when it is not, so
        // the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends a complete chunk: length, type, body and checksum. A correct checksum matters because a
// reader would otherwise reject the chunk for that reason and the size check under test would not
// be reached.
void put_chunk(Bytes& out, const char* type, const Bytes& body) {
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // The length counts the body alone, 13 for an IHDR, while the checksum below covers the type
    // and the body together.
    be32(static_cast<std::uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(crc32(typed.data(), typed.size()));
}

TEST(ReadPng, HugeHeaderIsRefusedWithoutAllocatingThePixels) {
    TempDir dir;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 20000 × 20000, 8-bit RGBA: 1.6 GB of samples.
    put_chunk(png, "IHDR", {0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0});
    put_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(png, "IEND", {});
    write_bytes(dir / "huge.png", png);

    // The order matters: reset, switch on, load, switch off. The assertions come after the switch
    // is off because their messages allocate too.
    g_largest = 0;
    g_tracking = true;
    const auto loaded = load_rgba(dir / "huge.png");
    g_tracking = false;
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "cannot read image " + (dir / "huge.png").string());
    ASSERT_EQ(loaded.error().causes.size(), 1u);
    EXPECT_NE(loaded.error().causes[0].find("decode limit"), std::string::npos) << loaded.error().causes[0];
    // A bound of 1 MiB, against 1.6 GB for the image: the refusal has to come from the header
    // before a pixel buffer is requested through operator new.
    EXPECT_LT(g_largest.load(), std::size_t{1} << 20);
}

TEST(ReadBmp, HugeHeaderIsRefused) {
    TempDir dir;
    Texture small = sample_image(2, 2);
    ASSERT_TRUE(save_png(dir / "small.bmp", small));
    Bytes bmp = read_bytes(dir / "small.bmp");
    // Width and height fields of the info header: 20000 × 20000.
    for (int field : {18, 22}) {
        // Low byte first: 0x20 and 0x4e make 0x4e20, which is 20000. The two upper bytes of each
        // field are already 0, since the file was written for a 2 × 2 image.
        bmp[static_cast<std::size_t>(field)] = 0x20;
        bmp[static_cast<std::size_t>(field) + 1] = 0x4e;
    }
    write_bytes(dir / "huge.bmp", bmp);
    const auto loaded = load_rgba(dir / "huge.bmp");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().report().find("decode limit"), std::string::npos) << loaded.error().report();
}

// Small files whose headers promise images of more than the decode limit in
// RGBA, though their stored samples fit in it: refused from the header,
// before any pixel buffer is made.
Bytes one_bit_png(std::uint32_t side) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto b = [](std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); };
    // Width and height are written high byte first, as PNG stores them. The claimed side can be
    // anything, since the data chunk holds no rows at all.
    put_chunk(png, "IHDR", {b(side, 24), b(side, 16), b(side, 8), b(side, 0), b(side, 24), b(side, 16), b(side, 8),
                            b(side, 0), 1, 0, 0, 0, 0});
    put_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(png, "IEND", {});
    return png;
}

// A little-endian TIFF of one 1-bit CCITT G4 strip of four bytes.
Bytes g4_tiff(std::uint32_t width, std::uint32_t height) {
    Bytes out = {'I', 'I', 42, 0, 12, 0, 0, 0, 0x00, 0x10, 0x01, 0x00};  // header, IFD at 12, strip at 8
    const auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    // Each entry is tag, type and value, in ascending order of tag as TIFF asks. The rows per
    // strip never go below 1, even for a height of 0, so that the image size remains the one odd
    // field in the file.
    const std::uint32_t entries[][3] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 1}, {259, 3, 4}, {262, 3, 0},
        {273, 4, 8},     {277, 3, 1},      {278, 4, std::max(height, 1u)}, {279, 4, 4},
    };
    put16(std::size(entries));
    for (const auto& [tag, type, value] : entries) {
        put16(tag);
        put16(type);
        put32(1);
        // The value field is four bytes wide. A 16-bit value (type 3) takes the first two and is
        // padded with zeros, while a 32-bit value (type 4) fills it.
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    }
    // An offset of 0 says that no further directory follows.
    put32(0);
    return out;
}
Bytes g4_tiff(std::uint32_t side) { return g4_tiff(side, side); }

// An 8 × 8 greyscale JPEG whose frame header then claims width × height.
Bytes grey_jpeg(std::uint16_t width, std::uint16_t height) {
    Bytes out = ostrel_test::jpeg_bytes(
        8, 8, [](int x, int, std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(30 * x); }, 75, {}, 1);
    // Looks for the first baseline frame header and overwrites its size. After the two marker
    // bytes come two of length and one of precision, so the height is at 5 and the width at 7,
    // both high byte first. The loop's bound keeps i + 8 inside the data, and without a match the
    // file stays as it was encoded.
    for (std::size_t i = 0; i + 9 < out.size(); ++i) {
        if (out[i] != 0xff || out[i + 1] != 0xc0) continue;  // start of frame
        out[i + 5] = static_cast<std::uint8_t>(height >> 8);
        out[i + 6] = static_cast<std::uint8_t>(height);
        out[i + 7] = static_cast<std::uint8_t>(width >> 8);
        out[i + 8] = static_cast<std::uint8_t>(width);
        break;
    }
    return out;
}

TEST(DecodeLimit, CountsTheRgbaOutputNotTheStoredSamples) {
    TempDir dir;
    const std::pair<std::string, Bytes> cases[] = {
        {"one_bit.png", one_bit_png(40000)},       // 200 MB of bits, 6.4 GB of RGBA
        {"g4.tif", g4_tiff(30000)},                // 112 MB of bits, 3.6 GB of RGBA
        {"grey.jpg", grey_jpeg(16384, 32767)},     // just under 512 MiB of grey, 2 GiB of RGBA
    };
    // Each file is under 1000 bytes and is measured by itself: the refusal must name the decode
    // limit, and no single request to operator new may reach 1 MiB.
    for (const auto& [name, bytes] : cases) {
        EXPECT_LT(bytes.size(), 1000u) << name;
        write_bytes(dir / name, bytes);
        g_largest = 0;
        g_tracking = true;
        const auto loaded = load_rgba(dir / name);
        g_tracking = false;
        ASSERT_FALSE(loaded) << name;
        EXPECT_NE(loaded.error().report().find("decode limit"), std::string::npos) << loaded.error().report();
        EXPECT_LT(g_largest.load(), std::size_t{1} << 20) << name;
    }
    // The same files at a size within the limit still read.
    write_bytes(dir / "small.tif", g4_tiff(64));
    write_bytes(dir / "small.png", one_bit_png(64));
    for (const char* name : {"small.tif", "small.png"}) {
        const auto loaded = load_rgba(dir / name);
        // The small files carry hardly any image data, so a decoder may still reject them. What is
        // ruled out is a refusal for the size: 64 × 64 pixels are only 16 KiB of RGBA.
        if (loaded) EXPECT_EQ(loaded->width, 64u) << name;
        else EXPECT_EQ(loaded.error().report().find("decode limit"), std::string::npos) << loaded.error().report();
    }
}

// A PNG header of the given size over an empty deflate stream.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    // Unlike one_bit_png, this takes the width and height separately, so that one of them can be 0
    // while the other is not, and it claims four 8-bit samples a pixel.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto b = [](std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); };
    put_chunk(png, "IHDR", {b(width, 24), b(width, 16), b(width, 8), b(width, 0), b(height, 24), b(height, 16),
                            b(height, 8), b(height, 0), 8, 6, 0, 0, 0});
    put_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(png, "IEND", {});
    return png;
}

// Little-endian fields of a file written by our own encoders, rewritten.
void put_le16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // Overwrites two bytes in place, low byte first, and drops all higher bits of the value. Both
    // at and at + 1 must lie inside the vector.
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

Bytes encoded(ImageFormat format, const Texture& image) {
    auto bytes = encode(format, RgbaView{image.data.data(), image.width, image.height});
    // A function that returns a value cannot use ASSERT, so a failure is noted here and an empty
    // vector is handed back.
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return bytes ? *bytes : Bytes{};
}

// A 2 × 2 BMP whose header states width × height.
Bytes bmp_of_size(std::int32_t width, std::int32_t height) {
    Bytes bmp = encoded(ImageFormat::Bmp, sample_image(2, 2));
    // The four bytes of each field are written low byte first: a height of 80000, 0x00013880, is
    // stored as 80 38 01 00. Only the header changes; the rows remain those of the 2 × 2 image.
    for (int i = 0; i < 4; ++i) {
        bmp[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
        bmp[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return bmp;
}

// A 1 × 1 GIF whose logical screen and image both state width × height.
Bytes gif_of_size(std::uint16_t width, std::uint16_t height) {
    Bytes gif = encoded(ImageFormat::Gif, sample_image(1, 1));
    // The screen size and the image size have to change together: a reader that takes an empty
    // screen's size from the image would otherwise still find a 1 × 1 picture.
    put_le16(gif, 6, width);
    put_le16(gif, 8, height);
    const Bytes descriptor = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0};
    // The search starts behind the 13 bytes of signature and screen description, where the palette
    // and blocks begin. In the descriptor found, the separator and the position take five bytes,
    // so the width is at 5 and the height at 7.
    const auto at = std::search(gif.begin() + 13, gif.end(), descriptor.begin(), descriptor.end());
    EXPECT_NE(at, gif.end());
    if (at != gif.end()) {
        put_le16(gif, static_cast<std::size_t>(at - gif.begin()) + 5, width);
        put_le16(gif, static_cast<std::size_t>(at - gif.begin()) + 7, height);
    }
    return gif;
}

// A lossy 16 × 16 WebP whose frame header states width × height.
Bytes lossy_webp_of_size(std::uint16_t width, std::uint16_t height) {
    Bytes rgb(16 * 16 * 3, 90);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 90.0f, &out);
    // The encoder's buffer belongs to libwebp, so its content is copied and the buffer goes back
    // through WebPFree, not free or delete.
    Bytes webp(out, out + size);
    WebPFree(out);
    // The key frame's start code, then 14-bit width and height.
    const Bytes start = {0x9d, 0x01, 0x2a};
    const auto at = std::search(webp.begin(), webp.end(), start.begin(), start.end());
    EXPECT_NE(at, webp.end());
    if (at != webp.end()) {
        // The width follows the three bytes of the start code and the height follows the width.
        // Values have to stay below 16384, because the two upper bits of each field are not part
        // of the size.
        put_le16(webp, static_cast<std::size_t>(at - webp.begin()) + 3, width);
        put_le16(webp, static_cast<std::size_t>(at - webp.begin()) + 5, height);
    }
    return webp;
}

// A zero width or height is refused by every format, from files whose
// headers say so: an image without pixels is never handed on. Where the
// header can be read, the common check names the size; JPEG, TIFF and WebP
// headers stating 0 are already refused by their libraries while the header
// is read, in their own words.
TEST(ZeroSize, EveryFormatRefusesAnImageWithoutPixels) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* cause;  // the expected cause, or nullptr for the library's own
    };
    // The names need their proper extensions, since both load_rgba and the format_of call below
    // choose the reader from them.
    const std::vector<Case> cases = {
        {"w0.png", png_header(0, 5), "the image of 0 × 5 pixels is empty"},
        {"h0.png", png_header(5, 0), "the image of 5 × 0 pixels is empty"},
        // A height of 0 means "given later" (DNL), which libjpeg does not
        // read; a width of 0 is invalid.
        {"w0.jpg", grey_jpeg(0, 8), "Empty JPEG image (DNL not supported)"},
        {"h0.jpg", grey_jpeg(8, 0), "Empty JPEG image (DNL not supported)"},
        // stb would decode these into images without pixels.
        {"w0.bmp", bmp_of_size(0, 2), "the image of 0 × 2 pixels is empty"},
        {"h0.bmp", bmp_of_size(2, 0), "the image of 2 × 0 pixels is empty"},
        {"both0.bmp", bmp_of_size(0, 0), "the image of 0 × 0 pixels is empty"},
        // An empty screen takes the image's extent, which is empty too.
        {"w0.gif", gif_of_size(0, 1), "the image of 0 × 1 pixels is empty"},
        {"h0.gif", gif_of_size(1, 0), "the image of 1 × 0 pixels is empty"},
        {"w0.tif", g4_tiff(0, 8), nullptr},
        {"h0.tif", g4_tiff(8, 0), nullptr},
        // The lossless and extended forms store the size minus one and cannot
        // state 0; the lossy key frame's 14-bit fields can.
        {"w0.webp", lossy_webp_of_size(0, 16), "invalid WebP data"},
        {"h0.webp", lossy_webp_of_size(16, 0), "invalid WebP data"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const fs::path path = dir / c.name;
        write_bytes(path, c.bytes);
        const auto loaded = load_rgba(path);
        // The message may read loaded's width and height because it is evaluated only when the
        // assertion fails, that is when there is an image.
        ASSERT_FALSE(loaded) << c.name << " decoded as " << loaded->width << " × " << loaded->height;
        EXPECT_EQ(loaded.error().message, "cannot read image " + path.string());
        ASSERT_EQ(loaded.error().causes.size(), 1u) << c.name;
        if (c.cause) EXPECT_EQ(loaded.error().causes[0], c.cause) << c.name;
        else EXPECT_FALSE(loaded.error().causes[0].empty()) << c.name;
        // The same through decode, and through the split loader.
        const auto decoded = decode(*format_of(path), c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        // decode gives a plain text with no file name. load_rgba puts the path in its message and
        // this text in its single cause, so the two must match exactly.
        EXPECT_EQ(decoded.error(), loaded.error().causes[0]) << c.name;
        auto later = load_rgba_later(path);
        // The split loader may refuse at once or only when the pixels are asked for, depending on
        // whether the header yields a size. Either way the report must be the one load_rgba gives.
        if (later) {
            auto pixels = later->image.get();
            ASSERT_FALSE(pixels) << c.name;
            EXPECT_EQ(pixels.error().report(), loaded.error().report()) << c.name;
        } else {
            EXPECT_EQ(later.error().report(), loaded.error().report()) << c.name;
        }
    }
}

// The header's size, for every format, without decoding: small real files,
// files whose headers claim far more than they hold, and damaged headers.
TEST(ImageSize, ReadFromTheHeaderAlone) {
    TempDir dir;
    const Texture image = sample_image(40, 30);
    struct Case {
        const char* name;
        ImageFormat format;
        Bytes bytes;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
    };
    // With one component a pixel has a single byte, so only p[0] may be written.
    const auto grey = [](int x, int y, std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(x + y); };
    std::vector<Case> cases = {
        {"png", ImageFormat::Png, encoded(ImageFormat::Png, image), std::pair{40, 30}},
        {"gif", ImageFormat::Gif, encoded(ImageFormat::Gif, image), std::pair{40, 30}},
        {"webp", ImageFormat::WebP, encoded(ImageFormat::WebP, image), std::pair{40, 30}},
        {"tiff", ImageFormat::Tiff, encoded(ImageFormat::Tiff, image), std::pair{40, 30}},
        {"bmp", ImageFormat::Bmp, encoded(ImageFormat::Bmp, image), std::pair{40, 30}},
        {"jpeg", ImageFormat::Jpeg, ostrel_test::jpeg_bytes(40, 30, grey, 90, {}, 1), std::pair{40, 30}},
        // Headers far beyond the decode limit, in files of a few bytes.
        {"huge png", ImageFormat::Png, png_header(1000000, 800000), std::pair{1000000, 800000}},
        {"huge jpeg", ImageFormat::Jpeg, grey_jpeg(60000, 50000), std::pair{60000, 50000}},
        {"huge tiff", ImageFormat::Tiff, g4_tiff(300000, 200000), std::pair{300000, 200000}},
        {"huge bmp", ImageFormat::Bmp, bmp_of_size(90000, 80000), std::pair{90000, 80000}},
        {"huge gif", ImageFormat::Gif, gif_of_size(65535, 65000), std::pair{65535, 65000}},
        {"huge webp", ImageFormat::WebP, lossy_webp_of_size(16000, 15000), std::pair{16000, 15000}},
    };
    for (const ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP, ImageFormat::Tiff, ImageFormat::Bmp}) {
        // Every format also gets an empty file and 64 bytes of 0xff. Neither has a readable
        // header, and both must yield no size instead of a made-up one.
        cases.push_back({"empty", format, {}, std::nullopt});
        cases.push_back({"noise", format, Bytes(64, 0xff), std::nullopt});
    }
    for (const Case& c : cases) {
        const auto size = image_size(c.format, c.bytes);
        // The two sides must agree on whether there is a size at all; after that, a missing size
        // means that both are missing and there is nothing more to compare.
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name << " " << static_cast<int>(c.format);
        if (!size) continue;
        EXPECT_EQ(size->width, c.size->first) << c.name;
        EXPECT_EQ(size->height, c.size->second) << c.name;
    }
}

// A JPEG written by libjpeg, with an EXIF block that says "rotate 90°".
Bytes make_jpeg(int width, int height, const std::function<void(int, int, std::uint8_t*)>& colour, bool exif) {
    // "Exif\0\0", little-endian TIFF header, one IFD entry: Orientation (0x0112) = 6.
    static const std::uint8_t block[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                         1,   0,   0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // Without EXIF an empty span is passed, so the same function also makes the plain files of the
    // other JPEG tests.
    return ostrel_test::jpeg_bytes(width, height, colour, 95,
                                   exif ? std::span<const std::uint8_t>(block) : std::span<const std::uint8_t>());
}

TEST(ReadJpeg, ExifOrientationIsNotApplied) {
    TempDir dir;
    // 32 × 16: left half red, right half blue.
    const auto colour = [](int x, int, std::uint8_t* p) {
        p[0] = x < 16 ? 255 : 0;
        p[1] = 0;
        p[2] = x < 16 ? 0 : 255;
    };
    write_bytes(dir / "photo.jpg", make_jpeg(32, 16, colour, true));
    const auto loaded = load_rgba(dir / "photo.jpg");
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    // Applying the stored rotation would swap the sides and give 16 × 32, so the size alone
    // already shows that it was left out.
    EXPECT_EQ(loaded->width, 32u);
    EXPECT_EQ(loaded->height, 16u);
    // Both samples lie well away from the edge at x = 16, where JPEG's blocks and reduced colour
    // resolution blend red and blue. The wide bounds allow for lossy coding.
    const std::uint8_t* left = loaded->pixel(4, 8);
    const std::uint8_t* right = loaded->pixel(27, 8);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_EQ(left[3], 255);
}

TEST(ReadJpeg, UpperCaseAndOtherExtensions) {
    TempDir dir;
    const auto grey = [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 8 + y); };
    // One set of bytes is used under three names, so a difference between them could come only
    // from the extension.
    const Bytes jpeg = make_jpeg(8, 8, grey, false);
    for (const char* name : {"a.JPG", "b.jpeg", "c.jfif"}) {
        write_bytes(dir / name, jpeg);
        const auto loaded = load_rgba(dir / name);
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(loaded->width, 8u);
    }
}

TEST(ReadWebp, LossyFileWithoutAlpha) {
    TempDir dir;
    Bytes rgb(16 * 16 * 3, 0);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200;
    std::uint8_t* out = nullptr;
    // The stride is 16 × 3 = 48 bytes. A result of 0 means that the encoder failed and that there
    // is no output to copy, which the assertion checks before out is used.
    const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 90.0f, &out);
    ASSERT_GT(size, 0u);
    write_bytes(dir / "lossy.webp", Bytes(out, out + size));
    WebPFree(out);
    const auto loaded = load_rgba(dir / "lossy.webp");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 16u);
    EXPECT_NEAR(loaded->pixel(8, 8)[0], 200, 8);
    EXPECT_EQ(loaded->pixel(8, 8)[3], 255);
}

// TIFF layouts that other programs write.
struct TiffCase {
    const char* name;
    // Receives a file already open for writing and has to set the fields before it writes samples.
    // The test closes the file, not this function.
    std::function<void(TIFF*)> write;  // writes a 2 × 2 image
    Bytes expected;                     // RGBA
};

// Named by its own name: the record's raw bytes hold pointers and would
// differ from build to build.
void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }

// Sets what the 2 × 2 layouts have in common. TIFFSetField takes variable arguments and reads them
// by the tag's type, so the values passed must have the type it expects.
void tiff_fields(TIFF* tif, std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric,
                 std::uint16_t planar = PLANARCONFIG_CONTIG, std::uint16_t format = SAMPLEFORMAT_UINT) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
}

template <class T>
void tiff_rows(TIFF* tif, const std::vector<T>& samples, std::uint16_t plane = 0) {
    // Half of the samples belong to each of the two rows. For bilevel data an element is a packed
    // byte, so two elements make two rows of one byte.
    const std::size_t per_row = samples.size() / 2;
    for (std::uint32_t y = 0; y < 2; ++y) {
        // Each row is copied because TIFFWriteScanline takes a buffer it is allowed to change,
        // while samples is const.
        std::vector<T> row(samples.begin() + static_cast<std::ptrdiff_t>(y * per_row),
                           samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * per_row));
        TIFFWriteScanline(tif, row.data(), y, plane);
    }
}

class ReadTiff : public ::testing::TestWithParam<TiffCase> {};

TEST_P(ReadTiff, ConvertsToRgba) {
    TempDir dir;
    const fs::path path = dir / "image.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    GetParam().write(tif);
    // Closing writes the directory that describes the image, so it has to happen before the file
    // is read.
    TIFFClose(tif);
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    EXPECT_EQ(loaded->width, 2u);
    EXPECT_EQ(loaded->height, 2u);
    EXPECT_EQ(loaded->data, GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadTiff,
    ::testing::Values(
        TiffCase{"grey16 with unassociated alpha",
                 [](TIFF* t) {
                     // Two samples a pixel, grey and then alpha. Both are scaled down by 257 with
                     // rounding, so 32896 becomes 128, the alpha 257 becomes 1 and the grey 1000
                     // becomes 4.
                     tiff_fields(t, 2, 16, PHOTOMETRIC_MINISBLACK);
                     const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
                     TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
                     tiff_rows<std::uint16_t>(t, {0, 65535, 32896, 0, 65535, 257, 1000, 65535});
                 },
                 {0, 0, 0, 255, 128, 128, 128, 0, 255, 255, 255, 1, 4, 4, 4, 255}},
        TiffCase{"min-is-white bilevel",
                 [](TIFF* t) {
                     // In this layout a set bit is black. The first row has its first pixel set
                     // and the second row its second, so black runs down the diagonal and the
                     // other two pixels are white.
                     tiff_fields(t, 1, 1, PHOTOMETRIC_MINISWHITE);
                     tiff_rows<std::uint8_t>(t, {0b10000000, 0b01000000});
                 },
                 {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        TiffCase{"separate planes RGB",
                 [](TIFF* t) {
                     // The planes hold all the reds, then all the greens, then all the blues. The
                     // reader has to interleave them: pixel 0 is 1, 5, 9, with an alpha of 255
                     // added.
                     tiff_fields(t, 3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
                     tiff_rows<std::uint8_t>(t, {1, 2, 3, 4}, 0);
                     tiff_rows<std::uint8_t>(t, {5, 6, 7, 8}, 1);
                     tiff_rows<std::uint8_t>(t, {9, 10, 11, 12}, 2);
                 },
                 {1, 5, 9, 255, 2, 6, 10, 255, 3, 7, 11, 255, 4, 8, 12, 255}},
        TiffCase{"float grey",
                 [](TIFF* t) {
                     tiff_fields(t, 1, 32, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP);
                     // Floats map 0 to 1 onto 0 to 255 with rounding, so 0.5 gives 128, and what
                     // lies above 1 is held at 255, as the 2.0 shows.
                     tiff_rows<float>(t, {0.0f, 1.0f, 0.5f, 2.0f});
                 },
                 {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        TiffCase{"palette",
                 [](TIFF* t) {
                     tiff_fields(t, 1, 8, PHOTOMETRIC_PALETTE);
                     // A palette for 8-bit indices needs 256 entries in each colour, although only
                     // four are used. Its entries are 16 bits wide, so 65535 becomes 255 and 32896
                     // becomes 128.
                     std::vector<std::uint16_t> r(256, 0), g(256, 0), b(256, 0);
                     r[1] = 65535;
                     g[2] = 65535;
                     b[3] = 32896;
                     TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
                     tiff_rows<std::uint8_t>(t, {0, 1, 2, 3});
                 },
                 {0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 255}},
        TiffCase{"tiled RGBA",
                 [](TIFF* t) {
                     tiff_fields(t, 4, 8, PHOTOMETRIC_RGB);
                     // The alpha is declared as already multiplied into the colours, yet the
                     // expected bytes equal the stored ones: the reader passes them on without
                     // dividing by alpha.
                     const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
                     TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
                     TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
                     TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
                     std::vector<std::uint8_t> tile(16 * 16 * 4, 0);
                     const std::uint8_t pixels[4][4] = {{1, 2, 3, 0}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 255}};
                     // The image covers the top left 2 × 2 pixels of a tile 16 wide. Pixel i = 2
                     // is the first of the second row and lands at (1 × 16 + 0) × 4 = byte 64; the
                     // rest of the tile is padding that must not appear.
                     for (int i = 0; i < 4; ++i)
                         std::memcpy(&tile[static_cast<std::size_t>(((i / 2) * 16 + i % 2) * 4)], pixels[i], 4);
                     TIFFWriteTile(t, tile.data(), 0, 0, 0, 0);
                 },
                 {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}}),
    [](const auto& info) {
        // GoogleTest allows letters, digits and underscores in a parameter's name, so the spaces
        // and hyphens of the readable names are replaced.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(ReadGif, FirstImageOnTheScreenWithTransparencyAndInterlace) {
    TempDir dir;
    const fs::path path = dir / "frame.gif";
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    // Extension blocks belong to the newer GIF version, so it has to be chosen before the screen
    // description is written along with the signature.
    EGifSetGifVersion(gif, true);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(gif, 4, 6, 2, 0, map);
    const GifByteType control[4] = {0x01, 0, 0, 0};  // index 0 is transparent
    // The transparency block applies to the image that follows it, so it must be written before
    // that image's description.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    // A 2 × 4 image at (1, 1), interlaced: rows are stored in the order 0, 2, 1, 3.
    EGifPutImageDesc(gif, 1, 1, 2, 4, true, nullptr);
    GifPixelType rows[4][2] = {{1, 2}, {3, 0}, {2, 1}, {0, 3}};
    // giflib writes lines in the order they are given, so the caller has to follow the interlace
    // passes. With four rows these reach row 0, then row 2, then the odd rows 1 and 3. rows itself
    // is indexed by the position on the picture.
    for (int stored : {0, 2, 1, 3}) EGifPutLine(gif, rows[stored], 2);
    // A second image that must be ignored.
    EGifPutImageDesc(gif, 0, 0, 4, 6, false, nullptr);
    // The second image covers the whole screen in index 3, blue. Were it drawn, pixel (0, 0),
    // expected to be clear, would be opaque blue.
    std::vector<GifPixelType> full(24, 3);
    for (int y = 0; y < 6; ++y) EGifPutLine(gif, full.data() + y * 4, 4);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);

    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    ASSERT_EQ(loaded->width, 4u);
    ASSERT_EQ(loaded->height, 6u);
    const auto at = [&](std::size_t x, std::size_t y) { return Bytes(loaded->pixel(x, y), loaded->pixel(x, y) + 4); };
    EXPECT_EQ(at(0, 0), (Bytes{0, 0, 0, 0}));      // outside the image
    EXPECT_EQ(at(1, 1), (Bytes{255, 0, 0, 255}));  // row 0
    EXPECT_EQ(at(2, 1), (Bytes{0, 255, 0, 255}));
    EXPECT_EQ(at(1, 2), (Bytes{0, 0, 255, 255}));  // row 1
    EXPECT_EQ(at(2, 2)[3], 0);                     // transparent index
    EXPECT_EQ(at(1, 3), (Bytes{0, 255, 0, 255}));  // row 2
    EXPECT_EQ(at(2, 4), (Bytes{0, 0, 255, 255}));  // row 3
    EXPECT_EQ(at(3, 5)[3], 0);
}

TEST(ReadBmp, TwentyFourBitFileFromAnotherWriter) {
    TempDir dir;
    // 2 × 2, BITMAPINFOHEADER, 24 bits, rows from the bottom, padded to 4 bytes.
    Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Bottom row: blue, green. Top row: red, white.
    const Bytes bottom = {255, 0, 0, 0, 255, 0, 0, 0};
    const Bytes top = {0, 0, 255, 255, 255, 255, 0, 0};
    // The bottom row is inserted first, as the file stores it. Pixels are blue, green, red in the
    // file, and two bytes of padding bring the 6 bytes of a row to 8; the expected result starts
    // with the top row in RGBA order.
    bmp.insert(bmp.end(), bottom.begin(), bottom.end());
    bmp.insert(bmp.end(), top.begin(), top.end());
    write_bytes(dir / "old.bmp", bmp);
    const auto loaded = load_rgba(dir / "old.bmp");
    ASSERT_TRUE(loaded) << message_chain(loaded.error());
    EXPECT_EQ(loaded->data, (Bytes{255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}));
}

// ------------------------------------------------------------- failures

TEST(LoadFailure, NamesTheFile) {
    TempDir dir;
    ASSERT_TRUE(save_png(dir / "real.png", sample_image()));
    // The content is a valid PNG each time and only the name differs. Since the format comes from
    // the extension, no extension, an unknown one and a wrong one must all fail, the last within
    // the JPEG reader.
    fs::copy_file(dir / "real.png", dir / "mask");
    fs::copy_file(dir / "real.png", dir / "mask.xyz");
    fs::copy_file(dir / "real.png", dir / "png_named.jpg");
    for (const char* name : {"mask", "mask.xyz", "png_named.jpg", "missing.png"}) {
        const auto loaded = load_rgba(dir / name);
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().message, "cannot read image " + (dir / name).string());
        ASSERT_EQ(loaded.error().causes.size(), 1u) << name;
        EXPECT_FALSE(loaded.error().causes[0].empty());
    }
    // For a file that cannot be opened, the cause is the system's own error text.
    EXPECT_EQ(load_rgba(dir / "missing.png").error().causes[0], "No such file or directory");
    fs::create_directory(dir / "dir.png");
    EXPECT_FALSE(load_rgba(dir / "dir.png"));
}

// Damaged files of every format fail with a message, never a crash.
TEST(LoadFailure, DamagedFilesOfEveryFormat) {
    TempDir dir;
    const Texture image = sample_image(40, 30);
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* ext : {"png", "gif", "webp", "tif", "bmp"}) {
        ASSERT_TRUE(save_png(dir / (std::string("good.") + ext), image));
        files.emplace_back(ext, read_bytes(dir / (std::string("good.") + ext)));
    }
    const auto grey = [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x + y); };
    files.emplace_back("jpg", make_jpeg(40, 30, grey, false));
    for (const auto& [ext, bytes] : files) {
        // In order: an empty file, the first half, the first 12 bytes, and 64 bytes that match no
        // format.
        const std::vector<Bytes> damaged = {
            {},
            Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)),
            Bytes(bytes.begin(), bytes.begin() + 12),
            Bytes(64, 0xff),
        };
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            const fs::path path = dir / ("bad" + std::to_string(i) + "." + ext);
            write_bytes(path, damaged[i]);
            const auto loaded = load_rgba(path);
            if (loaded) {
                // A truncated file may still decode (with filler); it keeps its size.
                EXPECT_EQ(loaded->data.size(), loaded->width * loaded->height * 4) << path;
            } else {
                EXPECT_EQ(loaded.error().message, "cannot read image " + path.string());
            }
        }
    }
}

// A JPEG cut short is refused as truncated, where the decoder would fill
// the rest of the picture in grey; one that only carries stray bytes
// between its segments (a warning too) decodes as the clean file does.
TEST(LoadFailure, TruncatedJpeg) {
    TempDir dir;
    const auto colour = [](int x, int y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(x * 3);
        p[1] = static_cast<std::uint8_t>(y * 5);
        p[2] = static_cast<std::uint8_t>((x * y) % 251);
    };
    const Bytes whole = make_jpeg(64, 48, colour, false);
    write_bytes(dir / "whole.jpg", whole);
    const auto clean = load_rgba(dir / "whole.jpg");
    ASSERT_TRUE(clean);
    // The first cut falls inside the file, the second takes away just the two bytes of the end
    // marker. Even the latter, with all of its picture data present, has to be refused.
    for (const std::size_t keep : {whole.size() * 2 / 5, whole.size() - 2}) {
        write_bytes(dir / "cut.jpg", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        const auto cut = load_rgba(dir / "cut.jpg");
        ASSERT_FALSE(cut) << keep;
        EXPECT_EQ(cut.error().message, "cannot read image " + (dir / "cut.jpg").string()) << keep;
        EXPECT_EQ(cut.error().causes, std::vector<std::string>{"the JPEG file is truncated"}) << keep;
    }
    // Stray bytes before the end marker: libjpeg warns and skips them.
    Bytes stray(whole.begin(), whole.end() - 2);
    // Two stray bytes are put in front of a restored end marker, so the file is complete but makes
    // libjpeg warn. This keeps a reader from treating every warning as truncation.
    stray.insert(stray.end(), {0x12, 0x34, 0xff, 0xd9});
    write_bytes(dir / "stray.jpg", stray);
    const auto read = load_rgba(dir / "stray.jpg");
    ASSERT_TRUE(read) << read.error().report();
    EXPECT_EQ(read->data, clean->data);
}

// Every compression setting keeps the pixels; the files differ only in
// their compressed bytes. The image has flat runs, gradients, noise and
// colour under alpha 0, and is wide enough to span several zlib windows.
TEST(PngSettings, EverySettingKeepsThePixels) {
    Bytes data(301 * 97 * 4);
    // A fixed seed and a simple generator give the same noise on every run, so a failure can be
    // repeated.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        // The image has three vertical bands: constant bytes below column 100, a gradient up to
        // 199 and noise from 200 on. Dividing i by 4 turns the byte index into a pixel index.
        const std::size_t x = (i / 4) % 301;
        data[i] = x < 100 ? 7 : x < 200 ? static_cast<std::uint8_t>(x + i % 4) : static_cast<std::uint8_t>(noise >> 24);
    }
    // Clears the alpha of every 13th pixel and leaves its colour, so hidden colour is present in
    // each of the bands.
    for (std::size_t i = 3; i < data.size(); i += 4 * 13) data[i] = 0;
    const Texture image = Texture::create(301, 97, std::move(data));
    const RgbaView view{image.data.data(), image.width, image.height};
    // Five levels, four strategies and five filter choices make 100 combinations, each encoded and
    // decoded in memory.
    for (const int level : {0, 1, 3, 6, 9})
        for (const PngStrategy strategy :
             {PngStrategy::Default, PngStrategy::Filtered, PngStrategy::Rle, PngStrategy::HuffmanOnly})
            for (const PngFilters filters :
                 {PngFilters::None, PngFilters::Sub, PngFilters::Up, PngFilters::Paeth, PngFilters::All}) {
                const auto bytes = encode_png(view, PngSettings{level, strategy, filters});
                ASSERT_TRUE(bytes) << level;
                const auto back = decode(ImageFormat::Png, *bytes);
                ASSERT_TRUE(back) << back.error();
                EXPECT_EQ(back->data, image.data) << level << " " << static_cast<int>(strategy) << " "
                                                  << static_cast<int>(filters);
            }
    // What save_png writes is the default setting's output.
    TempDir dir;
    ASSERT_TRUE(save_png(dir / "a.png", image));
    EXPECT_EQ(read_bytes(dir / "a.png"), *encode_png(view, PngSettings{}));
}

// An image given row by row is written with the bytes of the whole image;
// each row is asked for once, from the top. Only PNG names are accepted.
TEST(PngRows, SameFileAsTheWholeImage) {
    const Texture image = sample_image(37, 23);
    TempDir dir;
    std::vector<std::size_t> asked;
    // Notes the row number asked for and returns a pointer into the image, which outlives all the
    // calls, so no row has to be copied.
    const RgbaRows rows = [&](std::size_t y) {
        asked.push_back(y);
        return image.data.data() + y * image.width * 4;
    };
    ASSERT_TRUE(save_png_rows(dir / "sub" / "rows.png", image.width, image.height, rows));
    ASSERT_TRUE(save_png(dir / "whole.png", image));
    EXPECT_EQ(read_bytes(dir / "sub" / "rows.png"), read_bytes(dir / "whole.png"));
    std::vector<std::size_t> in_order(image.height);
    for (std::size_t y = 0; y < image.height; ++y) in_order[y] = y;
    // Has to be compared before the encoder calls below, since they use the same callback and add
    // more row numbers to the list.
    EXPECT_EQ(asked, in_order);
    for (const PngFilters filters : {PngFilters::None, PngFilters::Paeth, PngFilters::All})
        EXPECT_EQ(encode_png_rows(image.width, image.height, rows, PngSettings{6, PngStrategy::Default, filters}),
                  encode_png({image.data.data(), image.width, image.height}, PngSettings{6, PngStrategy::Default, filters}));

    for (const char* name : {"rows.tif", "rows.jpg", "rows"}) {
        const auto refused = save_png_rows(dir / name, image.width, image.height, rows);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().message, "cannot write " + (dir / name).string());
        EXPECT_FALSE(fs::exists(dir / name));
    }
    // A width of 0 is refused when writing too, even though the name is a valid PNG name.
    EXPECT_FALSE(save_png_rows(dir / "empty.png", 0, 5, rows));
}

// Images are written in the order added; the first that cannot be written
// stops the rest, the ones before it stay written.
TEST(ImageWriter, WritesInOrderAndStopsAtTheFirstFailure) {
    TempDir dir;
    // The images are declared outside the blocks, so they outlive each writer that is given them.
    const Texture a = sample_image(9, 4);
    const Texture b = sample_image(3, 8);
    {
        ImageWriter writer;
        writer.add(dir / "sub" / "a.png", a);
        writer.add(dir / "b.tif", b);
        EXPECT_FALSE(fs::exists(dir / "b.tif"));  // nothing before write()
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(load_rgba(dir / "sub" / "a.png")->data, a.data);
        EXPECT_EQ(load_rgba(dir / "b.tif")->data, b.data);
        // A second call succeeds because the images written by the first are no longer queued.
        EXPECT_TRUE(writer.write());  // nothing left to write
    }
    {
        ImageWriter writer;
        writer.add(dir / "first.png", a);
        writer.add(dir / "second.jpg", b);  // JPEG cannot be written
        writer.add(dir / "third.png", b);
        // The images on both sides of the unwritable one could be written. The first therefore
        // exists and the third does not, which shows both the order and the stop.
        const auto written = writer.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "cannot write " + (dir / "second.jpg").string());
        EXPECT_TRUE(fs::exists(dir / "first.png"));
        EXPECT_FALSE(fs::exists(dir / "second.jpg"));
        EXPECT_FALSE(fs::exists(dir / "third.png"));
    }
    {
        // Dropped unwritten: nothing appears.
        ImageWriter writer;
        // write() is not called before the block ends, so this also checks that the destructor
        // does not write what is still queued.
        writer.add(dir / "never.png", a);
    }
    EXPECT_FALSE(fs::exists(dir / "never.png"));
}

// The size is there at once, the pixels and any error of decoding them come
// later and are those of load_rgba; other formats and files that cannot be
// read behave as load_rgba does.
TEST(LoadLater, SameImageAndErrorsAsLoadRgba) {
    TempDir dir;
    const Texture image = sample_image(40, 30);
    for (const char* name : {"u.png", "u.bmp", "u.tif"}) {
        ASSERT_TRUE(save_png(dir / name, image));
        // The size can be used before the pixels are there; get() then hands over the image or the
        // decoding error.
        auto pending = load_rgba_later(dir / name);
        ASSERT_TRUE(pending) << name;
        EXPECT_EQ(pending->width, 40u);
        EXPECT_EQ(pending->height, 30u);
        auto pixels = pending->image.get();
        ASSERT_TRUE(pixels) << name;
        EXPECT_EQ(pixels->data, image.data) << name;
    }
    // A good header on damaged pixel data: the error arrives with the image.
    Bytes bytes = read_bytes(dir / "u.png");
    bytes.resize(bytes.size() / 2);
    write_bytes(dir / "cut.png", bytes);
    auto cut = load_rgba_later(dir / "cut.png");
    const auto direct = load_rgba(dir / "cut.png");
    // Half a file may or may not be enough for the header to be accepted, so both outcomes are
    // allowed. In either, the result and the report must agree with those of the direct load.
    if (cut) {
        EXPECT_EQ(cut->width, 40u);
        auto pixels = cut->image.get();
        ASSERT_EQ(pixels.has_value(), direct.has_value());
        if (!pixels) {
            EXPECT_EQ(pixels.error().report(), direct.error().report());
        }
    } else {
        ASSERT_FALSE(direct);
        EXPECT_EQ(cut.error().report(), direct.error().report());
    }
    // Header damage, missing files and unknown extensions fail at once.
    write_bytes(dir / "bad.png", Bytes(64, 0xff));
    for (const char* name : {"bad.png", "missing.png", "u.xyz"}) {
        const auto later = load_rgba_later(dir / name);
        ASSERT_FALSE(later) << name;
        EXPECT_EQ(later.error().report(), load_rgba(dir / name).error().report()) << name;
    }
}

// A BMP whose rows stop early is refused instead of decoded with zeros: a
// small file claiming a tall image would otherwise cost the full decode.
TEST(LoadFailure, TruncatedBmpRows) {
    TempDir dir;
    ASSERT_TRUE(save_png(dir / "good.bmp", sample_image(7, 5)));
    const Bytes good = read_bytes(dir / "good.bmp");
    ASSERT_TRUE(load_rgba(dir / "good.bmp"));
    // A single missing byte of the last row is enough for a refusal.
    write_bytes(dir / "short.bmp", Bytes(good.begin(), good.end() - 1));
    Bytes tall = good;
    tall[22] = 0x00;  // height 5 → 0x00070005 rows
    tall[24] = 0x07;
    write_bytes(dir / "tall.bmp", tall);
    // Builds on the tall file, so an unknown compression value must not be a way around the length
    // check.
    tall[33] = 0xaa;  // an unknown compression value, which stb reads as plain rows
    write_bytes(dir / "odd.bmp", tall);
    for (const char* name : {"short.bmp", "tall.bmp", "odd.bmp"}) {
        const auto loaded = load_rgba(dir / name);
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().causes, std::vector<std::string>{"the BMP file is truncated"}) << name;
    }
}

TEST(SaveFailure, JpegIsRefusedAndTheExistingFileStays) {
    TempDir dir;
    const fs::path path = dir / "photo.jpg";
    // These bytes are no JPEG at all; they only serve to show afterwards that the refused save did
    // not touch the file.
    write_bytes(path, {1, 2, 3, 4, 5});
    const auto saved = save_png(path, sample_image());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "cannot write " + path.string());
    ASSERT_EQ(saved.error().causes.size(), 1u);
    EXPECT_NE(saved.error().causes[0].find("alpha"), std::string::npos);
    EXPECT_EQ(read_bytes(path), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"photo.jpg"});
}

TEST(SaveFailure, UnwritableNamesTouchNothing) {
    TempDir dir;
    // The names are refused for their format, which has to be checked before the missing folders
    // are created. The empty listing at the end proves that order.
    for (const char* name : {"new/deeper/photo.jpg", "new/deeper/noext", "new/deeper/image.tga"}) {
        const auto saved = save_png(dir / name, sample_image());
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.error().message, "cannot write " + (dir / name).string());
    }
    EXPECT_TRUE(dir.names().empty());  // not even the folders
}

TEST(SaveFailure, ParentThatIsAFile) {
    TempDir dir;
    write_bytes(dir / "file", {0});
    const auto saved = save_png(dir / "file" / "sub" / "out.png", sample_image());
    ASSERT_FALSE(saved);
    // The message says "create" and names the folder, not the image: the save fails while making
    // the folders, before it gets to writing the file.
    EXPECT_EQ(saved.error().message, "cannot create " + (dir / "file" / "sub").string());
    EXPECT_EQ(saved.error().causes.size(), 1u);
}

TEST(SaveFailure, TargetThatIsAFolderLeavesNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "taken.png");
    // The name is a good one and the image can be encoded, so the failure comes when the result is
    // to take the place of the folder. A temporary file made by then has to be removed again.
    const auto saved = save_png(dir / "taken.png", sample_image());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "cannot write " + (dir / "taken.png").string());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.png"});
}

TEST(SaveFailure, EncoderRefusalKeepsTheOldFile) {
    TempDir dir;
    const fs::path path = dir / "wide.webp";
    write_bytes(path, {9, 9, 9});
    // Beyond WebP's largest side.
    const Texture wide = Texture::create(20000, 1, Bytes(20000 * 4, 7));
    // The name and the folder are fine here, and the encoder itself objects: WebP allows at most
    // 16383 pixels a side. The old bytes must survive a failure this late.
    const auto saved = save_png(path, wide);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "cannot write " + path.string());
    EXPECT_EQ(read_bytes(path), (Bytes{9, 9, 9}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"wide.webp"});
}

TEST(Save, CreatesMissingFoldersAndReplacesFiles) {
    TempDir dir;
    const fs::path path = dir / "a" / "b" / "out.png";
    ASSERT_TRUE(save_png(path, sample_image()));
    EXPECT_TRUE(fs::is_regular_file(path));
    // Replacing with a smaller image leaves no trace of the larger one.
    ASSERT_TRUE(save_png(path, sample_image(1, 1)));
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 1u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a"});
    // Counts the entries of the innermost folder, since names() sees only the top level. One entry
    // means that neither save left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a" / "b"), fs::directory_iterator()), 1);
}

TEST(Save, RelativeNameWithoutFolder) {
    TempDir dir;
    // The current folder belongs to the whole process. It is put back before the first assertion,
    // because a failing ASSERT leaves the test at once and the temporary folder is about to be
    // deleted.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    const auto saved = save_png(fs::path("plain.bmp"), sample_image());
    fs::current_path(old);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(fs::exists(dir / "plain.bmp"));
}

TEST(AtomicWrite, FailedWriterLeavesTheTargetAsItWas) {
    TempDir dir;
    const fs::path path = dir / "params.json";
    ASSERT_TRUE(write_file_atomic(path, std::string_view("{\"old\": true}")));
    // The callback writes into a file that does not yet have the target's name. Returning an error
    // after half the text must discard that file, and the error's text comes back unchanged as the
    // message.
    const auto failed = write_file_atomic(path, [](std::FILE* file) -> std::expected<void, std::string> {
        std::fputs("{\"new\": tr", file);
        return std::unexpected(std::string("disk full"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full");
    const Bytes content = read_bytes(path);
    EXPECT_EQ(std::string(content.begin(), content.end()), "{\"old\": true}");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"params.json"});

    ASSERT_TRUE(write_file_atomic(path, std::string_view("{}")));
    const Bytes replaced = read_bytes(path);
    EXPECT_EQ(std::string(replaced.begin(), replaced.end()), "{}");
}

TEST(AtomicWrite, MissingFolderIsAnError) {
    TempDir dir;
    // Unlike save_png, which creates missing folders, this function expects the folder to exist.
    const auto written = write_file_atomic(dir / "missing" / "x.json", std::string_view("{}"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "No such file or directory");
}

TEST(AtomicWrite, ConcurrentWritersLeaveOneCompleteFile) {
    TempDir dir;
    const fs::path path = dir / "shared.png";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes its own width, 5 to 8, so the file that remains tells which
            // thread wrote last.
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(save_png(path, sample_image(5 + t, 5)));
        });
    for (auto& thread : threads) thread.join();
    const auto loaded = load_rgba(path);
    ASSERT_TRUE(loaded);
    // The expected image is rebuilt from the width that was loaded. Any of the four is accepted,
    // but a file mixed from two writers would not match.
    EXPECT_EQ(loaded->data, sample_image(loaded->width, 5).data);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shared.png"});
}


TEST(AtomicWrite, SymbolicLinksAreWrittenThrough) {
    TempDir dir;
    fs::create_directories(dir / "real");
    write_bytes(dir / "real" / "params.json", {'o', 'l', 'd'});
    // The three links cover a relative target, which is resolved from the link's own folder, a
    // link to another link, and a link whose target does not exist yet.
    fs::create_symlink("real/params.json", dir / "relative.json");
    fs::create_symlink(dir / "relative.json", dir / "chained.json");
    fs::create_symlink(dir / "real" / "absent.json", dir / "dangling.json");
    for (const char* link : {"relative.json", "chained.json"}) {
        // The link's own name is the content, so each pass writes something different and the
        // second cannot succeed on what the first left behind.
        ASSERT_TRUE(write_file_atomic(dir / link, std::string_view(link)));
        EXPECT_TRUE(fs::is_symlink(dir / link));
        const Bytes content = read_bytes(dir / "real" / "params.json");
        EXPECT_EQ(std::string(content.begin(), content.end()), link);
    }
    ASSERT_TRUE(write_file_atomic(dir / "dangling.json", std::string_view("new")));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "absent.json"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"chained.json", "dangling.json", "real", "relative.json"}));
    // A link to itself is an error, not a loop.
    fs::create_symlink("loop.json", dir / "loop.json");
    EXPECT_FALSE(write_file_atomic(dir / "loop.json", std::string_view("x")));
}

TEST(AtomicWrite, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
        const fs::path path = dir / "stats.json";
        write_bytes(path, {'{', '}'});
        fs::permissions(path, mode);
        ASSERT_TRUE(write_file_atomic(path, std::string_view("{\"a\": 1}")));
        // The new content must not arrive with the default permissions: a file that only its owner
        // may read would otherwise become readable to others when it is replaced.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, mode);
        fs::remove(path);
    }
}

TEST(AtomicWrite, FifosAndDevicesAreWrittenDirectly) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until somebody opens it for reading, so the reader needs a
    // thread of its own, started first. It reads until the writer closes its end.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const auto written = write_file_atomic(fifo, std::string_view("{\"through\": \"the pipe\"}"));
    // Comes before the assertions for two reasons: received may be read only once the thread is
    // done, and leaving the test with the thread still joinable would end the program.
    reader.join();
    ASSERT_TRUE(written) << written.error().report();
    EXPECT_EQ(received, "{\"through\": \"the pipe\"}");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe.json"});
    // A character device stays the device.
    ASSERT_TRUE(write_file_atomic("/dev/null", std::string_view("discarded")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A folder cannot be replaced.
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(write_file_atomic(dir / "folder", std::string_view("x")));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(AtomicWrite, TemporaryFilesAreNamedAndRemovedOnTermination) {
    TempDir dir;
    const fs::path path = dir / "out.json";
    // The temporary file sits beside the target under a recognisable name.
    std::string seen;
    ASSERT_TRUE(write_file_atomic(path, [&](std::FILE*) -> std::expected<void, std::string> {
        // The callback runs while the temporary file exists and before out.json does, so the
        // listing holds that one name. What follows the process id is not checked.
        for (const auto& name : dir.names()) seen += name;
        return {};
    }));
    EXPECT_TRUE(seen.starts_with(".out.json.tmp-" + std::to_string(::getpid()) + "-")) << seen;

    // Every signal that asks the program to end: Ctrl+C, a closed
    // terminal, kill.
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
        // The signal ends the process that receives it, so each one is raised in a child, while
        // the parent looks at how the child ended and at what it left in the folder.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)write_file_atomic(path, [&](std::FILE* file) -> std::expected<void, std::string> {
                std::fputs("half", file);
                // Flushing puts the half-written text on disk, so that the signal arrives while
                // there really is a partial file to remove.
                std::fflush(file);
                ::raise(signal_number);
                // Reached only if the signal did not end the child. It then leaves through _exit
                // with status 0, which fails the check on the signal, and without running
                // destructors that would delete the folder the parent still uses.
                return {};
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The process still ends by the signal, and leaves nothing behind.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        // out.json was written before the loop and has to survive each interrupted replacement;
        // the temporary file must be gone.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.json"}) << ::strsignal(signal_number);
        for (const std::string& name : dir.names())
            if (name != "out.json") fs::remove(dir / name);  // so that the next signal is judged alone
    }
}

// A path naming an endless stream (a link to /dev/zero given as an image)
// stops at the image file limit, or sooner when memory runs short, instead
// of growing until the system ends the process.
TEST(ReadFile, EndlessStreamStopsAtTheLimit) {
    TempDir dir;
    fs::create_symlink("/dev/zero", dir / "zero.png");
    const auto loaded = load_rgba(dir / "zero.png");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "cannot read image " + (dir / "zero.png").string());
    ASSERT_EQ(loaded.error().causes.size(), 1u);
    const std::string& cause = loaded.error().causes[0];
    // Which of the two causes appears depends on the memory the machine can give, so both are
    // accepted.
    EXPECT_TRUE(cause == "the file is larger than 1280 MiB" || cause == "not enough memory to read the file") << cause;
    // A regular file keeps its bytes, an empty one included.
    write_bytes(dir / "some.bin", Bytes{1, 2, 3});
    EXPECT_EQ(*read_file(dir / "some.bin"), (Bytes{1, 2, 3}));
    write_bytes(dir / "empty.bin", Bytes{});
    EXPECT_TRUE(read_file(dir / "empty.bin")->empty());
    // read_file returns the system's text as the message itself, without the path; load_rgba above
    // is what adds the name of the image.
    EXPECT_EQ(read_file(dir / "missing.bin").error().message, "No such file or directory");
}

TEST(ReadText, Utf8AndSizeRules) {
    TempDir dir;
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"{}", true},
        {"{\"note\": \"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xba\"}", true},
        {"", true},
        {"\xff{}", false},                 // not a lead byte
        {"{\"a\": \"\xc3\"}", false},      // cut short
        {"\xc0\xaf", false},              // overlong "/"
        {"\xe0\x80\xaf", false},          // overlong
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // beyond U+10FFFF
        {"{} \xe2\x82", false},            // cut at the end
        {"\x80", false},                  // lone continuation
    };
    // The same file is rewritten for each case, so only its bytes change. Validity is all that is
    // judged here, not JSON syntax: an empty file is valid text.
    for (const auto& c : cases) {
        const fs::path path = dir / "p.json";
        write_bytes(path, Bytes(c.bytes.begin(), c.bytes.end()));
        const auto text = read_text_file(path);
        EXPECT_EQ(text.has_value(), c.valid) << c.bytes;
        if (!text) {
            EXPECT_EQ(text.error().message, "cannot read " + path.string());
            EXPECT_EQ(text.error().causes, std::vector<std::string>{"stream did not contain valid UTF-8"});
        }
    }
    // A system error comes back alone.
    const auto missing = read_text_file(dir / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_TRUE(missing.error().causes.empty());
    // An endless stream stops at the limit.
    const auto endless = read_text_file("/dev/zero");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message, "cannot read /dev/zero");
    // Text files have a much lower limit than images, 64 MiB against 1280 MiB, and here running
    // out of memory is not accepted as an alternative cause.
    EXPECT_EQ(endless.error().causes, std::vector<std::string>{"the file is larger than 64 MiB"});
}

}  // namespace
}  // namespace ostrel::io
