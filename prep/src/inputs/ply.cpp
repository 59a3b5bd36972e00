#include "ostrel/prep/ply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "ostrel/core/numeric.hpp"

namespace ostrel::ply {

namespace {

// Every failure inside the reader unwinds to `load` as one of these; nothing
// else leaves this file.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

[[noreturn]] void fail_system(int code) { fail("PLY: " + std::error_code(code, std::system_category()).message()); }

constexpr const char* unexpected_end = "PLY: unexpected end of file";

// ---------------------------------------------------------------------------
// Header model

enum class Ty { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

std::optional<Ty> parse_ty(std::string_view word) {
    struct Entry {
        std::string_view word;
        Ty ty;
    };
    static constexpr Entry table[] = {
        {"char", Ty::Int8},     {"int8", Ty::Int8},       {"uchar", Ty::Uint8},    {"uint8", Ty::Uint8},
        {"short", Ty::Int16},   {"int16", Ty::Int16},     {"ushort", Ty::Uint16},  {"uint16", Ty::Uint16},
        {"int", Ty::Int32},     {"int32", Ty::Int32},     {"uint", Ty::Uint32},    {"uint32", Ty::Uint32},
        {"float", Ty::Float32}, {"float32", Ty::Float32}, {"double", Ty::Float64}, {"float64", Ty::Float64},
    };
    for (const auto& e : table)
        if (e.word == word) return e.ty;
    return std::nullopt;
}

Ty require_ty(std::string_view word) {
    if (auto ty = parse_ty(word)) return *ty;
    fail(fmt::format("PLY: unknown type {}", word));
}

constexpr std::size_t width(Ty ty) {
    switch (ty) {
        case Ty::Int8:
        case Ty::Uint8: return 1;
        case Ty::Int16:
        case Ty::Uint16: return 2;
        case Ty::Int32:
        case Ty::Uint32:
        case Ty::Float32: return 4;
        case Ty::Float64: return 8;
    }
    return 8;
}

constexpr bool is_float(Ty ty) { return ty == Ty::Float32 || ty == Ty::Float64; }

struct Prop {
    std::string name;
    Ty ty;                       // the value type; for a list, the type of its items
    std::optional<Ty> count_ty;  // the length prefix's type; absent for a scalar
};

struct Element {
    std::string name;
    std::vector<Prop> props;
    std::uint64_t count;
};

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

// ---------------------------------------------------------------------------
// Byte source: the file read through one 1 MiB buffer.

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

class Source {
public:
    static constexpr std::size_t buffer_size = 1 << 20;

    // Reads from `fd`, which the caller keeps open for the source's lifetime.
    // A file smaller than the buffer gets a buffer of its own size.
    Source(int fd, std::optional<std::uint64_t> size)
        : fd_(fd),
          size_(size),
          capacity_(size ? static_cast<std::size_t>(std::min<std::uint64_t>(*size, buffer_size)) : buffer_size),
          buffer_(std::make_unique_for_overwrite<unsigned char[]>(capacity_)) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Reads one line up to and including its line feed (or up to the end of
    // the file) into `line`, which must be valid UTF-8. False when the file
    // has nothing left. A line longer than `limit` bytes fails with
    // `too_long` once that many are read.
    bool read_line(std::string& line, std::size_t limit = std::numeric_limits<std::size_t>::max(),
                   const char* too_long = "PLY: line too long") {
        line.clear();
        for (;;) {
            if (pos_ == end_ && !fill()) break;
            const unsigned char* start = buffer_.get() + pos_;
            const auto* lf = static_cast<const unsigned char*>(std::memchr(start, '\n', end_ - pos_));
            const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : end_ - pos_;
            if (take > limit - line.size()) fail(too_long);
            line.append(reinterpret_cast<const char*>(start), take);
            pos_ += take;
            if (lf) break;
        }
        if (!valid_utf8(line)) fail("PLY: line is not valid UTF-8");
        return !line.empty();
    }

    // Copies exactly n bytes; the end of the file first is a failure.
    void read_exact(unsigned char* out, std::size_t n) {
        if (end_ - pos_ >= n) {
            std::memcpy(out, buffer_.get() + pos_, n);
            pos_ += n;
            return;
        }
        while (n > 0) {
            if (pos_ == end_ && !fill()) fail(unexpected_end);
            const std::size_t take = std::min(n, end_ - pos_);
            std::memcpy(out, buffer_.get() + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
    }

    // Passes over n bytes; the end of the file first is a failure.
    void skip(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == end_ && !fill()) fail(unexpected_end);
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
            pos_ += take;
            n -= take;
        }
    }

    // Bytes of the file after the read position, when the file's size is known.
    std::optional<std::uint64_t> remaining() const {
        if (!size_) return std::nullopt;
        const std::uint64_t at = offset_ + pos_;
        return *size_ > at ? *size_ - at : 0;
    }

private:
    // Refills the empty buffer; false at the end of the file.
    bool fill() {
        offset_ += end_;
        pos_ = end_ = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), capacity_);
            if (n > 0) {
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR) fail_system(errno);
        }
    }

    int fd_;
    std::optional<std::uint64_t> size_;
    std::size_t capacity_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;  // file offset of buffer_[0]
};

// ---------------------------------------------------------------------------
// Body values

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// A decimal floating-point number with an optional sign ("+" or "-"),
// including "inf", "infinity" and "nan" in any case. Beyond the range of a
// double it reads as an infinity or zero, as strtod rounds it.
std::optional<double> parse_number(std::string_view token) {
    std::string_view body = token;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body.front() == '-') return std::nullopt;
    }
    if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(body).c_str(), nullptr);
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

class Values {
public:
    Values(Source& source, Format format) : source_(source), format_(format) {}

    bool ascii() const { return format_ == Format::Ascii; }

    // Bytes already taken from the file but not yet consumed: the rest of the
    // current ASCII line, which may hold further elements.
    std::uint64_t pending_bytes() const { return ascii() ? line_.size() - cursor_ : 0; }

    // One value of the given type as a double.
    double next(Ty ty) {
        if (ascii()) {
            const std::string_view token = next_token();
            if (auto v = parse_number(token)) return *v;
            fail(fmt::format("PLY: bad number {}", token));
        }
        unsigned char bytes[8];
        source_.read_exact(bytes, width(ty));
        switch (ty) {
            case Ty::Int8: return decode<std::int8_t>(bytes);
            case Ty::Uint8: return decode<std::uint8_t>(bytes);
            case Ty::Int16: return decode<std::int16_t>(bytes);
            case Ty::Uint16: return decode<std::uint16_t>(bytes);
            case Ty::Int32: return decode<std::int32_t>(bytes);
            case Ty::Uint32: return decode<std::uint32_t>(bytes);
            case Ty::Float32: return decode<float>(bytes);
            case Ty::Float64: return decode<double>(bytes);
        }
        return 0.0;
    }

    // The length of a list, as an unsigned size (negative and NaN give 0).
    std::uint64_t next_length(Ty ty) { return saturating_cast<std::uint64_t>(next(ty)); }

    // Reads and drops n values of the type.
    void drop(Ty ty, std::uint64_t n) {
        if (!ascii()) {
            const std::uint64_t w = width(ty);
            source_.skip(n > std::numeric_limits<std::uint64_t>::max() / w ? std::numeric_limits<std::uint64_t>::max()
                                                                            : n * w);
            return;
        }
        for (std::uint64_t k = 0; k < n; ++k) next(ty);
    }

private:
    // The value stored in the file's byte order, converted exactly to a double.
    template <class T>
    double decode(const unsigned char* bytes) const {
        using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                           std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                                              std::uint64_t>>>;
        Bits bits;
        std::memcpy(&bits, bytes, sizeof bits);
        const std::endian order =
            format_ == Format::BinaryBigEndian ? std::endian::big : std::endian::little;
        if (order != std::endian::native) bits = std::byteswap(bits);
        return static_cast<double>(std::bit_cast<T>(bits));
    }

    std::string_view next_token() {
        for (;;) {
            while (cursor_ < line_.size() && is_space(line_[cursor_])) ++cursor_;
            if (cursor_ < line_.size()) break;
            if (!source_.read_line(line_)) fail(unexpected_end);
            cursor_ = 0;
        }
        const std::size_t start = cursor_;
        while (cursor_ < line_.size() && !is_space(line_[cursor_])) ++cursor_;
        return std::string_view(line_).substr(start, cursor_ - start);
    }

    Source& source_;
    Format format_;
    std::string line_;
    std::size_t cursor_ = 0;
};

// ---------------------------------------------------------------------------
// Header

struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::uint64_t parse_count(std::string_view token) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    std::uint64_t count = 0;
    const bool digits = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits) fail("PLY: bad element count");
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), count);
    if (ec != std::errc{} || ptr != token.data() + token.size()) fail("PLY: bad element count");
    return count;
}

// Most bytes a header may take. Real headers take a few hundred; the bound
// stops a file without line ends (a link to /dev/zero) or with an endless
// header from being read into memory whole.
constexpr std::size_t header_limit = std::size_t{1} << 20;

Header read_header(Source& source) {
    std::string line;
    source.read_line(line, header_limit, "not a PLY file");
    if (trim(line) != "ply") fail("not a PLY file");
    std::size_t left = header_limit - line.size();

    Header header;
    for (;;) {
        if (!source.read_line(line, left, "PLY: the header is longer than 1 MiB")) fail("PLY: header not terminated");
        left -= line.size();
        const auto tokens = split(line);
        if (tokens.size() == 1 && tokens[0] == "end_header") return header;
        if (tokens.size() >= 2 && tokens[0] == "format") {
            if (tokens[1] == "ascii")
                header.format = Format::Ascii;
            else if (tokens[1] == "binary_little_endian")
                header.format = Format::BinaryLittleEndian;
            else if (tokens[1] == "binary_big_endian")
                header.format = Format::BinaryBigEndian;
            else
                fail(fmt::format("PLY: unknown format {}", tokens[1]));
        } else if (tokens.size() == 3 && tokens[0] == "element") {
            header.elements.push_back({std::string(tokens[1]), {}, parse_count(tokens[2])});
        } else if (tokens.size() == 3 && tokens[0] == "property") {
            if (header.elements.empty()) fail("PLY: property before element");
            const Ty ty = require_ty(tokens[1]);
            header.elements.back().props.push_back({std::string(tokens[2]), ty, std::nullopt});
        } else if (tokens.size() == 5 && tokens[0] == "property" && tokens[1] == "list") {
            if (header.elements.empty()) fail("PLY: property before element");
            const Ty item = require_ty(tokens[3]);
            const Ty length = require_ty(tokens[2]);
            header.elements.back().props.push_back({std::string(tokens[4]), item, length});
        }
    }
}

// ---------------------------------------------------------------------------
// Body

// Fewest bytes one entry of the element can take: one byte per value in
// ASCII, the fixed widths (a list's length prefix only) in binary.
std::uint64_t min_entry_bytes(const Element& e, Format format) {
    if (format == Format::Ascii) return e.props.size();
    std::uint64_t bytes = 0;
    for (const auto& p : e.props) bytes += width(p.count_ty ? *p.count_ty : p.ty);
    return bytes;
}

// The header's count is not trusted: an element that cannot fit in the rest
// of the file (the unread part of the current line included) is refused
// before anything is reserved for it. Returns how many entries may be
// reserved for.
std::uint64_t checked_count(const Element& e, Format format, const Source& source, const Values& values) {
    const std::uint64_t min_bytes = min_entry_bytes(e, format);
    const auto remaining = source.remaining();
    if (!remaining) return std::min<std::uint64_t>(e.count, 1 << 16);  // grows with the data actually read
    if (min_bytes == 0) return 0;
    const std::uint64_t most = (*remaining + values.pending_bytes()) / min_bytes;
    if (e.count > most)
        fail(fmt::format("PLY: element {} declares {} entries but the rest of the file holds at most {}", e.name,
                         e.count, most));
    return e.count;
}

std::optional<std::size_t> find_prop(const Element& e, std::initializer_list<std::string_view> names) {
    for (std::size_t j = 0; j < e.props.size(); ++j)
        for (auto n : names)
            if (e.props[j].name == n) return j;
    return std::nullopt;
}

struct Builder {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<std::uint8_t, 3>> colors;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;
    std::vector<std::array<float, 2>> corner_uvs;
    // Colours and texture coordinates are kept only when every vertex
    // element carries them, so that they stay one per position.
    bool any_vertex_element = false;
    bool all_colors = true;
    bool all_uvs = true;
};

void read_vertices(const Element& e, Values& values, const Source& source, Format format, Builder& b) {
    const auto x = find_prop(e, {"x"});
    const auto y = find_prop(e, {"y"});
    const auto z = find_prop(e, {"z"});
    if (!x || !y || !z) fail("PLY: vertices without x/y/z");
    const auto red = find_prop(e, {"red", "r", "diffuse_red"});
    const auto green = find_prop(e, {"green", "g", "diffuse_green"});
    const auto blue = find_prop(e, {"blue", "b", "diffuse_blue"});
    const auto u = find_prop(e, {"s", "u", "texture_u", "texture_s"});
    const auto v = find_prop(e, {"t", "v", "texture_v", "texture_t"});

    b.any_vertex_element = true;
    b.all_colors = b.all_colors && red && green && blue;
    b.all_uvs = b.all_uvs && u && v;
    if (!b.all_colors) b.colors = {};
    if (!b.all_uvs) b.uvs = {};

    const std::uint64_t reserve = checked_count(e, format, source, values);
    b.positions.reserve(b.positions.size() + reserve);
    if (b.all_colors) b.colors.reserve(b.colors.size() + reserve);
    if (b.all_uvs) b.uvs.reserve(b.uvs.size() + reserve);

    std::vector<double> row(e.props.size(), 0.0);
    auto color_byte = [&](std::size_t j) {
        const double scale = is_float(e.props[j].ty) && !e.props[j].count_ty ? 255.0 : 1.0;
        return saturating_round<std::uint8_t>(row[j] * scale);
    };
    for (std::uint64_t i = 0; i < e.count; ++i) {
        for (std::size_t j = 0; j < e.props.size(); ++j) {
            const Prop& p = e.props[j];
            if (p.count_ty)
                values.drop(p.ty, values.next_length(*p.count_ty));
            else
                row[j] = values.next(p.ty);
        }
        b.positions.push_back({static_cast<float>(row[*x]), static_cast<float>(row[*y]), static_cast<float>(row[*z])});
        if (b.all_colors) b.colors.push_back({color_byte(*red), color_byte(*green), color_byte(*blue)});
        if (b.all_uvs) b.uvs.push_back({static_cast<float>(row[*u]), static_cast<float>(row[*v])});
    }
}

void read_faces(const Element& e, Values& values, const Source& source, Format format, Builder& b) {
    const auto index_prop = find_prop(e, {"vertex_indices", "vertex_index"});
    if (!index_prop) fail("PLY: faces without vertex_indices");
    const auto tex_prop = find_prop(e, {"texcoord"});

    const std::uint64_t reserve = checked_count(e, format, source, values);
    b.indices.reserve(b.indices.size() + 3 * reserve);

    std::vector<std::uint32_t> polygon;
    std::vector<float> tex;
    for (std::uint64_t i = 0; i < e.count; ++i) {
        polygon.clear();
        tex.clear();
        bool has_tex = false;
        for (std::size_t j = 0; j < e.props.size(); ++j) {
            const Prop& p = e.props[j];
            if (!p.count_ty) {
                values.next(p.ty);
                continue;
            }
            const std::uint64_t n = values.next_length(*p.count_ty);
            if (j == *index_prop) {
                for (std::uint64_t k = 0; k < n; ++k) polygon.push_back(saturating_cast<std::uint32_t>(values.next(p.ty)));
            } else if (tex_prop && j == *tex_prop) {
                has_tex = true;
                for (std::uint64_t k = 0; k < n; ++k) tex.push_back(static_cast<float>(values.next(p.ty)));
            } else {
                values.drop(p.ty, n);
            }
        }
        const std::size_t n = polygon.size();
        if (n < 3) continue;
        for (std::size_t k = 1; k + 1 < n; ++k) {
            b.indices.push_back(polygon[0]);
            b.indices.push_back(polygon[k]);
            b.indices.push_back(polygon[k + 1]);
        }
        if (has_tex && tex.size() >= 2 * n) {
            for (std::size_t k = 1; k + 1 < n; ++k) {
                b.corner_uvs.push_back({tex[0], tex[1]});
                b.corner_uvs.push_back({tex[2 * k], tex[2 * k + 1]});
                b.corner_uvs.push_back({tex[2 * k + 2], tex[2 * k + 3]});
            }
        }
    }
}

void read_other(const Element& e, Values& values, const Source& source, Format format) {
    checked_count(e, format, source, values);
    for (std::uint64_t i = 0; i < e.count; ++i)
        for (const Prop& p : e.props) {
            if (p.count_ty)
                values.drop(p.ty, values.next_length(*p.count_ty));
            else
                values.next(p.ty);
        }
}

model::Mesh finish(Builder&& b) {
    const std::size_t vertex_count = b.positions.size();
    if (std::any_of(b.indices.begin(), b.indices.end(), [&](std::uint32_t i) { return i >= vertex_count; }))
        fail("PLY: face references a missing vertex");

    model::Mesh mesh;
    const bool with_colors = b.any_vertex_element && b.all_colors;
    const bool with_uvs = b.any_vertex_element && b.all_uvs;
    if (!b.corner_uvs.empty() && b.corner_uvs.size() == b.indices.size()) {
        // Every triangle corner becomes a vertex of its own, carrying its
        // corner's texture coordinates.
        if (b.indices.size() > std::numeric_limits<std::uint32_t>::max())
            fail("PLY: too many triangle corners to give each its own vertex");
        const std::size_t n = b.indices.size();
        mesh.positions.resize(n);
        if (with_colors) mesh.colors.emplace(n);
        for (std::size_t i = 0; i < n; ++i) {
            mesh.positions[i] = b.positions[b.indices[i]];
            if (with_colors) (*mesh.colors)[i] = b.colors[b.indices[i]];
            b.indices[i] = static_cast<std::uint32_t>(i);
        }
        mesh.uvs = std::move(b.corner_uvs);
    } else {
        mesh.positions = std::move(b.positions);
        if (with_colors) mesh.colors = std::move(b.colors);
        if (with_uvs) mesh.uvs = std::move(b.uvs);
    }
    mesh.indices = std::move(b.indices);
    if (mesh.indices.empty()) fail("PLY: the mesh has no faces");
    return mesh;
}

model::Mesh read(Source& source) {
    const Header header = read_header(source);
    Values values(source, header.format);
    Builder builder;
    for (const Element& e : header.elements) {
        if (e.name == "vertex")
            read_vertices(e, values, source, header.format, builder);
        else if (e.name == "face")
            read_faces(e, values, source, header.format, builder);
        else if (!e.props.empty())
            read_other(e, values, source, header.format);
    }
    return finish(std::move(builder));
}

}  // namespace

std::expected<model::Mesh, prep::Error> load(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(prep::Error::invalid(
            fmt::format("{}: {}", path.string(), std::error_code(errno, std::system_category()).message())));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The size bounds what the header's counts may claim. It is known only
    // for regular files (a size of 0 may be a special file that reports none).
    std::optional<std::uint64_t> size;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size = static_cast<std::uint64_t>(st.st_size);

    try {
        Source source(fd, size);
        return read(source);
    } catch (const Failure& f) {
        return std::unexpected(prep::Error::invalid(f.message));
    } catch (const std::bad_alloc&) {
        return std::unexpected(prep::Error::invalid("PLY: not enough memory for the mesh"));
    } catch (const std::length_error&) {
        return std::unexpected(prep::Error::invalid("PLY: not enough memory for the mesh"));
    }
}

}  // namespace ostrel::ply
