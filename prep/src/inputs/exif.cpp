#include "ostrel/prep/exif.hpp"

#include <cmath>
#include <mutex>

// exiv2 0.27 still declares its owning pointers as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "ostrel/core/view_geometry.hpp"
#pragma GCC diagnostic pop

namespace ostrel::exif {
namespace {

// EXIF tags read from the primary image. They belong to its Exif
// sub-directory, but some writers put them in its 0th directory instead.
constexpr std::uint16_t focal_length_in_35mm_film = 0xA405;
constexpr std::uint16_t focal_length = 0x920A;
constexpr std::uint16_t focal_plane_x_resolution = 0xA20E;
constexpr std::uint16_t focal_plane_y_resolution = 0xA20F;
constexpr std::uint16_t focal_plane_resolution_unit = 0xA210;
constexpr std::uint16_t pixel_x_dimension = 0xA002;
constexpr std::uint16_t pixel_y_dimension = 0xA003;

// The diagonal of the 35 mm frame, 36 mm × 24 mm.

std::mutex xmp_mutex;

void lock_xmp(void* mutex, bool lock) {
    if (lock) static_cast<std::mutex*>(mutex)->lock();
    else static_cast<std::mutex*>(mutex)->unlock();
}

// exiv2 writes warnings about damaged metadata to standard error by default;
// a photograph without usable metadata is an ordinary case here. Its XMP
// parser, which reading a PNG or JPEG may start, must be set up once before
// threads use it, with a lock of its own.
void set_up_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lock_xmp, &xmp_mutex);
    });
}

// A field of the primary image: from its Exif sub-directory (exiv2's group
// "Photo") when that holds the tag, otherwise from its 0th directory ("Image").
// The thumbnail's directory ("Thumbnail") is never read. Nothing when neither
// directory holds the tag, or the field found has no components; a field
// found in the Exif sub-directory is the field even when it is of no use, so
// the 0th directory's copy is not consulted then.
const Exiv2::Value* field(const Exiv2::ExifData& data, std::uint16_t tag) {
    for (const char* group : {"Photo", "Image"}) {
        const auto it = data.findKey(Exiv2::ExifKey(tag, group));
        if (it == data.end()) continue;
        if (it->value().count() == 0) return nullptr;
        return &it->value();
    }
    return nullptr;
}

// An unsigned 8-, 16- or 32-bit integer field; other types count as missing.
std::optional<std::uint32_t> unsigned_field(const Exiv2::ExifData& data, std::uint16_t tag) {
    const Exiv2::Value* v = field(data, tag);
    if (v == nullptr) return std::nullopt;
    switch (v->typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong: {
            const long value = v->toLong(0);
            if (!v->ok() || value < 0 || value > 0xFFFFFFFFL) return std::nullopt;
            return static_cast<std::uint32_t>(value);
        }
        default:
            return std::nullopt;
    }
}

// An unsigned or signed rational field as num / den. A denominator of 0
// counts as missing: num / 0 would pass for an infinitely long focal length
// or an infinitely fine resolution.
std::optional<double> rational_field(const Exiv2::ExifData& data, std::uint16_t tag) {
    const Exiv2::Value* v = field(data, tag);
    if (v == nullptr) return std::nullopt;
    double num = 0.0;
    double den = 0.0;
    if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(v)) {
        num = u->value_.front().first;
        den = u->value_.front().second;
    } else if (const auto* s = dynamic_cast<const Exiv2::RationalValue*>(v)) {
        num = s->value_.front().first;
        den = s->value_.front().second;
    } else {
        return std::nullopt;
    }
    if (den == 0.0) return std::nullopt;
    return num / den;
}

// Millimetres per unit of the focal plane resolution.
double unit_mm(std::optional<std::uint32_t> unit) {
    switch (unit.value_or(2)) {
        case 3: return 10.0;
        case 4: return 1.0;
        case 5: return 0.001;
        default: return 25.4;
    }
}

std::optional<double> from_exif(const Exiv2::ExifData& data) {
    if (const auto f35 = unsigned_field(data, focal_length_in_35mm_film); f35 && *f35 != 0)
        return static_cast<double>(*f35);

    const auto f = rational_field(data, focal_length);
    if (!f || !(*f > 0.0)) return std::nullopt;
    const auto rx = rational_field(data, focal_plane_x_resolution);
    if (!rx || !(*rx > 0.0)) return std::nullopt;
    auto ry = rational_field(data, focal_plane_y_resolution);
    if (!ry || !(*ry > 0.0)) ry = rx;
    const double m = unit_mm(unsigned_field(data, focal_plane_resolution_unit));
    const auto px = unsigned_field(data, pixel_x_dimension);
    const auto py = unsigned_field(data, pixel_y_dimension);
    if (!px || !py) return std::nullopt;

    const double width = static_cast<double>(*px) / *rx * m;
    const double height = static_cast<double>(*py) / *ry * m;
    const double diagonal = std::sqrt(width * width + height * height);
    if (!(diagonal > 1.0)) return std::nullopt;
    return *f * kFilmDiagonalMm / diagonal;
}

}  // namespace

std::optional<double> focal_35mm(std::span<const std::uint8_t> bytes) {
    set_up_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        return from_exif(image->exifData());
    } catch (...) {
        // Unreadable or damaged metadata, or a format exiv2 does not know.
        return std::nullopt;
    }
}

}  // namespace ostrel::exif
