// prepare-model and prepare-photo, run through the ostrel2 executable on
// generated meshes and photographs.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/photos.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::Texture;
using Rgba = std::array<std::uint8_t, 4>;
using Vertex = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;

using ostrel_test::Outcome;

// A folder of its own for each test, removed afterwards.
class Prepare : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ostrel_test::fresh_test_folder("ostrel_prepare_");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs ostrel2 with the words in the test's folder.
    Outcome run(const std::vector<std::string>& words) const {
        return ostrel_test::run_program(OSTREL2_EXE, words, dir_.string());
    }

    // The files in the folder other than the given inputs.
    std::vector<std::string> outputs(const std::vector<std::string>& inputs) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Texture load(const std::string& name) const {
        auto t = ostrel::io::load_rgba(path(name));
        EXPECT_TRUE(t) << name;
        return t ? std::move(*t) : Texture{};
    }

    void save(const std::string& name, const Texture& t) const { ASSERT_TRUE(ostrel::io::save_png(path(name), t)); }

    // A binary little-endian PLY file with triangle faces.
    void write_ply(const std::string& name, const std::vector<Vertex>& vertices,
                   const std::vector<Triangle>& triangles) const {
        std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                            "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                            std::to_string(triangles.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
        auto put = [&bytes](const auto& value) {
            char raw[sizeof value];
            std::memcpy(raw, &value, sizeof value);
            bytes.append(raw, sizeof value);
        };
        for (const Vertex& v : vertices)
            for (const float c : v) put(c);
        for (const Triangle& t : triangles) {
            put(std::uint8_t{3});
            for (const std::uint32_t i : t) put(static_cast<std::int32_t>(i));
        }
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

// The side of a cylinder about Z: radius 1, z from −1 to 1, 64 columns and
// 4 rows of quads, each two triangles.
void cylinder(std::vector<Vertex>& v, std::vector<Triangle>& t) {
    constexpr int segments = 64, rings = 4;
    for (int k = 0; k <= rings; ++k)
        for (int s = 0; s < segments; ++s) {
            const double a = 2.0 * std::numbers::pi * s / segments;
            v.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), -1.0f + 2.0f * k / rings});
        }
    for (std::uint32_t k = 0; k < rings; ++k)
        for (std::uint32_t s = 0; s < segments; ++s) {
            const std::uint32_t a = k * segments + s, b = k * segments + (s + 1) % segments;
            t.push_back({a, b, b + segments});
            t.push_back({a, b + segments, a + segments});
        }
}

// A box from `lo` to `hi`.
void box(std::vector<Vertex>& v, std::vector<Triangle>& t, Vertex lo, Vertex hi) {
    const auto base = static_cast<std::uint32_t>(v.size());
    for (int i = 0; i < 8; ++i) v.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    const std::uint32_t faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        t.push_back({base + f[0], base + f[1], base + f[2]});
        t.push_back({base + f[0], base + f[2], base + f[3]});
    }
}

struct Extent {
    std::size_t width = 0, height = 0;  // of the white pixels' bounding box
};

Extent white_extent(const Texture& mask) {
    std::size_t x0 = mask.width, x1 = 0, y0 = mask.height, y1 = 0;
    for (std::size_t y = 0; y < mask.height; ++y)
        for (std::size_t x = 0; x < mask.width; ++x)
            if (mask.pixel(x, y)[0] == 255) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x0 > x1) return {};
    return {x1 - x0 + 1, y1 - y0 + 1};
}

// ---------------------------------------------------------------------------
// prepare-model

TEST_F(Prepare, ModelWritesMaskAndUnrollingWithTwoProgressLines) {
    std::vector<Vertex> v;
    std::vector<Triangle> t;
    cylinder(v, t);
    write_ply("cylinder.ply", v, t);
    const Outcome o = run({"prepare-model", "--model", "cylinder.ply", "--width", "100"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(std::regex_match(o.err, std::regex("loaded 320 vertices, 512 triangles in [0-9]+\\.[0-9] s\n"
                                                   "done in [0-9]+\\.[0-9] s\n")))
        << o.err;
    const Texture mask = load("mask.png");
    EXPECT_EQ(mask.width, 1000u);
    EXPECT_EQ(mask.height, 1000u);
    const Texture unrolling = load("unrolling.png");
    EXPECT_EQ(unrolling.width, 100u);
    EXPECT_EQ(unrolling.height, 63u);  // floor(2 / (2π × 0.5) × 100)
    // No colours: black, fully covered.
    EXPECT_EQ((Rgba{unrolling.pixel(50, 30)[0], unrolling.pixel(50, 30)[1], unrolling.pixel(50, 30)[2],
                    unrolling.pixel(50, 30)[3]}),
              (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(outputs({"cylinder.ply"}), (std::vector<std::string>{"mask.png", "unrolling.png"}));
}

TEST_F(Prepare, ModelTextureIsSampledThroughTheMeshCoordinates) {
    // A single quad with texture coordinates facing +y, half a unit in front
    // of the axis once centred: a lone vertex behind it takes part in the box.
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
        "property float s\nproperty float t\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "-1 0.5 -1 0 0\n1 0.5 -1 1 0\n1 0.5 1 1 1\n-1 0.5 1 0 1\n0 -0.5 0 0 0\n4 0 1 2 3\n";
    std::ofstream(path("quad.ply")) << ply;
    save("tex.png", Texture::create(1, 1, {30, 140, 250, 255}));
    const Outcome o = run({"prepare-model", "--model", "quad.ply", "--model-texture", "tex.png", "--width", "64",
                           "--mask", "out/m.png", "--unrolling", "out/u.tif"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Texture u = load("out/u.tif");
    EXPECT_EQ(u.width, 64u);
    EXPECT_EQ(u.height, 40u);  // floor(2 / (2π × 0.5) × 64)
    const std::uint8_t* middle = u.pixel(32, 20);
    EXPECT_EQ((Rgba{middle[0], middle[1], middle[2], middle[3]}), (Rgba{30, 140, 250, 255}));
}

// A mesh whose colour lives in a texture image unrolls black without one:
// the run says so, and only then.
TEST_F(Prepare, ModelWithTextureCoordinatesButNoColourWarns) {
    const std::string header =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string positions[] = {"-1 0.5 -1", "1 0.5 -1", "1 0.5 1", "-1 0.5 1"};
    using PerVertex = std::array<std::string, 4>;
    auto mesh = [&](const std::string& properties, const PerVertex& per_vertex) {
        std::string text = header + properties + faces;
        for (int i = 0; i < 4; ++i) text += positions[i] + per_vertex[i] + "\n";
        return text + "4 0 1 2 3\n";
    };
    const PerVertex uv = {" 0 0", " 1 0", " 1 1", " 0 1"};
    const PerVertex uv_rgb = {" 0 0 9 9 9", " 1 0 9 9 9", " 1 1 9 9 9", " 0 1 9 9 9"};
    const PerVertex none = {"", "", "", ""};
    std::ofstream(path("uv.ply")) << mesh("property float s\nproperty float t\n", uv);
    std::ofstream(path("uv_rgb.ply"))
        << mesh("property float s\nproperty float t\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n",
                uv_rgb);
    std::ofstream(path("plain.ply")) << mesh("", none);
    save("tex.png", Texture::create(1, 1, {30, 140, 250, 255}));

    const std::string warning =
        "Warning: the mesh has texture coordinates but no vertex colours, so its unrolling comes out black; "
        "--model-texture gives the texture image that colours it\n";
    struct Case {
        std::vector<std::string> words;
        bool warns;
    };
    const Case cases[] = {
        {{"--model", "uv.ply"}, true},
        {{"--model", "uv.ply", "--model-texture", "tex.png"}, false},
        {{"--model", "uv_rgb.ply"}, false},
        {{"--model", "plain.ply"}, false},  // no colour anywhere: nothing to point to
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"prepare-model", "--width", "32"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = run(words);
        ASSERT_EQ(o.status, 0) << c.words[1] << ": " << o.err;
        // The progress lines around it, the warning between them.
        const std::size_t first_end = o.err.find('\n') + 1;
        const std::size_t last_start = o.err.rfind('\n', o.err.size() - 2) + 1;
        EXPECT_TRUE(std::regex_match(o.err.substr(0, first_end),
                                     std::regex("loaded 4 vertices, 2 triangles in [0-9]+\\.[0-9] s\n")))
            << o.err;
        EXPECT_TRUE(std::regex_match(o.err.substr(last_start), std::regex("done in [0-9]+\\.[0-9] s\n"))) << o.err;
        EXPECT_EQ(o.err.substr(first_end, last_start - first_end), c.warns ? warning : "") << c.words.back();
    }
}

TEST_F(Prepare, ModelRotationsComposeInTheOrderGiven) {
    // A bar four units long along x.
    std::vector<Vertex> v;
    std::vector<Triangle> t;
    box(v, t, {-2.0f, -0.5f, -0.5f}, {2.0f, 0.5f, 0.5f});
    write_ply("bar.ply", v, t);
    enum Shape { Wide, Tall, Square };
    struct Case {
        std::vector<std::string> rotate;
        Shape shape;
    };
    const Case cases[] = {
        {{}, Wide},
        {{"y"}, Tall},             // x onto −z
        {{"x", "z"}, Square},      // x stays, then x onto y: seen end-on
        {{"z", "x"}, Tall},        // x onto y, then y onto z
        {{"x", "x"}, Wide},        // half a turn about x
        {{"z", "z", "y"}, Tall},   // x onto −x, then onto z
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"prepare-model", "--model", "bar.ply", "--width", "50"};
        for (const auto& r : c.rotate) words.insert(words.end(), {"--rotate", r});
        const Outcome o = run(words);
        ASSERT_EQ(o.status, 0) << o.err;
        const Extent e = white_extent(load("mask.png"));
        std::string what;
        for (const auto& r : c.rotate) what += r;
        switch (c.shape) {
        case Wide: EXPECT_GT(e.width, 3 * e.height) << what; break;
        case Tall: EXPECT_GT(e.height, 3 * e.width) << what; break;
        case Square: EXPECT_NEAR(static_cast<double>(e.width), static_cast<double>(e.height), 2.0) << what; break;
        }
    }
}

TEST_F(Prepare, ModelFailuresWriteNothing) {
    std::ofstream(path("notes.txt")) << "just some text\n";
    std::vector<Vertex> v;
    std::vector<Triangle> t;
    cylinder(v, t);
    write_ply("cylinder.ply", v, t);
    // A mesh in the y–z plane: no horizontal extent.
    write_ply("flat.ply", {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}}, {{0, 1, 2}});
    // A needle: its unrolling would be about 3e31 rows tall.
    std::vector<Vertex> needle;
    for (const Vertex& p : v) needle.push_back({p[0] * 1e-30f, p[1] * 1e-30f, p[2]});
    write_ply("needle.ply", needle, t);
    const std::vector<std::string> inputs = {"notes.txt", "cylinder.ply", "flat.ply", "needle.ply"};

    struct Case {
        std::vector<std::string> words;
        std::string err;  // the whole of standard error, or its start when it ends with "…"
    };
    const Case cases[] = {
        {{"--model", "notes.txt"}, "Error: not a PLY file\n"},
        {{"--model", "missing.ply"}, "Error: "},
        {{"--model", "cylinder.ply", "--width", "0"}, "Error: --width must be at least 1\n"},
        {{"--model", "flat.ply"},
         "Error: the mesh has no horizontal extent (its largest x is 0), so its unrolling would be infinitely tall\n"},
        {{"--model", "needle.ply", "--width", "100"}, "Error: the unrolling of 100 × "},
        {{"--model", "cylinder.ply", "--width", "1000000000000"}, "Error: the unrolling of 1000000000000 × "},
        {{"--model", "cylinder.ply", "--model-texture", "missing.png"}, "Error: cannot read image missing.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"prepare-model"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = run(words);
        const std::string what = c.words[1] + (c.words.size() > 2 ? " " + c.words[2] + " " + c.words[3] : "");
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_EQ(o.out, "") << what;
        if (c.err.back() == '\n') {
            // Nothing else printed: a failed load happens before the progress line.
            if (c.words[1] == "notes.txt") EXPECT_EQ(o.err, c.err);
            else EXPECT_TRUE(o.err.ends_with(c.err)) << what << ": " << o.err;
        } else {
            EXPECT_NE(o.err.find(c.err), std::string::npos) << what << ": " << o.err;
        }
        EXPECT_TRUE(outputs(inputs).empty()) << what;
    }
}

// ---------------------------------------------------------------------------
// prepare-photo

// A w × h photograph: a vessel of (200, 120, 40) on a uniform blue background,
// columns [x0, x1) and rows [y0, y1).
Texture vessel_photo(std::size_t w, std::size_t h, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            const Rgba c = in ? Rgba{200, 120, 40, 255} : Rgba{30, 60, 200, 255};
            std::memcpy(data.data() + (y * w + x) * 4, c.data(), 4);
        }
    return Texture::create(w, h, std::move(data));
}

TEST_F(Prepare, PhotoWritesMaskAndUnrollingSilently) {
    save("p.png", vessel_photo(300, 200, 100, 200, 20, 180));
    const Outcome o = run({"prepare-photo", "--photo", "p.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Texture mask = load("mask.png");
    EXPECT_EQ(mask.width, 300u);
    EXPECT_EQ(mask.height, 200u);
    EXPECT_EQ(mask.pixel(150, 100)[0], 255);
    EXPECT_EQ(mask.pixel(10, 100)[0], 0);
    const Texture u = load("unrolling.png");
    EXPECT_EQ(u.width, 300u);
    EXPECT_EQ(u.height, 300u);
    EXPECT_EQ(u.pixel(150, 150)[0], 200);
    EXPECT_EQ(outputs({"p.png"}), (std::vector<std::string>{"mask.png", "unrolling.png"}));
}

TEST_F(Prepare, PhotoRotationTurnsBothOutputs) {
    save("p.png", vessel_photo(300, 200, 100, 200, 20, 180));
    const Outcome o = run({"prepare-photo", "--photo", "p.png", "--rotation", "90", "--mask", "m.png", "--unrolling",
                           "u.png", "--center", "0.5"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Texture mask = load("m.png");
    EXPECT_EQ(mask.width, 200u);
    EXPECT_EQ(mask.height, 300u);
    // The vessel, 100 wide and 160 tall, now lies on its side.
    const Extent e = white_extent(mask);
    EXPECT_EQ(e.width, 160u);
    EXPECT_EQ(e.height, 100u);
    EXPECT_EQ(load("u.png").width, 300u);
}

TEST_F(Prepare, PhotoFailuresWriteNothing) {
    save("plain.png", vessel_photo(80, 60, 0, 0, 0, 0));
    save("p.png", vessel_photo(80, 60, 30, 50, 10, 50));
    const std::vector<std::string> inputs = {"plain.png", "p.png"};
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"--photo", "plain.png"}, "Error: no object found in the photo (the background must be one uniform colour)\n"},
        {{"--photo", "missing.png"}, "Error: cannot read image missing.png"},
        {{"--photo", "p.png", "--center", "nan"}, "Error: --center must be a finite number, got NaN\n"},
        {{"--photo", "p.png", "--center", "inf"}, "Error: --center must be a finite number, got inf\n"},
        {{"--photo", "p.png", "--center=-inf"}, "Error: --center must be a finite number, got -inf\n"},
        // A rotation that is not a number leaves no photograph to find a vessel in.
        {{"--photo", "p.png", "--rotation", "nan"}, "Error: no object found in the photo"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"prepare-photo"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = run(words);
        std::string what;
        for (const auto& w : c.words) what += w + " ";
        EXPECT_EQ(o.status, 1) << what;
        EXPECT_EQ(o.out, "") << what;
        if (c.err.back() == '\n') EXPECT_EQ(o.err, c.err) << what;
        else EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << what << ": " << o.err;
        EXPECT_TRUE(outputs(inputs).empty()) << what;
    }
}

// A gentle gradient behind the vessel lifts the segmentation's threshold so
// that only the contact shadow is found: the run fails, says what it found
// and the way on, and writes nothing.
// On a flat backdrop the same vessel converts, and the files hold exactly
// what the preparation library makes of the photograph.
TEST_F(Prepare, PhotoOnAGradientBackdropFailsAndOnAFlatOneConverts) {
    save("gradient.png", ostrel_test::backdrop_photo(300, 200, 170, 230));
    const Outcome failed = run({"prepare-photo", "--photo", "gradient.png"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err,
              "Error: gradient.png: no vessel found against a uniform background: the largest region that differs from "
              "the backdrop's colour covers only 324 pixels; the vessel is too close to that colour, or the backdrop's "
              "own shades vary as much as the vessel differs from it; nothing is written. Detect the vessel instead: "
              "`stitch --detect-vessel gradient.png` makes the mask and unrolling of a single photograph too\n");
    EXPECT_TRUE(outputs({"gradient.png"}).empty());

    const Texture flat = ostrel_test::backdrop_photo(300, 200, 200, 200);
    save("flat.png", flat);
    const Outcome converted = run({"prepare-photo", "--photo", "flat.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "");
    const auto unrolling = ostrel::photo::unroll_photo_cylindrical(flat, 0.5);
    ASSERT_TRUE(unrolling);
    ASSERT_TRUE(ostrel::io::save_png(path("expected_mask.png"), ostrel::mask::mask_from_photo(flat)));
    ASSERT_TRUE(ostrel::io::save_png(path("expected_unrolling.png"), *unrolling));
    EXPECT_EQ(ostrel_test::read_text(path("mask.png")), ostrel_test::read_text(path("expected_mask.png")));
    EXPECT_EQ(ostrel_test::read_text(path("unrolling.png")), ostrel_test::read_text(path("expected_unrolling.png")));
}

TEST_F(Prepare, PhotoFiniteCentreOutsideTheImageIsNotChecked) {
    save("p.png", vessel_photo(80, 60, 30, 50, 10, 50));
    for (const std::string center : {"-3", "2.5"}) {
        const Outcome o = run({"prepare-photo", "--photo", "p.png", "--center=" + center});
        EXPECT_EQ(o.status, 0) << center << ": " << o.err;
        EXPECT_EQ(load("unrolling.png").width, 80u);
    }
}

TEST_F(Prepare, UnwritableUnrollingLeavesTheMaskWritten) {
    save("p.png", vessel_photo(80, 60, 30, 50, 10, 50));
    const Outcome o = run({"prepare-photo", "--photo", "p.png", "--unrolling", "u.jpg"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("Error: cannot write u.jpg", 0), 0u) << o.err;
    EXPECT_EQ(outputs({"p.png"}), (std::vector<std::string>{"mask.png"}));
}

// Path-traced photographs of a dark glazed vase with white bands on a light
// paper sweep: the uniform-background segmentation takes the bands for
// backdrop and keeps the largest piece between them, 24 % of the vase level (one of six pieces)
// and 67 % from 10° above. The bands between the kept piece and the pieces
// above or below it differ from the backdrop beside the outline, so such a
// mask and its unrolling are refused, nothing is written, and the message
// says why, counting the pieces found, and names the detection as the way
// on.
TEST_F(Prepare, PhotoOfAVesselThatLightPaintPartsIsRefused) {
    const fs::path scene = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "dark_glazed_vase";
    struct Case {
        const char* view;
        std::size_t pieces;
        int kept;  // percent of the pieces' pixels
    };
    for (const Case& c : {Case{"ring8_e00/view_03", 4, 48}, Case{"ring8_e10/view_00", 2, 77}}) {
        SCOPED_TRACE(c.view);
        fs::copy_file(scene / (std::string(c.view) + ".jpg"), path("photo.jpg"), fs::copy_options::overwrite_existing);
        // What the segmentation keeps misses far more than 5 % of the vase.
        const Texture photo = load("photo.jpg");
        const auto truth = ostrel::io::load_rgba(scene / (std::string(c.view).insert(10, "truth/") + ".png"));
        ASSERT_TRUE(truth);
        const std::vector<std::uint8_t> kept = ostrel::proxy::segment(photo);
        std::size_t vase = 0, missed = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const bool in_vase = truth->data[i * 4] > 127;
            vase += in_vase ? 1 : 0;
            missed += in_vase && kept[i] == 0 ? 1 : 0;
        }
        EXPECT_GT(missed * 20, vase);

        const Outcome o = run({"prepare-photo", "--photo", "photo.jpg"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "Error: photo.jpg: light paint as light as the background parts the vessel into " +
                             std::to_string(c.pieces) + " pieces; the mask from the uniform background "
                             "keeps " + std::to_string(c.kept) + " % of them; nothing is written. Detect the vessel "
                             "instead: `stitch --detect-vessel photo.jpg` makes the mask and unrolling of a single "
                             "photograph too\n");
        EXPECT_TRUE(outputs({"photo.jpg"}).empty());
    }
}

// A tall vessel on a flat backdrop painted with a white band as light as the
// backdrop all round its middle: refused in the same words. Without the band
// the same photograph converts as before.
TEST_F(Prepare, PhotoWithALightBandAllRoundIsRefusedAndWithoutItConverts) {
    save("banded.png", ostrel_test::banded_vessel_photo(120, 160, {{70, 77}}));
    const Outcome refused = run({"prepare-photo", "--photo", "banded.png"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("parts the vessel into 2 pieces; "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("`stitch --detect-vessel banded.png`"), std::string::npos) << refused.err;
    EXPECT_TRUE(outputs({"banded.png"}).empty());

    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    save("plain.png", plain);
    const Outcome converted = run({"prepare-photo", "--photo", "plain.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(load("mask.png").data, ostrel::mask::mask_from_photo(plain).data);
}

// The way on from a refused photograph names `stitch --detect-vessel` with
// the options of the run that it takes (the output names); a rotation
// asked for must be made to the photograph first, since `stitch` cannot
// turn one, and a --center has no part there, since `stitch` finds the
// axis itself. Without such options the message is as before. The vessel
// parted by a band lies on its side in the photograph turned by the
// rotation's opposite, as a vessel photographed lying down.
TEST_F(Prepare, RefusedPhotoTellsHowToCarryItsOptionsOverToTheDetection) {
    const Texture upright = ostrel_test::banded_vessel_photo(120, 160, {{70, 77}});
    save("upright.png", upright);
    save("lying.png", ostrel::mask::rotate(upright, -90.0));
    save("lying_other_way.png", ostrel::mask::rotate(upright, 90.0));
    const std::string why = "light paint as light as the background parts the vessel into 2 pieces; the mask from the "
                            "uniform background keeps 56 % of them; nothing is written. ";
    struct Case {
        std::vector<std::string> words;  // after "prepare-photo --photo"
        std::string way_on;
    };
    const Case cases[] = {
        {{"upright.png"},
         "Detect the vessel instead: `stitch --detect-vessel upright.png` makes the mask and unrolling of a single "
         "photograph too"},
        {{"upright.png", "--center", "0.5", "--rotation", "0", "--mask", "mask.png"},
         "Detect the vessel instead: `stitch --detect-vessel upright.png` makes the mask and unrolling of a single "
         "photograph too"},
        {{"lying.png", "--rotation", "90"},
         "Detect the vessel instead: `stitch` cannot turn a photograph, so turn it 90° clockwise first, as "
         "--rotation did here; then `stitch --detect-vessel lying.png`, run on the turned photograph, makes the "
         "mask and unrolling of a single photograph too"},
        {{"lying_other_way.png", "--rotation=-90"},
         "Detect the vessel instead: `stitch` cannot turn a photograph, so turn it 90° anticlockwise first, as "
         "--rotation did here; then `stitch --detect-vessel lying_other_way.png`, run on the turned photograph, "
         "makes the mask and unrolling of a single photograph too"},
        {{"upright.png", "--center", "0.45", "--mask", "m.png", "--unrolling", "u.png"},
         "Detect the vessel instead: `stitch --detect-vessel upright.png --mask m.png --unrolling u.png` makes the "
         "mask and unrolling of a single photograph too; `stitch` finds the vessel's axis itself, so --center has "
         "no part there"},
        {{"lying.png", "--rotation", "90", "--center", "0.52", "--unrolling", "u.png"},
         "Detect the vessel instead: `stitch` cannot turn a photograph, so turn it 90° clockwise first, as "
         "--rotation did here; then `stitch --detect-vessel lying.png --unrolling u.png`, run on the turned "
         "photograph, makes the mask and unrolling of a single photograph too; `stitch` finds the vessel's axis "
         "itself, so --center has no part there"},
    };
    const std::vector<std::string> inputs{"upright.png", "lying.png", "lying_other_way.png"};
    for (const Case& c : cases) {
        std::vector<std::string> words{"prepare-photo", "--photo"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 1) << c.words.front();
        EXPECT_EQ(o.err, "Error: " + c.words.front() + ": " + why + c.way_on + "\n");
        EXPECT_TRUE(outputs(inputs).empty()) << c.words.front();
    }
}

}  // namespace
