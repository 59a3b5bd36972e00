// The ostrel2 executable fed as a hostile user would feed it: small files
// whose headers or nesting ask for far more than they hold, option values
// at the ends of their ranges, and special files as outputs. Every refusal
// ends with "Error: …" and status 1, within an address-space limit of 1.5 GB.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/png_bytes.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/sanitizers.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_text;
using ostrel_test::write_text;

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so its builds run without the limit.
#if defined(OSTREL_TEST_ADDRESS_SANITIZER)
constexpr bool kAddressLimit = false;
#else
constexpr bool kAddressLimit = true;
#endif

// A value `depth` levels deep: {"k":{"k":…1…}}.
std::string deep_object(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += '1';
    text.append(depth, '}');
    return text;
}

class Hostile : public ::testing::Test {
protected:
    fs::path dir;
    fs::path mask, unrolling;

    void SetUp() override {
        dir = ostrel_test::fresh_test_folder("ostrel_hostile_");
        const auto m = ostrel_test::vase_mask(80, 100);
        mask = dir / "mask.png";
        ASSERT_TRUE(ostrel::io::save_png(mask, ostrel::Texture::create(m.width, m.height, m.rgba)));
        std::vector<std::uint8_t> tex(60 * 50 * 4, 200);
        unrolling = dir / "unrolling.png";
        ASSERT_TRUE(ostrel::io::save_png(unrolling, ostrel::Texture::create(60, 50, tex)));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs ostrel2 under an address-space limit of 1.5 GB.
    static Outcome run_limited(const std::vector<std::string>& words) {
        if (!kAddressLimit) return ostrel_test::run_program(OSTREL2_EXE, words);
        std::vector<std::string> shell = {"-c", "ulimit -v 1572864 && exec \"$0\" \"$@\"", OSTREL2_EXE};
        shell.insert(shell.end(), words.begin(), words.end());
        return ostrel_test::run_program("/bin/sh", shell);
    }
    std::vector<std::string> render_words(std::vector<std::string> more) const {
        std::vector<std::string> words = {"render", "-m", mask.string(), "-u", unrolling.string(), "-o",
                                          (dir / "out.png").string()};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
    static void expect_refusal(const Outcome& o, const std::string& part, const std::string& what) {
        EXPECT_EQ(o.status, 1) << what << "\n" << o.err;
        // Progress lines may come first; the report is the last thing printed.
        const auto report = o.err.starts_with("Error: ") ? 0 : o.err.find("\nError: ");
        EXPECT_NE(report, std::string::npos) << what << "\n" << o.err;
        EXPECT_NE(o.err.find(part), std::string::npos) << what << "\n" << o.err;
    }
};

TEST_F(Hostile, SizesAskedForAreRefusedBeforeAllocating) {
    // One frame more than 900,000: fps × duration frames plus the last keyframe.
    const fs::path keyframes = dir / "k.json";
    write_text(keyframes, R"({"fps": 900000, "keyframes": [{"params": {}, "duration": 1}, {"params": {}, "duration": 1}]})");
    // A grid of 4294967295 lines in a keyframe: each frame's buffers are
    // checked as the render command checks them.
    const fs::path grid_keyframes = dir / "grid.json";
    write_text(grid_keyframes, R"({"fps": 1, "keyframes": [{"params": {"grid": {"enabled": true,
        "lines_vertical": 4294967295}}, "duration": 1}, {"params": {}, "duration": 1}]})");
    // One tall, thin triangle: an unrolling one pixel wide and tens of
    // millions of rows, a working set of gigabytes from a tiny file.
    const fs::path needle = dir / "needle.ply";
    write_text(needle, "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                       "0.000001 0 0\n-0.000001 0 0\n0 0 150\n3 0 1 2\n");
    struct Case {
        std::vector<std::string> words;
        std::string part;
        bool needs_limit = false;  // refused only because of the address-space limit
    };
    const Case cases[] = {
        {render_words({"--output-resolution", "4294967295"}), "lower --output-resolution"},
        {render_words({"--output-resolution", "100000"}), "an image of up to 100000 × 100000 pixels needs 37.3 GiB"},
        {render_words({"--grid", "-x", "4294967295"}), "lower --grid-lines-vertical (-x)"},
        {render_words({"--grid", "-y", "4294967295", "--no-image"}), "a grid of 21 × 4294967295 lines"},
        {{"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", keyframes.string(), "--gif",
          (dir / "a.gif").string()},
         "the animation's 900001 frames of up to 1000 × 1000 pixels need 3.3 TiB"},
        {{"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", grid_keyframes.string(), "--gif",
          (dir / "a.gif").string()},
         "frame 0\n\nCaused by:\n    a grid of 4294967295 × 21 lines needs 201.3 TiB"},
        {{"prepare-model", "--model", needle.string(), "--width", "1", "--mask", (dir / "pm.png").string(),
          "--unrolling", (dir / "pu.png").string()},
         "the unrolling of 1 × ",
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_limit && !kAddressLimit) continue;
        const Outcome o = run_limited(c.words);
        std::string what;
        for (const auto& w : c.words) what += w + " ";
        expect_refusal(o, c.part, what);
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_FALSE(fs::exists(dir / "a.gif"));
    EXPECT_FALSE(fs::exists(dir / "pu.png"));
}

TEST_F(Hostile, HugeImageHeadersAreRefused) {
    // A 1-bit greyscale PNG of 40000 × 40000 pixels in under a hundred bytes.
    const std::vector<std::uint8_t> png = ostrel_test::png_claiming(40000, 40000, 1);
    const fs::path huge = dir / "huge.png";
    write_text(huge, std::string(png.begin(), png.end()));
    const Outcome o = run_limited({"render", "-m", huge.string(), "-u", unrolling.string(), "-o",
                                   (dir / "out.png").string()});
    expect_refusal(o, "Error: cannot read image " + huge.string(), "1-bit PNG");
    EXPECT_NE(o.err.find("decode limit"), std::string::npos) << o.err;
}

// An image without pixels as the unrolling or the mask: refused when read,
// where a zero-width BMP used to pass as an image of "lattice": [1, 0].
TEST_F(Hostile, ImagesWithoutPixelsAreRefused) {
    const auto bytes = ostrel::io::encode(ostrel::io::ImageFormat::Bmp, ostrel::io::RgbaView{
        std::vector<std::uint8_t>(16, 255).data(), 2, 2});
    ASSERT_TRUE(bytes);
    std::string bmp(bytes->begin(), bytes->end());
    for (std::size_t i = 18; i < 22; ++i) bmp[i] = 0;  // width 0
    const fs::path empty = dir / "empty.bmp";
    write_text(empty, bmp);
    const std::string refusal = "Error: cannot read image " + empty.string() +
                                "\n\nCaused by:\n    the image of 0 × 2 pixels is empty\n";
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"info", "-m", mask.string(), "-u", empty.string()},
             {"info", "-m", empty.string(), "-u", unrolling.string()},
             {"render", "-m", mask.string(), "-u", empty.string(), "-o", (dir / "out.png").string()}}) {
        const Outcome o = run_limited(words);
        expect_refusal(o, refusal, words[0] + " " + words[2] + " " + words[4]);
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// Inputs that are links to an endless stream: every image read stops at the
// image file limit (or sooner, when memory runs short) and a mesh within its
// header's bound, each with an error naming the file.
TEST_F(Hostile, EndlessInputsStopWithAnError) {
    for (const char* name : {"zero.png", "zero.jpg", "zero.ply"}) fs::create_symlink("/dev/zero", dir / name);
    const std::string png = (dir / "zero.png").string();
    const std::string jpg = (dir / "zero.jpg").string();
    struct Case {
        std::vector<std::string> words;
        std::string report;  // the start of the error report
    };
    const std::string cannot_read = "Error: cannot read image ";
    const Case cases[] = {
        {{"render", "-m", png, "-u", unrolling.string(), "-o", (dir / "out.png").string()}, cannot_read + png},
        {{"render", "-m", mask.string(), "-u", png, "-o", (dir / "out.png").string()}, cannot_read + png},
        {{"info", "-m", mask.string(), "-u", png}, cannot_read + png},
        {{"detect-vessel", jpg}, cannot_read + jpg},
        {{"prepare-photo", "--photo", jpg, "--mask", (dir / "m.png").string(), "--unrolling",
          (dir / "u.png").string()},
         cannot_read + jpg},
        {{"prepare-model", "--model", (dir / "zero.ply").string(), "--mask", (dir / "m.png").string(),
          "--unrolling", (dir / "u.png").string()},
         "Error: not a PLY file\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run_limited(c.words);
        std::string what;
        for (const auto& w : c.words) what += w + " ";
        expect_refusal(o, c.report, what);
        if (c.report.starts_with(cannot_read)) {
            const bool limit = o.err.find("Caused by:\n    the file is larger than 1280 MiB\n") != std::string::npos;
            const bool memory = o.err.find("Caused by:\n    not enough memory to read the file\n") != std::string::npos;
            EXPECT_TRUE(limit || memory) << what << "\n" << o.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_FALSE(fs::exists(dir / "m.png"));
    EXPECT_FALSE(fs::exists(dir / "zero_mask.png"));
}

TEST_F(Hostile, ParameterAndKeyframeFiles) {
    const fs::path deep = dir / "deep.json";
    write_text(deep, "{\"crop\": " + deep_object(100000) + ", \"tilt\": 0.5}");
    const fs::path bom = dir / "bom.json";
    write_text(bom, "\xEF\xBB\xBF{}");
    const fs::path latin1 = dir / "latin1.json";
    write_text(latin1, "{\"note\": \"caf\xe9\"}");
    const fs::path keyframes_latin1 = dir / "k.json";
    write_text(keyframes_latin1, "{\"fps\": 1, \"keyframes\": [], \"note\": \"\xe9\"}");
    // A string left open runs to the end: the message quotes its start.
    const fs::path open_string = dir / "open.json";
    write_text(open_string, "{\"note\": \"" + std::string(100000, 'Q'));
    const std::string cannot_read = "\n\nCaused by:\n    stream did not contain valid UTF-8\n";
    struct Case {
        std::vector<std::string> words;
        std::string part;
    };
    const Case cases[] = {
        {{"info", "-m", mask.string(), "-u", unrolling.string(), "-p", deep.string()},
         "invalid parameter file " + deep.string() + "\n\nCaused by:\n    nesting deeper than 128 levels at line 1 column"},
        {{"info", "-m", mask.string(), "-u", unrolling.string(), "-p", bom.string()}, "byte-order mark"},
        {{"info", "-m", mask.string(), "-u", unrolling.string(), "-p", open_string.string()},
         "invalid parameter file " + open_string.string() +
             "\n\nCaused by:\n    parse error at line 1, column 100011: syntax error while parsing value - invalid "
             "string: missing closing quote; last read: '\"" + std::string(39, 'Q') + "…'\n"},
        {{"info", "-m", mask.string(), "-u", unrolling.string(), "-p", latin1.string()},
         "Error: cannot read " + latin1.string() + cannot_read},
        {{"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", keyframes_latin1.string(), "--gif",
          (dir / "a.gif").string()},
         "Error: cannot read " + keyframes_latin1.string() + cannot_read},
        {{"info", "-m", mask.string(), "-u", unrolling.string(), "-p", "/dev/zero"},
         "Error: cannot read /dev/zero\n\nCaused by:\n    the file is larger than 64 MiB\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run_limited(c.words);
        expect_refusal(o, c.part, c.words.back());
    }

    // 100,000 unknown keys, each repeated inside a value that is skipped.
    std::string wide = "{";
    for (int i = 0; i < 100000; ++i) wide += "\"note" + std::to_string(i) + "\": {\"a\": 1, \"a\": 2}, ";
    wide += "\"tilt\": 0.5}";
    write_text(dir / "wide.json", wide);
    const Outcome o = run_limited({"info", "-m", mask.string(), "-u", unrolling.string(), "-p",
                                   (dir / "wide.json").string()});
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(Hostile, OutputsThroughLinksPipesAndDevices) {
    // A symbolic link: the file it names gets the parameters, the link stays.
    fs::create_directories(dir / "kept");
    write_text(dir / "kept" / "p.json", "old");
    fs::create_symlink("kept/p.json", dir / "link.json");
    // A replaced file that only its owner may read stays so.
    write_text(dir / "private.json", "old");
    fs::permissions(dir / "private.json", fs::perms::owner_read | fs::perms::owner_write);
    Outcome o = run_limited(render_words({"--save-params", (dir / "link.json").string(), "--stats",
                                          (dir / "private.json").string()}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_TRUE(ostrel::Params::deserialize(read_text(dir / "kept" / "p.json"))) << read_text(dir / "kept" / "p.json");
    EXPECT_EQ(fs::status(dir / "private.json").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ostrel::json::parse(read_text(dir / "private.json")));

    // Statistics on standard output.
    o = run_limited(render_words({"--stats", "/dev/stdout"}));
    ASSERT_EQ(o.status, 0) << o.err;
    const auto stats = ostrel::json::parse(o.out);
    ASSERT_TRUE(stats) << o.out;
    EXPECT_TRUE(stats->contains("distortion_sums"));

    // A FIFO's reader receives the whole file.
    const fs::path fifo = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    o = run_limited(render_words({"--save-params", fifo.string()}));
    reader.join();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(ostrel::Params::deserialize(received)) << received;
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
