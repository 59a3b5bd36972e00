/*
 * Checks the PLY loader from the outside: each test builds the text or bytes of a small file,
 * hands the loader a path to it and compares the result with an expected mesh or an exact error
 * message. Most inputs go through Files, which writes them to a temporary directory, while the
 * fuzz test reuses one MemoryFile because it loads thousands of variants. Body builds the binary
 * parts in either byte order. Tests share just the constant triangle header and body, so they can
 * run in any order, but several of them cut those strings up by searching for fixed words in them.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel_test/files.hpp"

#include "ostrel/prep/ply.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::model::Mesh;
namespace ply = ostrel::ply;

// Body::put depends on this: it takes the host's bytes as little-endian and reverses them for a
// big-endian file. On a big-endian host both orders would come out swapped.
static_assert(std::endian::native == std::endian::little, "the fixtures below are written for a little-endian host");

// Files for one test, removed afterwards.
class Files {
public:
    Files() {
        dir_ = ostrel_test::fresh_test_folder("ostrel_ply_");
    }
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor, where an exception would end the whole test program. A leftover
    // directory does not fail the test.
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

    // Each call takes a new number, so a test can load many files in a row without one overwriting
    // another. The stream is a local, so it is flushed and closed on return, before the loader
    // opens the path. Binary mode keeps line ends and zero bytes as given.
    fs::path write(const std::string& bytes) {
        const fs::path p = dir_ / ("mesh" + std::to_string(next_++) + ".ply");
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // Returns the loader's result unchanged: either a mesh or an error whose display() text the
    // tests compare word for word.
    std::expected<Mesh, ostrel::prep::Error> load(const std::string& bytes) { return ply::load(write(bytes)); }

private:
    fs::path dir_;
    // Number of the next file: the first is mesh0.ply, then mesh1.ply and so on.
    int next_ = 0;
};

// A binary body in either byte order.
struct Body {
    // Must be set before the first put, since bytes already appended are not reordered.
    bool big_endian = false;
    std::string bytes;

    // The type of the argument decides how many bytes are written, so it has to match the property
    // type in the header. A plain 0 is an int and takes four bytes; narrower fields need an
    // explicit put<std::uint8_t>. For example, the 16-bit value 258 becomes 02 01 in a
    // little-endian body and 01 02 in a big-endian one. Returning the body lets calls be chained
    // in file order.
    template <class T>
    Body& put(T value) {
        auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
        if (big_endian) std::reverse(raw.begin(), raw.end());
        bytes.append(raw.data(), raw.size());
        return *this;
    }
};

using Pos = std::array<float, 3>;
using Rgb = std::array<std::uint8_t, 3>;
using Uv = std::array<float, 2>;

// The invariants every successfully read mesh keeps.
void expect_invariants(const Mesh& m) {
    // The ASSERT macros return from this helper alone, so the calling test carries on after a
    // failure here. An empty index list breaks the rule because the loader reports a file without
    // triangles as an error.
    ASSERT_FALSE(m.indices.empty());
    ASSERT_EQ(m.indices.size() % 3, 0u);
    // Strictly less: with three positions the largest valid index is 2.
    for (auto i : m.indices) ASSERT_LT(i, m.positions.size());
    // Colours and texture coordinates are optional as a whole, but when present there is exactly
    // one for each position.
    if (m.colors) {
        ASSERT_EQ(m.colors->size(), m.positions.size());
    }
    if (m.uvs) {
        ASSERT_EQ(m.uvs->size(), m.positions.size());
    }
}

// Tests take this string apart: substr(4) drops the leading "ply" line, and others search for
// "vertex 3", "face 1", "element" or "property" and splice in a replacement. Rewording it, or
// dropping the final line end, breaks those cases.
const std::string tri_header =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
// Three vertices and one face in 26 bytes. The length matters: the messages that say how many
// entries the rest of the file can hold are worked out from it.
const std::string tri_body = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// ---------------------------------------------------------------------------
// The reference mesh: every kind of property, with an element to skip,
// written in each of the three body formats.

enum class Format { Ascii, Little, Big };

// Builds the same four vertices, two skipped entries and two faces in the chosen format, so that
// one expected mesh serves all three. The header differs in its format line alone; the ASCII and
// binary branches below must write the same values in the order that header declares.
std::string reference_file(Format format) {
    std::string header = "ply\n";
    header += format == Format::Ascii    ? "format ascii 1.0\n"
              : format == Format::Little ? "format binary_little_endian 1.0\n"
                                         : "format binary_big_endian 1.0\n";
    // The types are mixed on purpose of coverage: x is a double beside float y and z, the face
    // list has a 16-bit length, and the element named extra sits between vertices and faces. A
    // reader that gets the size of a skipped entry wrong loses its place before the faces.
    header +=
        "comment generated for a test\nobj_info anything at all\n"
        "element vertex 4\nproperty double x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float u\nproperty float v\n"
        "element extra 2\nproperty list uchar short junk\nproperty int more\n"
        "element face 2\nproperty list ushort int vertex_indices\n"
        "end_header\n";
    struct V {
        double x;
        float y, z;
        std::uint8_t r, g, b;
        float u, v;
    };
    // The coordinates are fractions such as 1.5 and 0.25 that float holds exactly, so the double x
    // narrows without loss and the result can be compared with plain equality.
    const V verts[] = {{0, 0, 0, 10, 20, 30, 0, 0},
                       {1.5, 0, 0, 40, 50, 60, 1, 0},
                       {1.5, 1, 0, 70, 80, 90, 1, 1},
                       {0, 1, 0.25f, 200, 210, 220, 0, 1}};
    const std::vector<std::vector<std::int32_t>> faces = {{3, 1, 2}, {0, 1, 2, 3}};
    if (format == Format::Ascii) {
        std::string body;
        // std::to_string prints floating-point values with six decimals, so 0.25 is written as
        // 0.250000 and reads back exactly. A value needing more digits would make the ASCII file
        // differ from the binary ones.
        auto add = [&](auto value, char after) {
            body += std::to_string(value);
            body += after;
        };
        for (const auto& v : verts) {
            add(v.x, ' '), add(v.y, ' '), add(v.z, ' ');
            add(+v.r, ' '), add(+v.g, ' '), add(+v.b, ' ');
            add(v.u, ' '), add(v.v, '\n');
        }
        // Two entries of the skipped element. The first is a list of three items, -1 2 3, followed
        // by 7; the second is an empty list followed by 8.
        body += "3 -1 2 3 7\n0 8\n";
        for (const auto& f : faces) {
            add(f.size(), ' ');
            // The last index of a face is followed by a line end and the others by a space, so
            // every face has its own line.
            for (std::size_t k = 0; k < f.size(); ++k) add(f[k], k + 1 < f.size() ? ' ' : '\n');
        }
        return header + body;
    }
    Body b{format == Format::Big, {}};
    // V may contain padding, so its fields are written one at a time instead of copying the
    // struct. Each vertex takes 8 + 4 + 4 + 3 + 4 + 4 = 27 bytes.
    for (const auto& v : verts) b.put(v.x).put(v.y).put(v.z).put(v.r).put(v.g).put(v.b).put(v.u).put(v.v);
    // The same two skipped entries as in the ASCII branch, now 1 + 6 + 4 = 11 bytes and 1 + 4 = 5
    // bytes. The differing sizes mean they cannot be skipped with one fixed stride.
    b.put<std::uint8_t>(3).put<std::int16_t>(-1).put<std::int16_t>(2).put<std::int16_t>(3).put<std::int32_t>(7);
    b.put<std::uint8_t>(0).put<std::int32_t>(8);
    for (const auto& f : faces) {
        // The header declares the list length as ushort, so the size is narrowed to two bytes; the
        // indices after it are four bytes each.
        b.put(static_cast<std::uint16_t>(f.size()));
        for (auto i : f) b.put(i);
    }
    return header + b.bytes;
}

Mesh reference_mesh() {
    Mesh m;
    m.positions = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 1, 0}, {0, 1, 0.25f}};
    m.colors = std::vector<Rgb>{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
    m.uvs = std::vector<Uv>{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The triangle 3 1 2 stays as it is, and the quad 0 1 2 3 becomes a fan around its first
    // corner: 0 1 2 and 0 2 3. The entries of the skipped element leave no trace in the mesh.
    m.indices = {3, 1, 2, 0, 1, 2, 0, 2, 3};
    return m;
}

TEST(PlyLoad, ReferenceMeshInAllThreeFormats) {
    Files files;
    for (Format f : {Format::Ascii, Format::Little, Format::Big}) {
        auto m = files.load(reference_file(f));
        // error() may be called only on a result without a value. Here the message is streamed
        // just when the assertion fails, which is when there is an error to show.
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(*m, reference_mesh()) << "format " << static_cast<int>(f);
    }
}

// Line breaks in an ASCII body carry no meaning: the whole body on one line,
// or each element's entries run together, read as the same mesh. The counts
// are checked against what is left of the file, the unread rest of the
// current line included.
TEST(PlyLoad, AsciiBodyOnFewerLinesReadsTheSameMesh) {
    const std::string per_line = reference_file(Format::Ascii);
    // The 11 is the length of "end_header" plus its line end, so the body starts at the first
    // vertex value.
    const std::size_t body_start = per_line.find("end_header\n") + 11;
    const std::string header = per_line.substr(0, body_start);
    const std::string body = per_line.substr(body_start);
    auto joined = [](std::string text, char separator) {
        std::replace(text.begin(), text.end(), '\n', separator);
        return text;
    };
    struct Case {
        const char* name;
        std::string file;
    };
    // The search finds the skipped element because no vertex holds a negative number. The
    // character just before this position is the line end of the last vertex, which the last case
    // replaces with a space.
    const std::size_t faces_at = body.find("3 -1");  // the skipped element, then the faces
    // The first case ends in a space and the second has no separator at all after the last number,
    // so both check that the final value counts without a line end. The third keeps a single break
    // between the vertices and everything after them.
    const Case cases[] = {
        {"whole body on one line", header + joined(body, ' ')},
        {"whole body on one line without a line end", header + joined(body.substr(0, body.size() - 1), '\t')},
        {"vertices on one line, then the rest on another",
         header + joined(body.substr(0, faces_at), ' ') + "\n" + joined(body.substr(faces_at), ' ')},
        {"faces on the last vertex's line", header + body.substr(0, faces_at - 1) + " " + body.substr(faces_at)},
    };
    Files files;
    for (const auto& c : cases) {
        auto m = files.load(c.file);
        ASSERT_TRUE(m) << c.name << ": " << m.error().display();
        EXPECT_EQ(*m, reference_mesh()) << c.name;
    }
    // The smallest case: a triangle and its face, all on one line.
    auto triangle = files.load(tri_header + "0 0 0 1 0 0 0 1 0 3 0 1 2\n");
    ASSERT_TRUE(triangle) << triangle.error().display();
    EXPECT_EQ(triangle->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    // A count beyond what the line and the rest of the file hold still fails
    // at once.
    auto too_many = files.load(tri_header.substr(0, tri_header.find("face 1")) + "face 10" +
                               tri_header.substr(tri_header.find("face 1") + 6) + "0 0 0 1 0 0 0 1 0 3 0 1 2\n");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().display(), "PLY: element face declares 10 entries but the rest of the file holds at most 9");
}

// ---------------------------------------------------------------------------
// Failures: each file gives exactly its message.

TEST(PlyLoad, FailuresWithTheirMessages) {
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    // Declares x and y but no z, with no entries at all. The missing property has to be noticed
    // from the header, since there is no vertex to read.
    const std::string vertex_xy =
        "ply\nelement vertex 0\nproperty float x\nproperty float y\nelement face 0\n"
        "property list uchar int vertex_indices\nend_header\n";
    // The messages are compared in full, so they also fix which check comes first when several
    // could apply. In the list line with the types foo and bar both are unknown, and bar, the item
    // type, is the one named. The count 18446744073709551616 is 2 to the 64th, one more than 64
    // bits can hold. A two-corner polygon is not an error by itself, but it gives no triangle, and
    // a mesh without triangles is refused.
    const Case cases[] = {
        {"empty file", "", "not a PLY file"},
        {"upper case magic", "PLY\nformat ascii 1.0\nend_header\n", "not a PLY file"},
        {"magic with a suffix", "plyx\nend_header\n", "not a PLY file"},
        {"magic not on the first line", "\nply\nend_header\n", "not a PLY file"},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 3\n", "PLY: header not terminated"},
        // The header is read whole into memory, so it is bounded.
        {"first line without an end", std::string(3 << 20, '\0'), "not a PLY file"},
        {"header beyond 1 MiB", "ply\n" + [] {
             // Appends whole comment lines until the text is larger than 1 MiB. Every line is
             // short and valid, so it is the total size that breaks the limit; the next case
             // breaks it with one long line.
             std::string comments;
             while (comments.size() <= (1 << 20)) comments += "comment a header that never ends\n";
             return comments;
         }() + "end_header\n",
         "PLY: the header is longer than 1 MiB"},
        {"header line beyond 1 MiB", "ply\ncomment " + std::string(1 << 20, 'x') + "\nend_header\n",
         "PLY: the header is longer than 1 MiB"},
        {"end_header with more on its line", "ply\nend_header now\n0 0 0\n", "PLY: header not terminated"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "PLY: unknown format binary_middle_endian"},
        {"type keywords are case-sensitive", "ply\nelement vertex 1\nproperty Float x\nend_header\n",
         "PLY: unknown type Float"},
        {"list: item type reported first", "ply\nelement face 1\nproperty list foo bar vertex_indices\nend_header\n",
         "PLY: unknown type bar"},
        {"list: unknown length type", "ply\nelement face 1\nproperty list foo int vertex_indices\nend_header\n",
         "PLY: unknown type foo"},
        {"scalar property before element", "ply\nproperty float x\nend_header\n", "PLY: property before element"},
        {"list property before element", "ply\nproperty list foo bar x\nend_header\n",
         "PLY: property before element"},
        {"negative count", "ply\nelement vertex -1\nend_header\n", "PLY: bad element count"},
        {"sign alone", "ply\nelement vertex +\nend_header\n", "PLY: bad element count"},
        {"trailing letter", "ply\nelement vertex 1x\nend_header\n", "PLY: bad element count"},
        {"hexadecimal", "ply\nelement vertex 0x10\nend_header\n", "PLY: bad element count"},
        {"decimal point", "ply\nelement vertex 1.0\nend_header\n", "PLY: bad element count"},
        {"two signs", "ply\nelement vertex ++1\nend_header\n", "PLY: bad element count"},
        {"count overflow", "ply\nelement vertex 18446744073709551616\nend_header\n", "PLY: bad element count"},
        {"vertex lacks z even with count 0", vertex_xy, "PLY: vertices without x/y/z"},
        {"list line with six tokens is ignored",
         "ply\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
         "property list uchar int vertex_indices extra\nend_header\n" + tri_body,
         "PLY: faces without vertex_indices"},
        {"ascii body ends early", tri_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n", "PLY: unexpected end of file"},
        {"ascii body empty", tri_header,
         "PLY: element vertex declares 3 entries but the rest of the file holds at most 0"},
        {"word in place of a number", tri_header + "0 0 0\n1 abc 0\n0 1 0\n3 0 1 2\n", "PLY: bad number abc"},
        {"two signs in a number", tri_header + "0 0 0\n1 +-1 0\n0 1 0\n3 0 1 2\n", "PLY: bad number +-1"},
        {"hexadecimal number", tri_header + "0 0 0\n1 0x1p3 0\n0 1 0\n3 0 1 2\n", "PLY: bad number 0x1p3"},
        {"decimal comma", tri_header + "0 0 0\n1 1,5 0\n0 1 0\n3 0 1 2\n", "PLY: bad number 1,5"},
        {"nan with a payload", tri_header + "0 0 0\n1 nan(1) 0\n0 1 0\n3 0 1 2\n", "PLY: bad number nan(1)"},
        {"index equal to the vertex count", tri_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         "PLY: face references a missing vertex"},
        {"huge index", tri_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 1e20\n", "PLY: face references a missing vertex"},
        {"vertices only",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         "PLY: the mesh has no faces"},
        {"only degenerate polygons", tri_header + "0 0 0\n1 0 0\n0 1 0\n2 0 1\n", "PLY: the mesh has no faces"},
        {"scalar index property",
         "ply\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
         "property int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n2\n",
         "PLY: the mesh has no faces"},
        {"header line not UTF-8", "ply\ncomment caf\xe9\nend_header\n", "PLY: line is not valid UTF-8"},
        {"overlong UTF-8 in the header", "ply\ncomment \xc0\xaf\nend_header\n", "PLY: line is not valid UTF-8"},
        {"body line not UTF-8", tri_header + "0 0 0\n1 0 0\n0 1 0 \xff\n3 0 1 2\n", "PLY: line is not valid UTF-8"},
    };
    Files files;
    for (const auto& c : cases) {
        auto m = files.load(c.file);
        // Must be an assertion and not an expectation: if the file loads after all, calling
        // error() on the result in the next line is undefined.
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().display(), c.message) << c.name;
    }
}

TEST(PlyLoad, FileThatCannotBeOpenedOrRead) {
    Files files;
    const fs::path missing = files.dir() / "missing.ply";
    auto m = ply::load(missing);
    ASSERT_FALSE(m);
    // A failed open names the path, followed by the system's text for the error, without the "PLY:
    // " prefix.
    EXPECT_EQ(m.error().display(), missing.string() + ": No such file or directory");

    // On Linux a directory can be opened for reading and the failure comes from the first read, so
    // the message has the "PLY: " prefix and no path.
    auto dir = ply::load(files.dir());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().display(), "PLY: Is a directory");
}

// A path naming an endless stream stops within the header's bound.
TEST(PlyLoad, EndlessStreamIsNotAPlyFile) {
    Files files;
    const fs::path zero = files.dir() / "zero.ply";
    // The device supplies zero bytes without end and so never a line end. Reading stops only
    // because the loader limits the header's size; without that limit this test would not finish.
    // Removing the test directory deletes the link and not the device.
    fs::create_symlink("/dev/zero", zero);
    auto m = ply::load(zero);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "not a PLY file");
}

// Element counts come from outside: a count the rest of the file cannot hold
// fails at once, before anything is reserved for it.
TEST(PlyLoad, CountsBeyondTheFileFailAtOnce) {
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    Body le;
    // Nine floats make three vertices of 12 bytes, and the face is a one-byte length with three
    // four-byte indices: 36 + 13 = 49 bytes. The cut positions in the cases below refer to this
    // layout.
    le.put(0.0f).put(0.0f).put(0.0f).put(1.0f).put(0.0f).put(0.0f).put(0.0f).put(1.0f).put(0.0f);
    le.put<std::uint8_t>(3).put<std::int32_t>(0).put<std::int32_t>(1).put<std::int32_t>(2);
    const std::string binary_header =
        "ply\nformat binary_little_endian 1.0\nelement vertex {V}\nproperty float x\nproperty float y\n"
        "property float z\nelement face {F}\nproperty list uchar int vertex_indices\nend_header\n";
    // Fills in the two counts, each placeholder being three characters long, and keeps only the
    // first bytes of the body. The counts are strings so that they can be larger than any real
    // file allows.
    auto binary = [&](const std::string& v, const std::string& f, std::size_t keep) {
        std::string h = binary_header;
        h.replace(h.find("{V}"), 3, v);
        h.replace(h.find("{F}"), 3, f);
        return h + le.bytes.substr(0, keep);
    };
    // The largest 64-bit unsigned value. Multiplying it by an entry size would wrap around, so a
    // bound computed that way could let this count through.
    const std::string max = "18446744073709551615";
    const std::string ascii_max =
        "ply\nformat ascii 1.0\nelement vertex " + max +
        "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n" + tri_body;
    // The limits follow from the bytes left divided by the smallest possible entry. In ASCII, 26
    // bytes at one byte per value and three values per vertex give 8. In binary, 49 / 12 gives 4
    // vertices, and a cut at 30 gives 2. A face may be an empty list of one byte, so the 13 bytes
    // after the vertices could hold 13 faces. The cut at 47 passes both count checks and fails two
    // bytes short of the last index.
    const Case cases[] = {
        {"ascii, largest count", ascii_max,
         "PLY: element vertex declares 18446744073709551615 entries but the rest of the file holds at most 8"},
        {"ascii, a billion", tri_header.substr(0, tri_header.find("vertex 3")) + "vertex 1000000000" +
                                 tri_header.substr(tri_header.find("vertex 3") + 8) + tri_body,
         "PLY: element vertex declares 1000000000 entries but the rest of the file holds at most 8"},
        {"binary, largest vertex count", binary(max, "1", 49),
         "PLY: element vertex declares 18446744073709551615 entries but the rest of the file holds at most 4"},
        {"binary, one vertex too many", binary("5", "1", 49),
         "PLY: element vertex declares 5 entries but the rest of the file holds at most 4"},
        {"binary, largest face count", binary("3", max, 49),
         "PLY: element face declares 18446744073709551615 entries but the rest of the file holds at most 13"},
        {"binary, body cut inside the vertices", binary("3", "1", 30),
         "PLY: element vertex declares 3 entries but the rest of the file holds at most 2"},
        {"binary, body cut inside the last index", binary("3", "1", 47), "PLY: unexpected end of file"},
        {"binary, body cut after the vertices", binary("3", "1", 36),
         "PLY: element face declares 1 entries but the rest of the file holds at most 0"},
    };
    Files files;
    for (const auto& c : cases) {
        auto m = files.load(c.file);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().display(), c.message) << c.name;
    }
    // The intact file reads.
    auto whole = files.load(binary("3", "1", 49));
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

// A list length from the file is not trusted either: its items are read one
// by one and the end of the file stops them.
TEST(PlyLoad, LyingListLengthsEndAtTheFileEnd) {
    Files files;
    for (bool big : {false, true}) {
        Body b{big, {}};
        b.put(0.0f).put(0.0f).put(0.0f).put(1.0f).put(0.0f).put(0.0f).put(0.0f).put(1.0f).put(0.0f);
        // The length claims over four billion indices while three follow. The face count of 1 is
        // plausible for the 16 bytes left, so the count check passes and the end of the file has
        // to stop the list. Reserving memory for the claimed length would ask for many gigabytes.
        b.put<std::uint32_t>(4294967295u).put<std::int32_t>(0).put<std::int32_t>(1).put<std::int32_t>(2);
        const std::string header = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                                   " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uint int vertex_indices\nend_header\n";
        auto m = files.load(header + b.bytes);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().display(), "PLY: unexpected end of file");

        // The same length on a list that is only skipped.
        const std::string skipped = std::string("ply\nformat ") +
                                    (big ? "binary_big_endian" : "binary_little_endian") +
                                    " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                    "element face 1\nproperty list uint double junk\n"
                                    "property list uchar int vertex_indices\nend_header\n";
        auto s = files.load(skipped + b.bytes);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().display(), "PLY: unexpected end of file");
    }
    auto ascii = files.load(tri_header + "0 0 0\n1 0 0\n0 1 0\n4294967295 0 1 2\n");
    ASSERT_FALSE(ascii);
    EXPECT_EQ(ascii.error().display(), "PLY: unexpected end of file");
    // An element without properties reads nothing, whatever its count.
    auto empty_elements = files.load("ply\nelement nothing 18446744073709551615\n" + tri_header.substr(4) + tri_body);
    ASSERT_TRUE(empty_elements) << empty_elements.error().display();
}

// A pipe has no size to check counts against: reservations stay small and
// the data that actually arrives bounds the reading.
TEST(PlyLoad, PipeWithAHugeCount) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string file =
        "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" + tri_body;
    // The few hundred bytes fit into the pipe's buffer, so this write completes although nothing
    // is reading yet. A much larger file would block here for good.
    ASSERT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fds[1]);
    // The write end is closed before this call, so the loader meets an end of file instead of
    // waiting for more data. The read end stays open until the load returns, because the path
    // refers to that descriptor.
    auto m = ply::load("/proc/self/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    ASSERT_FALSE(m);
    // The count cannot be refused in advance here. The body holds 13 numbers, enough for four
    // vertices and one value of a fifth, where the input runs out.
    EXPECT_EQ(m.error().display(), "PLY: unexpected end of file");
}

// ---------------------------------------------------------------------------
// Header and layout

TEST(PlyLoad, TriangleAndQuadFanOrder) {
    Files files;
    const std::string file =
        "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 2 0\n"
        "3 0 1 2\n4 1 2 3 4\n5 4 3 2 1 0\n";
    // A polygon of n corners becomes n - 2 triangles that share its first corner, so these three
    // faces give 1 + 2 + 3 = 6 triangles. The five-cornered one, 4 3 2 1 0, becomes 4 3 2, 4 2 1
    // and 4 1 0, which keeps its winding.
    auto m = files.load(file);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3, 1, 3, 4, 4, 3, 2, 4, 2, 1, 4, 1, 0}));
    EXPECT_EQ(m->positions[4], (Pos{0, 2, 0}));
    EXPECT_FALSE(m->colors);
    EXPECT_FALSE(m->uvs);
}

// Every case describes the same triangle in an unusual but accepted way, so all share one expected
// result. Only positions and indices are compared.
TEST(PlyLoad, HeaderVariantsThatRead) {
    struct Case {
        const char* name;
        std::string file;
    };
    // Everything after the "ply" line, so that a case can supply its own first line or insert
    // lines behind it.
    const std::string rest = tri_header.substr(4);
    std::string crlf;
    for (char c : tri_header + tri_body) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // In the face-before-vertex case the indices arrive before any position has been read, so they
    // cannot be checked against positions already loaded. In the last case the vertex row 9 0 2 5
    // 5 0 0 reads as nx 9, x 0, a list of two items 5 5, then y 0 and z 0. The lists have
    // different lengths in each row, so the place of y and z must be found by reading and not from
    // a fixed column.
    const Case cases[] = {
        {"magic with trailing blanks", "ply  \t\n" + rest + tri_body},
        {"magic with leading blanks", "  ply\n" + rest + tri_body},
        {"CRLF line ends throughout", crlf},
        {"no format line is ASCII",
         "ply\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n" + tri_body},
        {"later format line wins",
         "ply\nformat binary_big_endian 1.0\n" + rest + tri_body},  // rest holds "format ascii"
        {"format without version", "ply\nformat ascii\n" + tri_header.substr(tri_header.find("element")) + tri_body},
        {"comments, blank lines and unknown keywords",
         "ply\n\ncomment a b c\nobj_info x\nfrobnicate 1 2 3\nelement\nproperty\n" + rest + tri_body},
        {"count with a plus sign", "ply\nformat ascii 1.0\nelement vertex +3\n" +
                                        tri_header.substr(tri_header.find("property")) + tri_body},
        {"end_header line ending in CRLF",
         tri_header.substr(0, tri_header.size() - 1) + "\r\n" + tri_body},
        {"values spanning lines and several per line", tri_header + "0\n0\n\n\n0 1 0 0 0\t1 0\n   3 0\n1 2"},
        {"values after the last element are not read", tri_header + tri_body + "junk that is not a number\n"},
        {"face before vertex",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nelement vertex 3\n"
         "property float x\nproperty float y\nproperty float z\nend_header\n3 0 1 2\n0 0 0 1 0 0 0 1 0\n"},
        {"edge element between vertex and face",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element edge 2\nproperty int vertex1\nproperty int vertex2\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n0 1\n1 2\n3 0 1 2\n"},
        {"vertex_index as the index name",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_index\nend_header\n" + tri_body},
        {"extra vertex and face properties",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float nx\nproperty float x\nproperty list uchar float w\n"
         "property float y\nproperty float z\nelement face 1\nproperty uchar flags\n"
         "property list uchar int vertex_indices\nproperty list uchar float other\nend_header\n"
         "9 0 2 5 5 0 0\n9 1 0 0 0\n9 0 1 7 1 0\n"
         "1 3 0 1 2 1 0.5\n"},
    };
    Files files;
    for (const auto& c : cases) {
        auto m = files.load(c.file);
        ASSERT_TRUE(m) << c.name << ": " << m.error().display();
        EXPECT_EQ(m->positions, (std::vector<Pos>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})) << c.name;
        EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2})) << c.name;
    }
}

TEST(PlyLoad, IndicesAreTruncatedAndSaturated) {
    Files files;
    // Indices go through a floating-point value: -1 is raised to 0, 1.9 is cut to 1 and nan
    // becomes 0. The triangle that results uses vertex 0 twice and is still kept.
    auto m = files.load(tri_header + "0 0 0\n1 0 0\n0 1 0\n3 -1 1.9 nan\n");
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 0}));

    // A list length is truncated too; a negative one is empty.
    const std::string float_lengths =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list float int vertex_indices\nend_header\n" +
        std::string("0 0 0\n1 0 0\n0 1 0\n-2\n3.7 2 1 0\n");
    auto f = files.load(float_lengths);
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_EQ(f->indices, (std::vector<std::uint32_t>{2, 1, 0}));
}

// ---------------------------------------------------------------------------
// Binary values

TEST(PlyLoad, EveryBinaryTypeInBothByteOrders) {
    struct Case {
        const char* keyword;
        // Writes one value in the type that the keyword names. The body's byte order is applied
        // inside put, so the same entry serves both formats.
        std::function<void(Body&)> put;
        float expected;
    };
    // Both spellings of each type are covered. The large integers are ones float holds exactly,
    // such as 16777216, which is 2 to the 24th. Values like 258 also reveal a wrong byte order,
    // since its swapped bytes would read as 513. The double 1e300 is too large for float and is
    // expected to become infinity.
    const Case cases[] = {
        {"char", [](Body& b) { b.put<std::int8_t>(-5); }, -5},
        {"int8", [](Body& b) { b.put<std::int8_t>(127); }, 127},
        {"uchar", [](Body& b) { b.put<std::uint8_t>(250); }, 250},
        {"uint8", [](Body& b) { b.put<std::uint8_t>(1); }, 1},
        {"short", [](Body& b) { b.put<std::int16_t>(-1234); }, -1234},
        {"int16", [](Body& b) { b.put<std::int16_t>(-32768); }, -32768},
        {"ushort", [](Body& b) { b.put<std::uint16_t>(60000); }, 60000},
        {"uint16", [](Body& b) { b.put<std::uint16_t>(258); }, 258},
        {"int", [](Body& b) { b.put<std::int32_t>(-100000); }, -100000},
        {"int32", [](Body& b) { b.put<std::int32_t>(16777216); }, 16777216},
        {"uint", [](Body& b) { b.put<std::uint32_t>(4000000000u); }, 4000000000.0f},
        {"uint32", [](Body& b) { b.put<std::uint32_t>(65536); }, 65536},
        {"float", [](Body& b) { b.put(1.5f); }, 1.5f},
        {"float32", [](Body& b) { b.put(-0.125f); }, -0.125f},
        {"double", [](Body& b) { b.put(2.25); }, 2.25f},
        {"float64", [](Body& b) { b.put(1e300); }, std::numeric_limits<float>::infinity()},
    };
    Files files;
    for (bool big : {false, true}) {
        for (const auto& c : cases) {
            const std::string header = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                                       " 1.0\nelement vertex 3\nproperty " + c.keyword +
                                       " x\nproperty float y\nproperty float z\nelement face 1\n"
                                       "property list uchar uint vertex_indices\nend_header\n";
            // Only x has the type under test, so its width shifts everything behind it; with a
            // one-byte x, the float y starts at an odd offset. A wrong size for the type would
            // therefore also spoil y, z and the later vertices.
            Body b{big, {}};
            c.put(b);
            b.put(2.0f).put(3.0f);
            c.put(b);
            b.put(4.0f).put(5.0f);
            c.put(b);
            b.put(6.0f).put(7.0f);
            b.put<std::uint8_t>(3).put<std::uint32_t>(2).put<std::uint32_t>(0).put<std::uint32_t>(1);
            auto m = files.load(header + b.bytes);
            ASSERT_TRUE(m) << c.keyword << (big ? " big" : " little") << ": " << m.error().display();
            EXPECT_EQ(m->positions[0], (Pos{c.expected, 2, 3})) << c.keyword << (big ? " big" : " little");
            // The third vertex comes after two full rows, so a size error that adds up from row to
            // row shows here.
            EXPECT_EQ(m->positions[2], (Pos{c.expected, 6, 7})) << c.keyword << (big ? " big" : " little");
            EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{2, 0, 1}));
        }
    }
}

TEST(PlyLoad, BigEndianFloatBytes) {
    const std::string header =
        "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar uchar vertex_indices\nend_header\n";
    // These bytes are written out by hand instead of through Body, so a mistake in its byte
    // reversal cannot hide the same mistake in the loader. The explicit length is needed because
    // the literal contains zero bytes, at which the plain constructor would stop.
    std::string body("\x3F\x80\x00\x00", 4);
    // Zeros for the remaining eight floats: 4 + 32 = 36 bytes, three vertices of 12.
    body += std::string(32, '\0');
    // One length byte and three one-byte indices. The vertices 1 and 2 coincide, and the face is
    // still expected to load.
    body += std::string("\x03\x00\x01\x02", 4);
    Files files;
    auto m = files.load(header + body);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->positions[0], (Pos{1.0f, 0, 0}));
}

// ---------------------------------------------------------------------------
// Colours and texture coordinates

TEST(PlyLoad, ColourConversion) {
    struct Case {
        const char* name;
        std::string props;  // three property lines
        std::string values;  // three values per vertex, one vertex
        std::optional<Rgb> expected;
    };
    // The declared type decides the conversion, not how the number is written. Float and double
    // colours are scaled by 255 and rounded: 0.5 gives 127.5 and then 128, and 0.25 gives 63.75
    // and then 64. Integer types are not scaled, only rounded and limited to 0 to 255, so 254.5 in
    // a uchar column becomes 255 and 300 becomes 255. A nan becomes 0. Without a blue property the
    // mesh has no colours at all.
    const Case cases[] = {
        {"float colours scaled and rounded", "property float red\nproperty float green\nproperty float blue\n",
         "0.5 -0.2 1", Rgb{128, 0, 255}},
        {"double colours", "property double r\nproperty double g\nproperty double b\n", "0.25 nan 2", Rgb{64, 0, 255}},
        {"integer colours clamped", "property int red\nproperty int green\nproperty int blue\n", "300 -4 7",
         Rgb{255, 0, 7}},
        {"integer colour read as a decimal", "property uchar diffuse_red\nproperty uchar diffuse_green\n"
                                             "property uchar diffuse_blue\n",
         "127.5 0.4 254.5", Rgb{128, 0, 255}},
        {"red and green only", "property uchar red\nproperty uchar green\nproperty uchar alpha\n", "1 2 3",
         std::nullopt},
    };
    Files files;
    for (const auto& c : cases) {
        const std::string file =
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
            c.props + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
            "0 0 0 " + c.values + "\n1 0 0 " + c.values + "\n0 1 0 " + c.values + "\n3 0 1 2\n";
        auto m = files.load(file);
        ASSERT_TRUE(m) << c.name << ": " << m.error().display();
        // A file with incomplete colours still loads; the test for it ends here, before the
        // missing optional would be read.
        if (!c.expected) {
            EXPECT_FALSE(m->colors) << c.name;
            continue;
        }
        ASSERT_TRUE(m->colors) << c.name;
        EXPECT_EQ(*m->colors, std::vector<Rgb>(3, *c.expected)) << c.name;
    }
}

TEST(PlyLoad, VertexTextureCoordinates) {
    struct Case {
        const char* name;
        std::string props;
        bool taken;
    };
    // Both halves of a pair must be present. With u but no v the property is read past and the
    // mesh has no texture coordinates.
    const Case cases[] = {
        {"s and t", "property float s\nproperty float t\n", true},
        {"u and v", "property float u\nproperty float v\n", true},
        {"texture_u and texture_v", "property float texture_u\nproperty float texture_v\n", true},
        {"texture_s and texture_t", "property double texture_s\nproperty double texture_t\n", true},
        {"u only", "property float u\nproperty float w\n", false},
    };
    Files files;
    for (const auto& c : cases) {
        const std::string file =
            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
            c.props + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
            "0 0 0 0.25 0.5\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n";
        auto m = files.load(file);
        ASSERT_TRUE(m) << c.name << ": " << m.error().display();
        if (!c.taken) {
            EXPECT_FALSE(m->uvs) << c.name;
            continue;
        }
        ASSERT_TRUE(m->uvs) << c.name;
        EXPECT_EQ(*m->uvs, (std::vector<Uv>{{0.25f, 0.5f}, {1, 0}, {0, 1}})) << c.name;
    }
}

// Corner texture coordinates on every face give each corner its own vertex;
// on only some faces they are dropped.
TEST(PlyLoad, CornerTextureCoordinatesSplitTheMesh) {
    // Despite its name this string also holds the four vertex rows; each test file adds only the
    // two faces. Every vertex carries the coordinates 0 0, so any other value in the result must
    // come from the faces.
    const std::string header =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float u\nproperty float v\n"
        "element face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n"
        "0 0 0 1 1 1 0 0\n1 0 0 2 2 2 0 0\n1 1 0 3 3 3 0 0\n0 1 0 4 4 4 0 0\n";
    Files files;
    // The triangle has six numbers for three corners and the quad eight for four, two per corner.
    // After the fan split there are 3 + 6 = 9 corners, each with its own vertex, and the indices
    // simply count from 0 to 8.
    auto m = files.load(header + "3 2 1 0 6 .1 .2 .3 .4 .5 .6\n4 0 1 2 3 8 1 2 3 4 5 6 7 8\n");
    ASSERT_TRUE(m) << m.error().display();
    expect_invariants(*m);
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m->positions, (std::vector<Pos>{{1, 1, 0}, {1, 0, 0}, {0, 0, 0},  // triangle 2 1 0
                                              {0, 0, 0}, {1, 0, 0}, {1, 1, 0},  // fan 0 1 2
                                              {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));  // fan 0 2 3
    // Colours are copied along with the positions, in the order of the corners. Leaving them at
    // four entries would break the rule of one colour per position.
    EXPECT_EQ(*m->colors, (std::vector<Rgb>{{3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3},
                                            {1, 1, 1}, {3, 3, 3}, {4, 4, 4}}));
    // Corners 0 and 2 of the quad belong to both of its triangles, so their coordinates 1 2 and 5
    // 6 appear twice.
    EXPECT_EQ(*m->uvs, (std::vector<Uv>{{.1f, .2f}, {.3f, .4f}, {.5f, .6f}, {1, 2}, {3, 4}, {5, 6}, {1, 2}, {5, 6},
                                        {7, 8}}));

    // The second face's list is one value short: it adds no corner
    // coordinates, the counts differ and the mesh keeps its vertices.
    auto partial = files.load(header + "3 2 1 0 6 .1 .2 .3 .4 .5 .6\n4 0 1 2 3 7 1 2 3 4 5 6 7\n");
    ASSERT_TRUE(partial) << partial.error().display();
    EXPECT_EQ(partial->positions.size(), 4u);
    EXPECT_EQ(partial->indices, (std::vector<std::uint32_t>{2, 1, 0, 0, 1, 2, 0, 2, 3}));
    // With the corner coordinates dropped, those of the vertices take over again, here 0 0 four
    // times.
    EXPECT_EQ(*partial->uvs, std::vector<Uv>(4, Uv{0, 0}));
}

// Several vertex elements: positions follow each other; colours stay only
// when every vertex element has them, so they remain one per position.
TEST(PlyLoad, SeveralVertexElements) {
    const std::string with_colours = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    // Builds a file with two vertices in the first element and one in the second. The second
    // element's extra values must begin with a space, because they are appended directly to its z.
    // The face uses index 2, so indices count across both elements.
    auto file = [&](const std::string& second_props, const std::string& second_values) {
        return "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n" +
               with_colours + "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n" +
               second_props + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
               "0 0 0 1 2 3\n1 0 0 4 5 6\n0 1 0" + second_values + "\n3 0 1 2\n";
    };
    Files files;
    auto both = files.load(file(with_colours, " 7 8 9"));
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(both->positions, (std::vector<Pos>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(*both->colors, (std::vector<Rgb>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));

    // The second element has no colours. Keeping those of the first would leave two colours for
    // three positions.
    auto one = files.load(file("", ""));
    ASSERT_TRUE(one) << one.error().display();
    expect_invariants(*one);
    EXPECT_FALSE(one->colors);
}

// ---------------------------------------------------------------------------
// Fuzz: every truncation and many byte changes of valid files either read
// into a mesh that keeps the invariants or fail with a clean message.

// One in-memory file whose contents are replaced for each load, so that
// thousands of variants cost no disk traffic.
class MemoryFile {
public:
    // The file exists only in memory and goes away once its descriptor is closed, so there is
    // nothing to clean up on disk.
    MemoryFile() : fd_(::memfd_create("ostrel_ply_fuzz", MFD_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~MemoryFile() { ::close(fd_); }

    // Replaces the contents and returns the same path every time, so a load must be finished
    // before the next call. The path works only while this object lives. Opening it gives the
    // loader its own read position, starting at the beginning.
    fs::path hold(const std::string& bytes) {
        // Without cutting the file to zero first, a short variant written after a longer one would
        // keep the old tail, and a truncation would not be one.
        EXPECT_EQ(::ftruncate(fd_, 0), 0);
        EXPECT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

// Either outcome is accepted, since some changes leave a valid file, such as a different digit in
// a coordinate. What is checked is that a mesh keeps the invariants, and that an error is one of
// the loader's own messages instead of a failed open, which would start with the path.
void expect_clean(MemoryFile& file, const std::string& bytes, const std::string& what) {
    auto m = ply::load(file.hold(bytes));
    if (m) {
        expect_invariants(*m);
        return;
    }
    const std::string& msg = m.error().display();
    EXPECT_TRUE(msg == "not a PLY file" || msg.starts_with("PLY: ")) << what << ": " << msg;
}

TEST(PlyLoad, TruncationsAndByteChangesFailCleanly) {
    const std::string corner_file =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nproperty float s\nproperty float t\nelement face 1\n"
        "property list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n";
    // Three vertices of five floats each, then a face with three indices and six corner
    // coordinates. This brings the splitting of corners into the fuzzing, which the reference
    // files do not reach.
    Body corners;
    for (int i = 0; i < 3; ++i) corners.put(float(i)).put(1.0f).put(2.0f).put(0.5f).put(0.5f);
    // The plain 0, 1 and 2 are ints and so take four bytes each, as the header's int items
    // require; the two list lengths are single bytes.
    corners.put<std::uint8_t>(3).put(0).put(1).put(2).put<std::uint8_t>(6);
    for (int i = 0; i < 6; ++i) corners.put(0.25f * i);

    const std::string sources[] = {reference_file(Format::Little), reference_file(Format::Big),
                                   reference_file(Format::Ascii), corner_file + corners.bytes};
    MemoryFile file;
    // The fixed seed repeats the same random changes on every run with the same library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const auto& valid : sources) {
        // The undamaged file must load first. If it did not, its variants would all fail early and
        // the checks below would show nothing.
        ASSERT_TRUE(ply::load(file.hold(valid)));
        // Tries every length from 0 up to one byte short of the whole file, so each boundary in
        // the header and the body is cut once.
        for (std::size_t keep = 0; keep < valid.size(); ++keep)
            expect_clean(file, valid.substr(0, keep), "truncated to " + std::to_string(keep));
        for (std::size_t at = 0; at < valid.size(); ++at) {
            // Three changes per byte: 0xFF flips all its bits, 0x80 just the top one, which turns
            // an ASCII character into a non-ASCII byte, and the third is random. The random value
            // may be 0, which leaves the file intact and must then load.
            for (int change : {0xFF, 0x80, byte(rng)}) {
                // Starts again from the valid file, so each variant differs from it in one byte at
                // most.
                std::string bad = valid;
                bad[at] = static_cast<char>(bad[at] ^ change);
                expect_clean(file, bad, "byte " + std::to_string(at) + " xor " + std::to_string(change));
            }
        }
    }
}

}  // namespace
