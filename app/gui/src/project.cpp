/*
 * Turns the application's state into project text and back, and runs saving and opening around
 * that. Reading parses JSON, then takes either the current record, through ProjectFile::from_json,
 * or the older layout, through import_legacy; both end in decode_images, which checks the memory
 * needed before decoding any pixels. Writing encodes the two images as Base64 PNG and serialises
 * the same record. The OstrelApp methods prepare everything that may fail first and change the
 * application's state only afterwards, so a failed save or open leaves that state as it was.
 */
#include "ostrel/gui/project.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::gui {

namespace {

using json::ReadError;
using json::Value;

// Works on a copy, so each field gets its own path in error messages and the parent's path can be
// reused for its siblings.
json::Path child(const json::Path& p, json::PathStep step) {
    json::Path out = p;
    out.push_back(std::move(step));
    return out;
}

// Passes on the outcome of a read: the value is moved into the field on success, and on failure
// the field keeps what it held and the error goes up.
template <class T, class R>
std::expected<void, ReadError> store(R read, T& field) {
    if (!read) return std::unexpected(std::move(read).error());
    field = std::move(*read);
    return {};
}

std::expected<std::string, ReadError> read_string(const Value& v, const json::Path& path) {
    if (!v.is_string())
        return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a string", json::kind_name(v)), path});
    return v.get<std::string>();
}

// The double whose shortest text is the shortest text of the 32-bit value,
// so that the JSON writer prints 0.1f as 0.1 and reading it back gives the
// same float.
double f32_as_written(float value) {
    // Infinities and NaN are returned as they are, since only finite values need the trip through
    // text.
    if (!std::isfinite(value)) return static_cast<double>(value);
    // A direct cast of 0.1f would give 0.10000000149011612. Here to_chars writes "0.1" and
    // from_chars reads the double 0.1. The buffer is far larger than the shortest text of any
    // float, so neither result needs checking.
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    double out = 0.0;
    std::from_chars(buf.data(), res.ptr, out);
    return out;
}

// ---------------------------------------------------------------- view settings

constexpr std::array<const char*, 6> kViewKeys{"distortion_enabled", "overlay",    "overlay_opacity",
                                               "show_legend",        "show_scale", "height_cm"};

// The index is a position in kViewKeys, and array input uses the same positions, so the cases and
// the key table must be changed together. The default case is index 5, the last one the callers
// can pass.
std::expected<void, ReadError> read_view_field(std::size_t index, const Value& v, const json::Path& path,
                                               ViewSettings& out) {
    switch (index) {
        case 0:
            return store(json::read_bool(v, path), out.distortion_enabled);
        case 1:
            // Null is a valid value meaning no overlay; to_json writes it for an empty optional.
            if (v.is_null()) {
                out.overlay.reset();
                return {};
            } else {
                auto n = json::read_u64(v, path);
                if (!n) return std::unexpected(n.error());
                out.overlay = static_cast<std::size_t>(*n);
                return {};
            }
        case 2:
            return store(json::read_f32(v, path), out.overlay_opacity);
        case 3:
            return store(json::read_bool(v, path), out.show_legend);
        case 4:
            return store(json::read_bool(v, path), out.show_scale);
        default:
            return store(json::read_f64(v, path), out.height_cm);
    }
}

// ---------------------------------------------------------------- project record

constexpr std::array<const char*, 8> kProjectKeys{"format", "version",  "params",      "mask_prep",
                                                  "view",   "mask_png", "texture_png", "animation"};
// Positions 4 and 7 are "view" and "animation" in kProjectKeys. When absent they keep the defaults
// of a fresh ProjectFile; moving a key in the table means changing these numbers too.
constexpr bool optional_field(std::size_t i) { return i == 4 || i == 7; }

// Dispatches on the position in kProjectKeys, with 7, the animation, as the default case. Nested
// records get the extended path, so an error deep inside them can still be located from the root.
std::expected<void, ReadError> read_project_field(std::size_t index, const Value& v, const json::Path& path,
                                                  ProjectFile& out) {
    switch (index) {
        case 0:
            return store(read_string(v, path), out.format);
        case 1:
            return store(json::read_u32(v, path), out.version);
        case 2:
            return store(Params::from_json(v, path), out.params);
        case 3:
            return store(MaskPrep::from_json(v, path), out.mask_prep);
        case 4:
            return store(ViewSettings::from_json(v, path), out.view);
        case 5:
            return store(read_string(v, path), out.mask_png);
        case 6:
            return store(read_string(v, path), out.texture_png);
        default:
            return store(Animation::from_json(v, path), out.animation);
    }
}

}  // namespace

json::Value ViewSettings::to_json() const {
    Value v = json::object(kViewKeys.size());
    json::ReleaseOnUnwind guard(v);
    v["distortion_enabled"] = distortion_enabled;
    // The null keeps the key present even without an overlay, and read_view_field turns it back
    // into an empty optional.
    v["overlay"] = overlay ? Value(static_cast<std::uint64_t>(*overlay)) : Value(nullptr);
    // Assigning the float directly would widen it and print digits the user never entered.
    v["overlay_opacity"] = f32_as_written(overlay_opacity);
    v["show_legend"] = show_legend;
    v["show_scale"] = show_scale;
    v["height_cm"] = height_cm;
    return v;
}

// Accepts an object or a positional array. In an object, unknown keys are skipped and missing ones
// keep their defaults. An array may be shorter than the key table, the remaining fields again
// keeping their defaults, but a longer one is an error.
std::expected<ViewSettings, ReadError> ViewSettings::from_json(const Value& value, const json::Path& at) {
    ViewSettings out;
    if (value.is_object()) {
        // Checked before any field is read, because the loop below would otherwise let a later
        // duplicate overwrite an earlier value without notice.
        if (auto unique = json::unique_keys(value, at); !unique) return std::unexpected(unique.error());
        for (const auto& [key, item] : value.items())
            for (std::size_t i = 0; i < kViewKeys.size(); ++i)
                if (key == kViewKeys[i]) {
                    if (auto ok = read_view_field(i, item, child(at, key), out); !ok)
                        return std::unexpected(ok.error());
                    break;
                }
        return out;
    }
    if (value.is_array()) {
        if (value.size() > kViewKeys.size())
            return std::unexpected(
                ReadError{fmt::format("invalid length {}, expected fewer elements in array", value.size()), at});
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto ok = read_view_field(i, value[i], child(at, i), out); !ok) return std::unexpected(ok.error());
        return out;
    }
    return std::unexpected(
        ReadError{fmt::format("invalid type: {}, expected struct ViewSettings", json::kind_name(value)), at});
}

// Stricter than ViewSettings::from_json: every key other than the optional ones must be present.
// Unknown keys are still skipped. A field that fails to read is reported before any missing field,
// since the presence check runs after the loop.
std::expected<ProjectFile, ReadError> ProjectFile::from_json(const Value& value, const json::Path& at) {
    ProjectFile out;
    if (value.is_object()) {
        if (auto unique = json::unique_keys(value, at); !unique) return std::unexpected(unique.error());
        // One flag per entry of kProjectKeys, set only after the field has been read successfully.
        std::array<bool, kProjectKeys.size()> seen{};
        for (const auto& [key, item] : value.items())
            for (std::size_t i = 0; i < kProjectKeys.size(); ++i)
                if (key == kProjectKeys[i]) {
                    if (auto ok = read_project_field(i, item, child(at, key), out); !ok)
                        return std::unexpected(ok.error());
                    seen[i] = true;
                    break;
                }
        for (std::size_t i = 0; i < kProjectKeys.size(); ++i)
            if (!seen[i] && !optional_field(i))
                return std::unexpected(ReadError{fmt::format("missing field `{}`", kProjectKeys[i]), at});
        return out;
    }
    if (value.is_array()) {
        if (value.size() > kProjectKeys.size())
            return std::unexpected(
                ReadError{fmt::format("invalid length {}, expected fewer elements in array", value.size()), at});
        // Runs over the expected positions rather than the given elements, so that absent trailing
        // ones are noticed. An array of seven is accepted, because only position 7, the animation,
        // is missing.
        for (std::size_t i = 0; i < kProjectKeys.size(); ++i) {
            if (i < value.size()) {
                if (auto ok = read_project_field(i, value[i], child(at, i), out); !ok)
                    return std::unexpected(ok.error());
            } else if (!optional_field(i)) {
                return std::unexpected(
                    ReadError{fmt::format("invalid length {}, expected struct ProjectFile with {} elements", i,
                                          kProjectKeys.size()),
                              at});
            }
        }
        return out;
    }
    return std::unexpected(
        ReadError{fmt::format("invalid type: {}, expected struct ProjectFile", json::kind_name(value)), at});
}

json::Value ProjectFile::to_json() const {
    Value v = json::object(kProjectKeys.size());
    json::ReleaseOnUnwind guard(v);
    v["format"] = format;
    v["version"] = version;
    json::put(v, "params", params.to_json());
    json::put(v, "mask_prep", mask_prep.to_json());
    json::put(v, "view", view.to_json());
    v["mask_png"] = mask_png;
    v["texture_png"] = texture_png;
    json::put(v, "animation", animation.to_json());
    return v;
}

namespace project {

// Joins the parts in the order chain() gives them, so parts "a", "b" and "c" become "a: b: c". An
// empty chain gives an empty string.
std::string chain_text(const app::Error& error) {
    std::string out;
    for (const std::string& part : error.chain()) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

// ---------------------------------------------------------------- Base64

namespace {

// The position of a character is its 6-bit value. sextet is the inverse of this table, and the two
// must agree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for everything outside the alphabet, including '=', so padding has to be cut off
// before symbols are looked up.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Each three bytes form a 24-bit number that is cut into four 6-bit indexes. A remainder is filled
// with zero bits and padded with '='. The single byte 0x4D becomes 0x4D0000, whose top two groups
// are 19 and 16, giving "TQ==".
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The exact final length, rounding up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // Either 0, 1 or 2 here; with 0 the text is complete and gets no padding.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// A strict decoder: it rejects foreign symbols, lengths that are not a multiple of four, misplaced
// padding and stray bits in the last symbol. Empty text is valid and gives no bytes.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    // The padding, then the length: a symbol outside the alphabet anywhere
    // (white space included) is named with its offset first.
    std::size_t pad = 0;
    while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    // At most two '=' are counted as padding. In "A===" the data length is therefore 2, and the
    // '=' at offset 1 is reported as an invalid symbol.
    const std::size_t data_len = text.size() - pad;
    for (std::size_t i = 0; i < data_len; ++i)
        if (sextet(static_cast<unsigned char>(text[i])) < 0)
            return std::unexpected(fmt::format("invalid symbol {} at offset {}",
                                               static_cast<unsigned>(static_cast<unsigned char>(text[i])), i));
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", text.size()));
    // Padding completes the last group only: one "=" after three symbols,
    // two after two.
    if (pad > 0 && data_len % 4 != 4 - pad) return std::unexpected(std::string("invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    // Holds the bits read so far, of which only the lowest `bits` are still waiting for output.
    // Older bits may shift out at the top, which is well defined for an unsigned type. For "TQ=="
    // the values 19 and 16 give 19 * 64 + 16 = 1232; shifting off the 4 spare bits leaves 77, the
    // byte 0x4D.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(sextet(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, as the encoder leaves them. "TR==" would yield the same byte as
    // "TQ==" but has a spare bit set, so it is rejected and each byte sequence keeps a single
    // accepted text.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return std::unexpected(fmt::format("invalid last symbol {} at offset {}: bits set after the last byte",
                                           static_cast<unsigned>(static_cast<unsigned char>(text[data_len - 1])),
                                           data_len - 1));
    return out;
}

// ---------------------------------------------------------------- images

std::expected<std::string, std::string> encode_png(const Texture& image) {
    auto bytes = io::encode(io::ImageFormat::Png, io::RgbaView{image.data.data(), image.width, image.height});
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return base64_encode(*bytes);
}

namespace {

// Chooses the format from the leading bytes alone, never from a file name or a declared type. Data
// too short for a signature simply doesn't match it.
std::optional<io::ImageFormat> sniff(std::span<const std::uint8_t> b) {
    auto starts = [&](std::string_view sig, std::size_t at = 0) {
        if (b.size() < at + sig.size()) return false;
        for (std::size_t i = 0; i < sig.size(); ++i)
            if (b[at + i] != static_cast<std::uint8_t>(sig[i])) return false;
        return true;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return io::ImageFormat::Png;
    if (starts("\xFF\xD8\xFF")) return io::ImageFormat::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return io::ImageFormat::Gif;
    // A RIFF container has a four-byte size after its tag, so the WebP tag is found at offset 8.
    // "RIFF" alone would also match other kinds of container.
    if (starts("RIFF") && starts("WEBP", 8)) return io::ImageFormat::WebP;
    // The lengths are explicit because these signatures contain a zero byte. Built from a plain
    // literal, the view would end there, and the second signature would shrink to "MM".
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return io::ImageFormat::Tiff;
    if (starts("BM")) return io::ImageFormat::Bmp;
    return std::nullopt;
}

// Unicode white space as UTF-8, for trimming the ends of an image text.
std::size_t white_prefix(std::string_view s) {
    // Empty text is treated as a zero byte, which is not white space, so the result is 0 and the
    // trimming loops end. Otherwise the result is the byte length of the one white-space character
    // at the front.
    const unsigned char c0 = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
    if (s.size() >= 3) {
        const auto a = static_cast<unsigned char>(s[0]), b = static_cast<unsigned char>(s[1]),
                   c = static_cast<unsigned char>(s[2]);
        if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                                           // U+1680
        if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;  // U+2000..
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                                           // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                                           // U+3000
    }
    return 0;
}

// The front is stripped one character at a time. The back can't be read backwards directly, since
// a character takes one to three bytes, so each possible tail length is tried. The result is a
// view into the caller's text.
std::string_view trim_white(std::string_view s) {
    while (std::size_t n = white_prefix(s)) s.remove_prefix(n);
    for (;;) {
        bool cut = false;
        for (std::size_t n : {1, 2, 3}) {
            if (s.size() < n) break;
            // Requiring exactly n means the tail is one whole character. For a text ending in C2
            // A0, the lone A0 does not match, but the last two bytes give 2 and are removed
            // together.
            if (white_prefix(s.substr(s.size() - n)) == n) {
                s.remove_suffix(n);
                cut = true;
                break;
            }
        }
        if (!cut) return s;
    }
}

}  // namespace

// Both an unknown signature and a decoder failure come back under the same "cannot decode image"
// context, so callers need not tell them apart.
app::Result<Texture> decode_image(std::span<const std::uint8_t> bytes) {
    const auto format = sniff(bytes);
    if (!format) return std::unexpected(app::Error("unrecognised image format").context("cannot decode image"));
    return app::context(io::decode(*format, bytes), "cannot decode image");
}

app::Result<Texture> read_image(const std::filesystem::path& path) {
    auto bytes = io::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return decode_image(*bytes);
}

namespace {

// The image file's bytes of a Base64 image text.
app::Result<std::vector<std::uint8_t>> b64_bytes(std::string_view text) {
    // Accepts a data URL as well as bare Base64: everything through "base64," is dropped, 7 being
    // the length of that marker. The comma is outside the alphabet, so the marker can't occur
    // within valid Base64 data.
    if (const auto at = text.find("base64,"); at != std::string_view::npos) text = text.substr(at + 7);
    // Trimmed after the prefix is cut, so white space right behind the comma goes too. White space
    // inside the data remains and makes base64_decode fail.
    text = trim_white(text);
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(app::Error(std::move(bytes).error()).context("invalid base64 image"));
    return std::move(*bytes);
}

// The size an image file's header states, in whichever format its bytes are.
std::optional<io::ImageSize> header_size(std::span<const std::uint8_t> bytes) {
    // An unrecognised format gives no size here rather than an error; decode_image reports it
    // later when it meets the same bytes.
    const auto format = sniff(bytes);
    return format ? io::image_size(*format, bytes) : std::nullopt;
}

struct Images {
    Texture mask;
    Texture texture;
};

// A project's two Base64 image texts, decoded once the sizes their headers
// state are known to fit in memory as the window holds them. Errors come in
// the order mask text, unrolling text, memory, mask image, unrolling image.
app::Result<Images> decode_images(std::string_view mask_text, std::string_view texture_text) {
    auto mask_bytes = b64_bytes(mask_text);
    if (!mask_bytes) return std::unexpected(std::move(mask_bytes).error());
    auto texture_bytes = b64_bytes(texture_text);
    if (!texture_bytes) return std::unexpected(std::move(texture_bytes).error());
    // Only the headers have been looked at so far, so a small file that states enormous dimensions
    // is refused before its pixels are allocated.
    if (auto ok = check_image_memory(header_size(*mask_bytes), header_size(*texture_bytes), memory::available());
        !ok)
        return std::unexpected(std::move(ok).error());
    auto mask = decode_image(*mask_bytes);
    if (!mask) return std::unexpected(std::move(mask).error());
    *mask_bytes = {};
    auto texture = decode_image(*texture_bytes);
    if (!texture) return std::unexpected(std::move(texture).error());
    return Images{std::move(*mask), std::move(*texture)};
}

}  // namespace

app::Result<Texture> decode_b64_image(std::string_view text) {
    auto bytes = b64_bytes(text);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return decode_image(*bytes);
}

// Compares the bytes both decoded images would take with the room available. Unknown room means
// the check passes, and a total exactly equal to the room passes as well. An image without a known
// size is left out of the message.
app::Result<void> check_image_memory(std::optional<io::ImageSize> mask, std::optional<io::ImageSize> texture,
                                     std::optional<std::uint64_t> room) {
    if (!room) return {};
    const io::ImageSize m = mask.value_or(io::ImageSize{});
    const io::ImageSize t = texture.value_or(io::ImageSize{});
    const auto mask_bytes = memory::product({m.width, m.height, kMaskBytesPerPixel});
    const auto texture_bytes = memory::product({t.width, t.height, kTextureBytesPerPixel});
    // Stays empty if either product or the sum has no 64-bit result. That case counts as too large
    // and is worded "more than 16 EiB".
    std::optional<std::uint64_t> bytes;
    if (mask_bytes && texture_bytes) bytes = memory::sum({*mask_bytes, *texture_bytes});
    if (bytes && *bytes <= *room) return {};
    std::string what;
    if (mask) what = fmt::format("the mask of {} × {} pixels", m.width, m.height);
    if (mask && texture) what += " and ";
    if (texture) what += fmt::format("the unrolling of {} × {} pixels", t.width, t.height);
    return std::unexpected(app::Error(fmt::format("{} {} {}, more than the {} of memory available", what,
                                                  mask && texture ? "need" : "needs",
                                                  bytes ? memory::size_text(*bytes) : "more than 16 EiB",
                                                  memory::size_text(*room))));
}

// ---------------------------------------------------------------- older layout

namespace {

// The last member of that name, as a parser keeping one value per key would
// have it; none for a value that is not an object.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const Value* found = nullptr;
    // Walks the members directly and doesn't stop at the first match, so among repeated keys the
    // last one wins.
    for (const auto& [k, v] : object.get_ref<const Value::object_t&>())
        if (k == key) found = &v;
    return found;
}

// Typed access to values stored as section and name. The readers change their output only if the
// value exists and has the right type; otherwise the default already in place survives. It keeps a
// reference, so the JSON root must outlive it.
struct Legacy {
    const Value& root;

    const Value* key(std::string_view section, std::string_view name) const {
        const Value* s = member(root, section);
        return s ? member(*s, name) : nullptr;
    }
    void number(std::string_view section, std::string_view name, double& out) const {
        if (const Value* v = key(section, name); v && v->is_number()) out = v->get<double>();
    }
    void boolean(std::string_view section, std::string_view name, bool& out) const {
        if (const Value* v = key(section, name); v && v->is_boolean()) out = v->get<bool>();
    }
    // Nearest integer (halves away from zero), clamped to 32 bits.
    void grid_count(std::string_view section, std::string_view name, std::uint32_t& out) const {
        // A value of 2.5 gives 3 here, where count would give 2. The target is unsigned, so a
        // negative value ends at 0.
        if (const Value* v = key(section, name); v && v->is_number())
            out = saturating_round<std::uint32_t>(v->get<double>());
    }
    // Clamped to 32 bits, fraction dropped.
    void count(std::string_view section, std::string_view name, std::uint32_t& out) const {
        if (const Value* v = key(section, name); v && v->is_number())
            out = saturating_cast<std::uint32_t>(v->get<double>());
    }
    // A missing, non-string or empty text all give the same error. The returned view points into
    // the JSON root and is valid only as long as that root is.
    app::Result<std::string_view> image_text(std::string_view name) const {
        const Value* v = key("persistentState", name);
        if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
            return std::unexpected(app::Error(fmt::format("legacy project has no {}", name)));
        return std::string_view(v->get_ref<const std::string&>());
    }
};

}  // namespace

// Starts from default parameters and overlays whatever the older file contains, so a file lacking
// some settings still opens. The images are the exception: both must be present. Parameters are
// validated before the images are touched, so a bad setting is reported without any decoding.
app::Result<Opened> import_legacy(const Value& root) {
    const Legacy in{root};
    Opened out;
    Params& p = out.params;
    p = Params::defaults();
    // Starting values for older files. The mask settings read from persistentState further down
    // replace their fields if present, and the rest stays as given here.
    out.mask_prep = MaskPrep{false, 0.5, 0.0, true};

    in.number("modelSettings", "interpolationFactor", p.interpolation_factor);
    // Not read through number(), because the raw value has to pass through Uniformity::normalized
    // instead of being stored directly.
    if (const Value* d = in.key("modelSettings", "dFactor"); d && d->is_number())
        p.uniformity = Uniformity::normalized(d->get<double>());
    in.boolean("modelSettings", "dFactorRestrict", p.uniformity_restrict);
    in.number("modelSettings", "radiusModifier", p.radius_factor);
    in.boolean("modelSettings", "enforceIsotropy", p.enforce_isotropy);
    in.boolean("imageSettings", "imageActive", p.image_enabled);
    in.number("imageSettings", "imageRotation", p.rotation);
    in.number("imageSettings", "verticalShift", p.vertical_shift);
    in.number("imageSettings", "cropTop", p.crop.top);
    in.number("imageSettings", "cropBottom", p.crop.bottom);
    in.number("imageSettings", "cropLeft", p.crop.left);
    in.number("imageSettings", "cropRight", p.crop.right);
    in.number("imageSettings", "previewScale", p.input_scale);
    in.boolean("gridSettings", "gridActive", p.grid.enabled);
    in.boolean("gridSettings", "gridUniform", p.grid.uniform);
    in.grid_count("gridSettings", "gridThickness", p.grid.thickness);
    in.grid_count("gridSettings", "gridX", p.grid.lines_vertical);
    in.grid_count("gridSettings", "gridY", p.grid.lines_horizontal);
    in.number("errorSettings", "errorsQuality", p.distortion_quality);
    in.number("advancedSettings", "splineSmoothing", p.smoothing);
    in.number("advancedSettings", "tilt", p.tilt);
    in.count("optimizationSettings", "optimizationMaxIterations", p.optimization.max_iterations);
    in.number("optimizationSettings", "error0Weight", p.optimization.weights[0]);
    in.number("optimizationSettings", "error1Weight", p.optimization.weights[1]);
    in.number("optimizationSettings", "error2Weight", p.optimization.weights[2]);
    in.number("optimizationSettings", "error3Weight", p.optimization.weights[3]);
    in.boolean("optimizationSettings", "optimizeInterpolationFactor", p.optimization.interpolation_factor);
    in.boolean("optimizationSettings", "optimizeDFactor", p.optimization.uniformity);
    in.boolean("optimizationSettings", "optimizeRadiusModifier", p.optimization.radius_factor);
    in.count("persistentState", "renderMaxResolution", p.output_resolution);

    ViewSettings& v = out.view;
    in.boolean("errorSettings", "errorsActive", v.distortion_enabled);
    in.boolean("errorSettings", "errorLegend", v.show_legend);
    in.number("advancedSettings", "absoluteHeightCm", v.height_cm);
    in.boolean("advancedSettings", "showScale", v.show_scale);
    // Like the counts above, a value beyond the float range is clamped: an
    // infinity would be written as null, and the saved project would not
    // open again.
    if (const Value* o = in.key("persistentState", "errorOverlayOpacity"); o && o->is_number())
        v.overlay_opacity = saturating_float(o->get<double>());
    if (const Value* t = in.key("persistentState", "errorOverlayTarget"); t && t->is_string()) {
        // The position in this list becomes the overlay index, so "rerror" selects 3 and the order
        // must not change. A name not listed leaves the overlay at its default.
        constexpr std::array<std::string_view, 5> names{"xerror", "yerror", "xyerror", "rerror", "aerror"};
        for (std::size_t i = 0; i < names.size(); ++i)
            if (t->get_ref<const std::string&>() == names[i]) v.overlay = i;
    }
    in.boolean("persistentState", "maskImageUseLeftHalf", out.mask_prep.use_left_half);
    in.number("persistentState", "maskImageCenter", out.mask_prep.center);
    in.number("persistentState", "maskImageRotation", out.mask_prep.rotation_deg);

    // The readers above accept any number, so this is where the ranges and combinations of the
    // imported parameters get checked as a whole.
    if (auto valid = p.validate(); !valid)
        return std::unexpected(app::Error(valid.error().display()).context("legacy project"));
    const auto mask = in.image_text("maskImageUrl");
    if (!mask) return std::unexpected(mask.error());
    const auto texture = in.image_text("unrollingImageUrl");
    if (!texture) return std::unexpected(texture.error());
    // The two texts are views into the JSON root, which the caller keeps alive until this function
    // returns.
    auto images = decode_images(*mask, *texture);
    if (!images) return std::unexpected(std::move(images).error());
    out.mask = std::move(images->mask);
    out.texture = std::move(images->texture);
    return out;
}

// ---------------------------------------------------------------- whole files

app::Result<Opened> read(const std::filesystem::path& path) {
    auto text = io::read_text_file(path, kFileLimit);
    if (!text) {
        // A content error already names the file; a system error is alone.
        if (!text.error().causes.empty()) return std::unexpected(std::move(text).error());
        return std::unexpected(std::move(text).error().context("cannot read " + path.string()));
    }
    return read_text(*text);
}

// Decides between the two layouts by content. The format string is tested first, so a text
// carrying it is never tried as the older layout, even if its record turns out to be invalid.
app::Result<Opened> read_text(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return std::unexpected(app::Error(std::move(root).error()).context("project file is not valid JSON"));
    // Declared after root, so it is destroyed first, while the value it refers to still exists.
    const json::ReleaseOnExit drop(*root);

    const Value* format = member(*root, "format");
    // Each test protects the next: the string is fetched only once the member is known to exist
    // and to be a string.
    const bool current = root->is_object() && !root->empty() && format && format->is_string() &&
                         format->get_ref<const std::string&>() == kFormat;
    if (!current) {
        // The older layout has no format string of its own to match, so it is recognised by having
        // both of these sections.
        if (member(*root, "modelSettings") && member(*root, "persistentState")) return import_legacy(*root);
        return std::unexpected(app::Error("unknown project format"));
    }

    auto record = ProjectFile::from_json(*root);
    if (!record) return std::unexpected(app::Error(json::describe(record.error(), text)));
    // Runs only after the whole record has been read, so errors in the settings come before errors
    // in the images.
    auto images = decode_images(record->mask_png, record->texture_png);
    if (!images) return std::unexpected(std::move(images).error());
    return Opened{std::move(record->params), record->mask_prep,         record->view,
                  std::move(images->mask),   std::move(images->texture), std::move(record->animation)};
}

// Builds the complete text in memory and touches no file. An image that can't be encoded stops it
// with an error, so a partial project text is never returned.
std::expected<std::string, std::string> write_text(const Params& params, const MaskPrep& mask_prep,
                                                   const ViewSettings& view, const Texture& mask,
                                                   const Texture& texture, const Animation& animation) {
    ProjectFile record;
    record.format = std::string(kFormat);
    record.version = 1;
    record.params = params;
    record.mask_prep = mask_prep;
    record.view = view;
    record.animation = animation;
    auto m = encode_png(mask);
    if (!m) return std::unexpected(std::move(m).error());
    auto t = encode_png(texture);
    if (!t) return std::unexpected(std::move(t).error());
    record.mask_png = std::move(*m);
    record.texture_png = std::move(*t);
    return json::write(record.to_json(), json::Form::Pretty);
}

}  // namespace project

// ---------------------------------------------------------------- the application's side

void OstrelApp::save_project(const Path& path) {
    try {
        save_project_unguarded(path);
    } catch (const std::bad_alloc&) {
        toast("Cannot save: not enough memory", true);
    }
}

// Has three stages: build the text, prepare the new state, write the file. Only a successful write
// changes project_path and saved_fingerprint, so after a failure the application still refers to
// the previously saved project.
void OstrelApp::save_project_unguarded(const Path& path) {
    // Both images are mandatory fields of the record, so a project with only one of them could not
    // be represented.
    if (!raw_mask || !texture) {
        toast("Nothing to save yet.", true);
        return;
    }
    auto text = project::write_text(params, mask_prep, view, *raw_mask, *texture, animation);
    if (!text) {
        toast(fmt::format("Cannot save: {}", text.error()), true);
        return;
    }
    // What the state becomes once the file is written, made first: after
    // the write nothing may fail.
    std::optional<Path> saved_path = path;
    std::string saved = written_fingerprint();
    std::string notice = "Saved " + path.string();
    // Written to a temporary file renamed over the target only when complete,
    // so that a failed save never destroys the project it would replace.
    auto written = io::write_file_atomic(path, std::string_view(*text));
    if (!written) {
        toast(
            "Cannot save: " + project::chain_text(std::move(written).error().context("cannot write " + path.string())),
            true);
        return;
    }
    // From here on the prepared values are only moved into place, which is why they were built
    // before the write.
    project_path = std::move(saved_path);
    saved_fingerprint = std::move(saved);
    toast(std::move(notice), false);
}

void OstrelApp::open_project(const Path& path) {
    try {
        open_project_unguarded(path);
    } catch (const std::bad_alloc&) {
        toast("Cannot open project: not enough memory", true);
    }
}

// Works in two phases. Everything that can run out of memory is built from the opened data first,
// and only then are the members replaced. If reading fails or an allocation throws in the first
// phase, the current project is still intact.
void OstrelApp::open_project_unguarded(const Path& path) {
    auto opened = project::read(path);
    if (!opened) {
        toast("Cannot open project: " + project::chain_text(opened.error()), true);
        return;
    }
    // Everything that needs memory first: the shared unrolling, the
    // prepared mask, the fingerprint of the opened state (setting the mask
    // and the unrolling counts two edits), the path and the notice.
    std::shared_ptr<const Texture> opened_texture = std::make_shared<const Texture>(std::move(opened->texture));
    // Must run before set_raw_mask below, which takes the opened mask by move and leaves nothing
    // to prepare from.
    PreparedMask prepared = prepare_mask(opened->mask, opened->mask_prep);
    // Computed ahead of the changes, so it has to predict the edit count they lead to. The 2 must
    // stay in step with the set_raw_mask and set_texture calls below.
    std::string saved = fingerprint_cache_.update(playback ? playback->saved : opened->params, opened->mask_prep,
                                                  opened->view, opened->animation, input_edits + 2,
                                                  workflow_.state.mask_generation);
    std::optional<Path> opened_path = path;
    std::string notice = "Opened " + text::utf8_lossy(path.filename().string());

    source_kind = SourceKind::ImageFiles;
    set_raw_mask(std::move(opened->mask), std::nullopt);
    set_texture(std::move(opened_texture), std::nullopt);
    mask_prep = opened->mask_prep;
    // Copied rather than moved, because the undo anchor on the next line needs the same
    // parameters.
    params = opened->params;
    undo_anchor = opened->params;
    // The old steps belong to the project being replaced; undoing into them would mix its
    // parameters with the new images.
    undo.clear();
    redo.clear();
    view = opened->view;
    animation = std::move(opened->animation);
    project_path = std::move(opened_path);
    // Hands over the mask prepared above, so the costly preparation is not left until after the
    // state has begun to change.
    install_inputs(std::move(prepared));
    stage = Stage::Unroll;
    unroll_canvas.fit = true;
    saved_fingerprint = std::move(saved);
    toast(std::move(notice), false);
}

}  // namespace ostrel::gui
