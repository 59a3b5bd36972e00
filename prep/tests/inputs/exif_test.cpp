/*
 * Checks how focal_35mm turns the bytes of an image file into a 35 mm equivalent focal length, or
 * into nothing when the fields do not allow one. Inputs come about in two ways: with_exif has
 * exiv2 write fields into a tiny valid image, while tiff_block and jpeg_with_exif_block lay out
 * the bytes by hand, for control over which directory holds a field. Many cases start from
 * sensor_example and then change or erase one field, so the difference in the result is due to
 * that field alone. Expected values come from expected(), which works from sensor sizes in
 * millimetres, and check() compares them. The tests share no state, and the images are built
 * afresh in each one.
 */
#include "ostrel/prep/exif.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "ostrel_test/files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ostrel::exif::focal_35mm;

// ------------------------------------------------------------ image files

Bytes io_bytes(Exiv2::BasicIo& io) {
    // The position may be anywhere after exiv2 has written, and read() starts from the current
    // one, so without the seek the result could be short or empty.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buf = io.read(io.size());
    // The buffer frees its memory when it goes out of scope, so the bytes are copied out first.
    return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

// exiv2's own smallest valid image of a type, without metadata.
Bytes blank(int type) {
    // Passing the AutoPtr to create() hands the memory over to the image and leaves io null. That
    // is why the bytes are read through image->io() below.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo);
    auto image = Exiv2::ImageFactory::create(type, io);
    return io_bytes(image->io());
}

Bytes jpeg() { return blank(Exiv2::ImageType::jpeg); }
Bytes png() { return blank(Exiv2::ImageType::png); }

// A 4 × 4 lossless image with every channel at 180. The stride of 16 is 4 pixels of 4 bytes.
Bytes webp() {
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 180);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &out);
    // WebP reports a failed encoding with a size of 0, which gives an empty vector here; the test
    // of all formats asserts that its images are not empty.
    Bytes bytes(out, out + size);
    // The encoder allocated this buffer, so its own function has to free it, after the copy.
    WebPFree(out);
    return bytes;
}

// A 4 × 4 RGB image, written to a temporary file by libtiff and read back. A failed open is
// recorded as a test failure and gives an empty vector.
Bytes tiff() {
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("ostrel_exif_test_" + std::to_string(::getpid()) + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four rows per strip put the whole image into one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // One row is 4 pixels of 3 samples, 12 bytes; the same row is written four times.
    std::vector<std::uint8_t> row(4 * 3, 90);
    for (std::uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    // Closing writes the directory and whatever is still buffered, so it must come before the file
    // is read.
    TIFFClose(t);
    const std::string text = ostrel_test::read_text(path);
    std::filesystem::remove(path);
    return Bytes(text.begin(), text.end());
}

// The image with the given EXIF fields written into it by exiv2, in memory.
Bytes with_exif(const Bytes& image_bytes, const std::function<void(Exiv2::ExifData&)>& fill) {
    // The input is const and stays as it was, so one base image can serve many cases. The image
    // must be opened and read before its fields are changed, and io() holds the new file only
    // after writeMetadata().
    auto image = Exiv2::ImageFactory::open(image_bytes.data(), static_cast<long>(image_bytes.size()));
    image->readMetadata();
    Exiv2::ExifData data = image->exifData();
    // fill works on a copy of the fields, which has no effect on the image until setExifData()
    // hands it back.
    fill(data);
    image->setExifData(data);
    image->writeMetadata();
    return io_bytes(image->io());
}

// Sets a field, replacing any value it had.
void set(Exiv2::ExifData& data, const std::string& key, const Exiv2::Value& value) { data[key].setValue(&value); }

// Numerator and denominator are stored as given, without reduction or a check for zero, so cases
// can record 3000/3 or 10/0.
void set_rational(Exiv2::ExifData& data, const std::string& key, std::uint32_t num, std::uint32_t den) {
    Exiv2::URationalValue v;
    v.value_.push_back({num, den});
    set(data, key, v);
}

// The exiv2 value type decides the type recorded in the file. The cases rely on this to tell
// 16-bit, 32-bit, signed and rational fields apart.
void set_short(Exiv2::ExifData& data, const std::string& key, std::uint16_t value) {
    Exiv2::UShortValue v;
    v.value_.push_back(value);
    set(data, key, v);
}

void set_long(Exiv2::ExifData& data, const std::string& key, std::uint32_t value) {
    Exiv2::ULongValue v;
    v.value_.push_back(value);
    set(data, key, v);
}

// The sensor of the worked example: 10 mm on 6000 × 4000 pixels at 1000
// pixels per centimetre, a 60 mm × 40 mm sensor.
void sensor_example(Exiv2::ExifData& d) {
    // With these fields the width is 6000 / 1000 = 6 cm and the height 4000 / 1000 = 4 cm. Cases
    // override single fields after this call, so it has to come first in their fill functions.
    set_rational(d, "Exif.Photo.FocalLength", 10, 1);
    set_rational(d, "Exif.Photo.FocalPlaneXResolution", 1000, 1);
    set_rational(d, "Exif.Photo.FocalPlaneYResolution", 1000, 1);
    // Unit 3 is the centimetre.
    set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 3);
    set_long(d, "Exif.Photo.PixelXDimension", 6000);
    set_long(d, "Exif.Photo.PixelYDimension", 4000);
}

// f × 43.266615 / diagonal for a sensor of the given size in millimetres.
double expected(double f, double width_mm, double height_mm) {
    return f * 43.266615 / std::sqrt(width_mm * width_mm + height_mm * height_mm);
}

// ------------------------------------------------------------ EXIF blocks by hand

// A TIFF field: tag, type and count, and its value in little-endian bytes.
struct TiffField {
    // The count is in components, not bytes: a rational has a count of 1 and a value of 8 bytes.
    // The length of value alone decides whether put_directory stores it inside the entry.
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value;
};

// Type codes of the TIFF format, for components of 2, 4 and 8 bytes.
constexpr std::uint16_t tiff_short = 3;
constexpr std::uint16_t tiff_long = 4;
constexpr std::uint16_t tiff_rational = 5;

// Writes the low 16 bits, low byte first; higher bits are dropped by the casts. 0x8769 becomes 69
// 87.
void put_le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, so all four bytes come out in little-endian order.
void put_le32(Bytes& out, std::uint32_t v) {
    put_le16(out, v & 0xFFFFu);
    put_le16(out, v >> 16);
}

// The value is 2 bytes long here; put_directory pads it to the 4 bytes of the entry's value slot.
TiffField short_tag(std::uint16_t tag, std::uint16_t value) {
    TiffField f{tag, tiff_short, 1, {}};
    put_le16(f.value, value);
    return f;
}

TiffField long_tag(std::uint16_t tag, std::uint32_t value) {
    TiffField f{tag, tiff_long, 1, {}};
    put_le32(f.value, value);
    return f;
}

// Numerator first, then denominator. At 8 bytes the value never fits into the entry and is stored
// after the directory.
TiffField rational_tag(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    TiffField f{tag, tiff_rational, 1, {}};
    put_le32(f.value, num);
    put_le32(f.value, den);
    return f;
}

// The fields of each directory of the EXIF block: the primary image's 0th
// directory (IFD0), its Exif sub-directory (reached from IFD0 by tag 0x8769)
// and the thumbnail's directory (IFD1, IFD0's successor).
struct Directories {
    // The empty defaults let a case name only the directories it uses. Designated initialisers
    // must keep this order.
    std::vector<TiffField> ifd0 = {};
    std::vector<TiffField> exif = {};
    std::vector<TiffField> ifd1 = {};
};

// Bytes of a directory with its out-of-line values after it, 2-byte aligned.
std::size_t directory_size(const std::vector<TiffField>& fields) {
    // A 2-byte entry count, 12 bytes for each entry and the 4-byte offset of the next directory.
    // Values over 4 bytes are added with their length rounded up to even. One short and one
    // rational take 2 + 24 + 4 + 8 = 38 bytes. This must agree with what put_directory writes,
    // since tiff_block computes offsets from it.
    std::size_t size = 2 + 12 * fields.size() + 4;
    for (const auto& f : fields)
        if (f.value.size() > 4) size += (f.value.size() + 1) & ~std::size_t{1};
    return size;
}

// Appends a directory at the end of `out`, which holds the TIFF block so far
// (so out.size() is the directory's offset); its fields are written in
// ascending tag order, as TIFF asks.
void put_directory(Bytes& out, std::vector<TiffField> fields, std::uint32_t next) {
    // The fields were passed by value, so sorting leaves the caller's order alone.
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    // Offset of the first out-of-line value, just behind the directory. It must be taken before
    // anything is appended, while out.size() is still the directory's start: a directory with one
    // entry at offset 8 has its values from 8 + 2 + 12 + 4 = 26.
    auto data = static_cast<std::uint32_t>(out.size() + 2 + 12 * fields.size() + 4);
    // Out-of-line values gather here while the entries are written, because they may only follow
    // the complete directory.
    Bytes tail;
    put_le16(out, static_cast<std::uint32_t>(fields.size()));
    for (const auto& f : fields) {
        put_le16(out, f.tag);
        put_le16(out, f.type);
        put_le32(out, f.count);
        // TIFF keeps a value of up to 4 bytes in the entry itself, at the start of the slot; the
        // rest is filled with zeros.
        if (f.value.size() <= 4) {
            Bytes inline_value = f.value;
            inline_value.resize(4, 0);
            out.insert(out.end(), inline_value.begin(), inline_value.end());
        } else {
            // The offset is taken before the value is appended, so it points at the value's first
            // byte.
            put_le32(out, data + static_cast<std::uint32_t>(tail.size()));
            tail.insert(tail.end(), f.value.begin(), f.value.end());
            // Keeps the next value at an even distance from the start of the tail, and matches the
            // rounding in directory_size.
            if (tail.size() % 2 != 0) tail.push_back(0);
        }
    }
    // 0 ends the chain of directories.
    put_le32(out, next);
    out.insert(out.end(), tail.begin(), tail.end());
}

// A little-endian TIFF block holding the directories, IFD0 first, then the
// Exif sub-directory and IFD1 when they have fields.
Bytes tiff_block(const Directories& d) {
    std::vector<TiffField> ifd0 = d.ifd0;
    const bool has_exif = !d.exif.empty();
    // The entry is added before the sizes are taken, so that its 12 bytes count towards the
    // offsets that follow.
    if (has_exif) ifd0.push_back(long_tag(0x8769, 0));  // offset set below
    const std::size_t ifd0_at = 8;
    // With IFD0 otherwise empty and one short in the Exif sub-directory, IFD0 takes 2 + 12 + 4 =
    // 18 bytes, so the sub-directory starts at 8 + 18 = 26 and IFD1 at 26 + 18 = 44.
    const std::size_t exif_at = ifd0_at + directory_size(ifd0);
    const std::size_t ifd1_at = exif_at + (has_exif ? directory_size(d.exif) : 0);
    // Replacing the value does not move anything, because it is 4 bytes long either way. The entry
    // is still the last one here; put_directory sorts only its own copy.
    if (has_exif) ifd0.back() = long_tag(0x8769, static_cast<std::uint32_t>(exif_at));

    // II marks little-endian byte order and 42 identifies TIFF; with the offset of IFD0 the header
    // is 8 bytes long.
    Bytes out = {'I', 'I', 42, 0};
    put_le32(out, static_cast<std::uint32_t>(ifd0_at));
    // The order of these calls must follow the order of the offsets above, since each directory
    // lands wherever out ends at that moment.
    put_directory(out, ifd0, d.ifd1.empty() ? 0 : static_cast<std::uint32_t>(ifd1_at));
    if (has_exif) put_directory(out, d.exif, 0);
    if (!d.ifd1.empty()) put_directory(out, d.ifd1, 0);
    return out;
}

// A JPEG holding the TIFF block in its APP1 "Exif" segment and nothing else.
Bytes jpeg_with_exif_block(const Bytes& tiff) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    put_le16(out, 0);  // big-endian length, set below
    // The length counts its own 2 bytes and the 6 of the signature, but not the marker before it.
    // A block of 26 bytes gives 34, stored as 00 22.
    const std::size_t length = 2 + 6 + tiff.size();
    // JPEG lengths are big-endian, unlike the TIFF block, so the high byte goes first.
    out[4] = static_cast<std::uint8_t>(length >> 8);
    out[5] = static_cast<std::uint8_t>(length);
    for (const char c : {'E', 'x', 'i', 'f', '\0', '\0'}) out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// ------------------------------------------------------------ cases

struct Case {
    const char* name;
    // Runs on the fields read from the base image and shapes the input of the case.
    std::function<void(Exiv2::ExifData&)> fill;
    // Empty when focal_35mm must give nothing.
    std::optional<double> result;
};

void check(const std::optional<double>& result, const std::optional<double>& expected, const char* name) {
    // The assertion protects the dereference below. When it fails it leaves only this function, so
    // the caller's loop still goes on to the other cases.
    ASSERT_EQ(result.has_value(), expected.has_value()) << name;
    if (expected) {
        // Allows a difference of 4 units in the last place, since the two sides may round in a
        // different order.
        EXPECT_DOUBLE_EQ(*result, *expected) << name;
    }
}

TEST(ExifFocal35mm, FieldsAndFallbacks) {
    // About 6.0, far from the 35 mm values used in the cases, so the result shows which path was
    // taken.
    const double example = expected(10.0, 60.0, 40.0);
    const Case cases[] = {
        {"the 35 mm value wins whatever else is recorded",
         [](auto& d) {
             // The sensor fields alone would give about 6, so 50 can only come from the 35 mm
             // field.
             sensor_example(d);
             set_short(d, "Exif.Photo.FocalLengthIn35mmFilm", 50);
         },
         50.0},
        {"a 35 mm value alone", [](auto& d) { set_short(d, "Exif.Photo.FocalLengthIn35mmFilm", 28); }, 28.0},
        {"a 35 mm value of 0 falls through to the sensor",
         [](auto& d) {
             sensor_example(d);
             set_short(d, "Exif.Photo.FocalLengthIn35mmFilm", 0);
         },
         example},
        {"sensor in centimetres", sensor_example, example},
        {"sensor in inches",
         [](auto& d) {
             sensor_example(d);
             // In inches, 6000 / 1000 = 6 in is 152.4 mm and 4000 / 1000 = 4 in is 101.6 mm.
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 2);
         },
         expected(10.0, 152.4, 101.6)},
        {"no unit means inches",
         [](auto& d) {
             sensor_example(d);
             // Erasing needs an iterator to an existing field; sensor_example has just set this
             // one.
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.FocalPlaneResolutionUnit")));
         },
         expected(10.0, 152.4, 101.6)},
        {"an unknown unit means inches",
         [](auto& d) {
             sensor_example(d);
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 7);
         },
         expected(10.0, 152.4, 101.6)},
        {"sensor in millimetres",
         [](auto& d) {
             sensor_example(d);
             // In millimetres the sensor is 6 × 4 mm.
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 4);
         },
         expected(10.0, 6.0, 4.0)},
        {"sensor in micrometres is below 1 mm",
         [](auto& d) {
             sensor_example(d);
             // In micrometres it is 0.006 × 0.004 mm, with a diagonal of about 0.007 mm.
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 5);
         },
         std::nullopt},
        {"no Y resolution takes the X resolution",
         [](auto& d) {
             sensor_example(d);
             // 500 instead of 1000 sets the result apart from the example: 6000 / 500 = 12 cm and
             // 4000 / 500 = 8 cm.
             set_rational(d, "Exif.Photo.FocalPlaneXResolution", 500, 1);
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.FocalPlaneYResolution")));
         },
         expected(10.0, 120.0, 80.0)},
        {"a Y resolution of 0 takes the X resolution",
         [](auto& d) {
             sensor_example(d);
             set_rational(d, "Exif.Photo.FocalPlaneYResolution", 0, 1);
         },
         example},
        {"a different Y resolution is used",
         [](auto& d) {
             sensor_example(d);
             // Only the height changes, to 4000 / 500 = 8 cm; the width stays at 60 mm.
             set_rational(d, "Exif.Photo.FocalPlaneYResolution", 500, 1);
         },
         expected(10.0, 60.0, 80.0)},
        {"rationals are num / den",
         [](auto& d) {
             sensor_example(d);
             // 45 / 2 = 22.5 mm, and 3000 / 3 below is again 1000 pixels per centimetre.
             set_rational(d, "Exif.Photo.FocalLength", 45, 2);
             set_rational(d, "Exif.Photo.FocalPlaneXResolution", 3000, 3);
         },
         expected(22.5, 60.0, 40.0)},
        {"a diagonal of exactly 1 mm",
         [](auto& d) {
             sensor_example(d);
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 4);
             set_long(d, "Exif.Photo.PixelXDimension", 1000);
             // With no height the diagonal equals the width, 1000 / 1000 = 1 mm, which hits the
             // limit exactly. The limit itself is refused.
             set_long(d, "Exif.Photo.PixelYDimension", 0);
         },
         std::nullopt},
        {"a diagonal just above 1 mm",
         [](auto& d) {
             sensor_example(d);
             set_short(d, "Exif.Photo.FocalPlaneResolutionUnit", 4);
             set_long(d, "Exif.Photo.PixelXDimension", 1001);
             // A recorded height of 0 is used as it is, unlike a missing one, and the width of
             // 1.001 mm is enough for a result.
             set_long(d, "Exif.Photo.PixelYDimension", 0);
         },
         expected(10.0, 1.001, 0.0)},
        {"no focal length",
         [](auto& d) {
             sensor_example(d);
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.FocalLength")));
         },
         std::nullopt},
        {"a focal length of 0",
         [](auto& d) {
             sensor_example(d);
             set_rational(d, "Exif.Photo.FocalLength", 0, 1);
         },
         std::nullopt},
        {"a negative signed focal length",
         [](auto& d) {
             sensor_example(d);
             Exiv2::RationalValue v;
             v.value_.push_back({-10, 1});
             set(d, "Exif.Photo.FocalLength", v);
         },
         std::nullopt},
        {"a positive signed focal length",
         [](auto& d) {
             sensor_example(d);
             Exiv2::RationalValue v;
             // Together with the case before, this shows that the sign decides and not the signed
             // type.
             v.value_.push_back({10, 1});
             set(d, "Exif.Photo.FocalLength", v);
         },
         example},
        {"no X resolution",
         [](auto& d) {
             sensor_example(d);
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.FocalPlaneXResolution")));
         },
         std::nullopt},
        {"no pixel width",
         [](auto& d) {
             sensor_example(d);
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")));
         },
         std::nullopt},
        {"no pixel height",
         [](auto& d) {
             sensor_example(d);
             d.erase(d.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension")));
         },
         std::nullopt},
        {"16-bit pixel dimensions",
         [](auto& d) {
             sensor_example(d);
             set_short(d, "Exif.Photo.PixelXDimension", 6000);
             set_short(d, "Exif.Photo.PixelYDimension", 4000);
         },
         example},
        {"a 35 mm value held in 32 bits", [](auto& d) { set_long(d, "Exif.Photo.FocalLengthIn35mmFilm", 35); }, 35.0},
        {"a 35 mm value held in 8 bits",
         [](auto& d) {
             Exiv2::DataValue v(Exiv2::unsignedByte);
             const Exiv2::byte b = 24;
             // Reads one component from one byte, so the byte order has no influence.
             v.read(&b, 1, Exiv2::littleEndian);
             set(d, "Exif.Photo.FocalLengthIn35mmFilm", v);
         },
         24.0},
        {"a 35 mm value of a signed type counts as missing",
         [](auto& d) {
             sensor_example(d);
             Exiv2::ShortValue v;
             // A usable 50 would win over the sensor, so getting the example back shows that the
             // type was refused.
             v.value_.push_back(50);
             set(d, "Exif.Photo.FocalLengthIn35mmFilm", v);
         },
         example},
        {"a 35 mm value held as a rational counts as missing",
         [](auto& d) {
             sensor_example(d);
             set_rational(d, "Exif.Photo.FocalLengthIn35mmFilm", 50, 1);
         },
         example},
        {"a focal length held as text counts as missing",
         [](auto& d) {
             sensor_example(d);
             set(d, "Exif.Photo.FocalLength", Exiv2::AsciiValue("50"));
         },
         std::nullopt},
        {"a 35 mm value without components counts as missing",
         [](auto& d) {
             sensor_example(d);
             set(d, "Exif.Photo.FocalLengthIn35mmFilm", Exiv2::UShortValue());
         },
         example},
        {"the thumbnail's fields are not the photograph's",
         [](auto& d) {
             // These are the tags of the 35 mm value and the focal length, given by number within
             // the thumbnail's group.
             set_short(d, "Exif.Thumbnail.0xa405", 50);
             set_rational(d, "Exif.Thumbnail.0x920a", 10, 1);
         },
         std::nullopt},
        {"no EXIF fields at all", [](auto&) {}, std::nullopt},
    };
    const Bytes base = jpeg();
    for (const auto& c : cases) {
        check(focal_35mm(with_exif(base, c.fill)), c.result, c.name);
    }
    // Checks the expected() helper itself against the value worked out by hand, so a mistake in it
    // cannot go unnoticed.
    EXPECT_NEAR(example, 6.0, 1e-5);
}

// Only the primary image's fields count: the Exif sub-directory's first, then
// the 0th directory's; the thumbnail's directory is never read.
TEST(ExifFocal35mm, PrimaryImageDirectories) {
    // The fields of sensor_example by tag number, without the focal length, so each case decides
    // which directory that one goes into.
    const std::vector<TiffField> sensor = {
        rational_tag(0xA20E, 1000, 1), rational_tag(0xA20F, 1000, 1), short_tag(0xA210, 3),
        long_tag(0xA002, 6000),        long_tag(0xA003, 4000),
    };
    const struct {
        const char* name;
        Directories directories;
        std::optional<double> result;
    } cases[] = {
        {"35 mm value only in IFD0", {.ifd0 = {short_tag(0xA405, 50)}}, 50.0},
        {"35 mm value only in the Exif sub-directory", {.exif = {short_tag(0xA405, 28)}}, 28.0},
        {"35 mm value in both: the Exif sub-directory wins",
         {.ifd0 = {short_tag(0xA405, 50)}, .exif = {short_tag(0xA405, 28)}},
         28.0},
        {"35 mm value only in IFD1", {.ifd1 = {short_tag(0xA405, 50)}}, std::nullopt},
        {"focal length in IFD0, sensor in the Exif sub-directory",
         {.ifd0 = {rational_tag(0x920A, 10, 1)}, .exif = sensor},
         expected(10.0, 60.0, 40.0)},
        {"focal length only in IFD1, sensor in the Exif sub-directory",
         {.exif = sensor, .ifd1 = {rational_tag(0x920A, 10, 1)}},
         std::nullopt},
        // The Exif sub-directory's field hides IFD0's even when it is of no
        // use; the sensor then gives the result.
        {"an unusable 35 mm value in the Exif sub-directory hides IFD0's",
         {.ifd0 = {short_tag(0xA405, 50)},
          .exif = [&] {
              auto fields = sensor;
              // The sensor now has all it needs for about 6, whereas a fallback to IFD0 would give
              // 50.
              fields.push_back(rational_tag(0x920A, 10, 1));
              // A rational is not accepted as a 35 mm value.
              fields.push_back(rational_tag(0xA405, 28, 1));
              return fields;
          }()},
         expected(10.0, 60.0, 40.0)},
    };
    for (const auto& c : cases) {
        const Bytes file = jpeg_with_exif_block(tiff_block(c.directories));
        // The block must really hold each field where the case puts it.
        auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        // A badly laid out block would also give no result, and the cases that expect none would
        // then pass for the wrong reason.
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        // Image, Photo and Thumbnail are exiv2's groups for IFD0, the Exif sub-directory and IFD1.
        // The pairs hold pointers, so the field lists are not copied.
        for (const auto& [group, fields] : {std::pair{"Image", &c.directories.ifd0},
                                            std::pair{"Photo", &c.directories.exif},
                                            std::pair{"Thumbnail", &c.directories.ifd1}}) {
            for (const auto& f : *fields) {
                EXPECT_NE(data.findKey(Exiv2::ExifKey(f.tag, group)), data.end())
                    << c.name << ": tag " << f.tag << " in " << group;
            }
        }
        check(focal_35mm(file), c.result, c.name);
    }
}

// A zero denominator would make the quotient infinite (or NaN for 0/0); the
// field counts as missing instead, so an orthographic view is never made up
// from a damaged field.
TEST(ExifFocal35mm, ZeroDenominatorCountsAsMissing) {
    const Case cases[] = {
        {"focal length n/0",
         [](auto& d) {
             sensor_example(d);
             set_rational(d, "Exif.Photo.FocalLength", 10, 0);
         },
         std::nullopt},
        {"focal length 0/0",
         [](auto& d) {
             sensor_example(d);
             // NaN is neither above nor below 0, so a range check on the quotient could miss this
             // case.
             set_rational(d, "Exif.Photo.FocalLength", 0, 0);
         },
         std::nullopt},
        {"X resolution n/0",
         [](auto& d) {
             sensor_example(d);
             set_rational(d, "Exif.Photo.FocalPlaneXResolution", 1000, 0);
         },
         std::nullopt},
        {"Y resolution n/0 takes the X resolution",
         [](auto& d) {
             sensor_example(d);
             // At 500 the fallback gives a 120 × 80 mm sensor, which cannot be mistaken for the 60
             // × 40 mm example.
             set_rational(d, "Exif.Photo.FocalPlaneXResolution", 500, 1);
             set_rational(d, "Exif.Photo.FocalPlaneYResolution", 1000, 0);
         },
         expected(10.0, 120.0, 80.0)},
    };
    const Bytes base = jpeg();
    for (const auto& c : cases) {
        const auto result = focal_35mm(with_exif(base, c.fill));
        check(result, c.result, c.name);
        if (result) {
            // Equality with the expected value already implies this; it states the point of the
            // test directly.
            EXPECT_TRUE(std::isfinite(*result)) << c.name;
        }
    }
}

// The same fields are found in each container the program reads.
TEST(ExifFocal35mm, EveryPhotographFormat) {
    struct Format {
        const char* name;
        Bytes bytes;
    };
    const Format formats[] = {{"JPEG", jpeg()}, {"PNG", png()}, {"WebP", webp()}, {"TIFF", tiff()}};
    for (const auto& f : formats) {
        // Catches an image that could not be made, which would otherwise look like a file without
        // metadata.
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        // Shows that the bare image adds no fields of its own, so the results below come from what
        // with_exif writes.
        EXPECT_EQ(focal_35mm(f.bytes), std::nullopt) << f.name << " without metadata";
        const auto recorded = focal_35mm(with_exif(f.bytes, [](auto& d) {
            sensor_example(d);
            set_short(d, "Exif.Photo.FocalLengthIn35mmFilm", 50);
        }));
        EXPECT_EQ(recorded, 50.0) << f.name;
        // The second way to a result, through several fields of different types, has to work in
        // each container as well.
        const auto computed = focal_35mm(with_exif(f.bytes, sensor_example));
        ASSERT_TRUE(computed.has_value()) << f.name;
        EXPECT_DOUBLE_EQ(*computed, expected(10.0, 60.0, 40.0)) << f.name;
    }
}

TEST(ExifFocal35mm, UnreadableBytesGiveNothing) {
    // Uncut, these bytes would give 50, so an empty result for their first half is due to the cut.
    const Bytes with_fields = with_exif(jpeg(), [](auto& d) { set_short(d, "Exif.Photo.FocalLengthIn35mmFilm", 50); });
    Bytes garbage(4096);
    // A fixed start makes the bytes the same on every run. The arithmetic wraps at 32 bits, and
    // the top byte is used because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 7;
    for (auto& b : garbage) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    // A JPEG start followed by a segment whose length runs past the end.
    Bytes cut_segment = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    // A TIFF header whose first directory lies far outside the file.
    Bytes bad_tiff = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F};
    // The cut segment claims 0x4000 = 16384 bytes in a file of 16, and the TIFF header points at
    // offset 0x7FFFFFF0 in a file of 8.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"random bytes", garbage},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"a cut EXIF segment", cut_segment},
        {"a TIFF header pointing nowhere", bad_tiff},
        {"the first half of a JPEG with fields", Bytes(with_fields.begin(), with_fields.begin() + with_fields.size() / 2)},
    };
    // exiv2 throws on data it cannot recognise; an exception that got out of focal_35mm would fail
    // the test too.
    for (const auto& c : cases) EXPECT_EQ(focal_35mm(c.bytes), std::nullopt) << c.name;
}

// exiv2 reports damaged directories on standard error unless muted; a
// photograph with broken metadata is an ordinary input here.
TEST(ExifFocal35mm, DamagedMetadataIsSilent) {
    // An EXIF segment whose focal length entry points past the segment's end.
    const Bytes damaged = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                           1,    0,    0x0A, 0x92, 5,    0,    1,   0,   0,   0,   0xF0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD9};
    // The damaged entry is tag 0x920A, one rational at offset 0xF0 = 240, in a file of only 40
    // bytes. Capturing must begin before the call, or its output would be missed.
    testing::internal::CaptureStderr();
    const auto result = focal_35mm(damaged);
    // This also ends the capture and restores standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, std::nullopt);
}

}  // namespace
