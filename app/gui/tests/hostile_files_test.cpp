// Files a hostile user hands the window: images that are links to endless
// streams and images without pixels, loaded alone or embedded in projects.
// Each ends in an error notice with the work and the window as they were.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/png_bytes.hpp"
#include "ostrel_test/sanitizers.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// What an open or a load that fails must leave as it was.
struct State {
    std::optional<std::vector<std::uint8_t>> mask;
    std::optional<std::vector<std::uint8_t>> texture;
    Params params;
    std::uint64_t input_edits = 0;
    std::optional<Path> project_path;
    Stage stage = Stage::Source;
    bool operator==(const State&) const = default;
};

State state_of(const OstrelApp& app) {
    State s;
    if (app.raw_mask) s.mask = std::vector<std::uint8_t>(app.raw_mask->data.begin(), app.raw_mask->data.end());
    if (app.texture) s.texture = std::vector<std::uint8_t>(app.texture->data.begin(), app.texture->data.end());
    s.params = app.params;
    s.input_edits = app.input_edits;
    s.project_path = app.project_path;
    s.stage = app.stage;
    return s;
}

std::vector<std::uint8_t> encoded(io::ImageFormat format, const Texture& image) {
    auto bytes = io::encode(format, io::RgbaView{image.data.data(), image.width, image.height});
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A 2 × 2 BMP whose header states a width of 0.
std::vector<std::uint8_t> zero_width_bmp() {
    std::vector<std::uint8_t> bmp = encoded(io::ImageFormat::Bmp, ostrel_test::pattern_texture(2, 2));
    for (std::size_t i = 18; i < 22; ++i) bmp[i] = 0;
    return bmp;
}

// An 8 × 8 grey JPEG whose frame header states width × height.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> jpeg = ostrel_test::jpeg_bytes(
        8, 8, [](int x, int, std::uint8_t* p) { p[0] = static_cast<std::uint8_t>(30 * x); }, 75, {}, 1);
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xff || jpeg[i + 1] != 0xc0) continue;  // start of frame
        jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
        jpeg[i + 6] = static_cast<std::uint8_t>(height);
        jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
        jpeg[i + 8] = static_cast<std::uint8_t>(width);
        break;
    }
    return jpeg;
}

// A project of the current layout holding these two images as Base64.
std::string project_text(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& texture) {
    return R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": ")" +
           project::base64_encode(mask) + R"(", "texture_png": ")" + project::base64_encode(texture) + "\"}";
}

// The older layout holding these two images as data URLs.
std::string legacy_text(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& texture) {
    return R"({"modelSettings": {}, "persistentState": {"maskImageUrl": "data:image/png;base64,)" +
           project::base64_encode(mask) + R"(", "unrollingImageUrl": "data:image/png;base64,)" +
           project::base64_encode(texture) + "\"}}";
}

// The process's address space in use, from /proc.
std::uint64_t address_space_in_use() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmSize:", 7) == 0) std::sscanf(line + 7, "%llu", &kib);
    std::fclose(f);
    return kib * 1024;
}

// Lowers the address-space limit to `room` bytes above what is in use while
// it lives, as `ulimit -v` would for the whole window.
class AddressLimit {
public:
    explicit AddressLimit(std::uint64_t room) {
        ::getrlimit(RLIMIT_AS, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = address_space_in_use() + room;
        set_ = ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
    AddressLimit(const AddressLimit&) = delete;
    AddressLimit& operator=(const AddressLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

// The memory a project's images take in the window: six copies of the mask
// and two of the unrolling, four bytes a pixel each.
TEST(ProjectImageMemory, CountsEveryCopyTheWindowHolds) {
    using Size = std::optional<io::ImageSize>;
    struct Case {
        const char* name;
        Size mask;
        Size texture;
        std::optional<std::uint64_t> room;
        std::string refusal;  // empty when the images fit
    };
    constexpr std::uint64_t MiB = 1 << 20;
    const std::vector<Case> cases = {
        // 100 × 50 × 24 + 200 × 100 × 8 = 280000 bytes.
        {"both fit exactly", io::ImageSize{100, 50}, io::ImageSize{200, 100}, 280000, ""},
        {"one byte short", io::ImageSize{100, 50}, io::ImageSize{200, 100}, 279999,
         "the mask of 100 × 50 pixels and the unrolling of 200 × 100 pixels need 273.4 KiB, more than the 273.4 KiB "
         "of memory available"},
        {"the mask counts six copies", io::ImageSize{1000, 1000}, io::ImageSize{1, 1}, 20 * MiB,
         "the mask of 1000 × 1000 pixels and the unrolling of 1 × 1 pixels need 22.9 MiB, more than the 20.0 MiB of "
         "memory available"},
        {"the unrolling counts two", io::ImageSize{1, 1}, io::ImageSize{16000, 8000}, 512 * MiB,
         "the mask of 1 × 1 pixels and the unrolling of 16000 × 8000 pixels need 976.6 MiB, more than the 512.0 MiB "
         "of memory available"},
        {"the unrolling fits", std::nullopt, io::ImageSize{16000, 8000}, 1024000000, ""},
        {"an unknown size is not named", io::ImageSize{4000, 4000}, std::nullopt, 100 * MiB,
         "the mask of 4000 × 4000 pixels needs 366.2 MiB, more than the 100.0 MiB of memory available"},
        {"sizes beyond 64 bits", io::ImageSize{4294967295, 4294967295}, io::ImageSize{4294967295, 4294967295},
         std::uint64_t{1} << 40,
         "the mask of 4294967295 × 4294967295 pixels and the unrolling of 4294967295 × 4294967295 pixels need more "
         "than 16 EiB, more than the 1.0 TiB of memory available"},
        {"no known room refuses nothing", io::ImageSize{4294967295, 4294967295}, std::nullopt, std::nullopt, ""},
        {"unknown sizes count nothing", std::nullopt, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        const auto checked = project::check_image_memory(c.mask, c.texture, c.room);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message, c.refusal) << c.name;
        }
    }
}

class HostileFiles : public ostrel_test::FolderTest {
protected:
    // A window with work in it: the inputs and a changed setting.
    static void with_work(AppHarness& h) {
        h.load_inputs();
        h.app->params.tilt = 0.25;
        h.app->stage = Stage::Unroll;
        h.frame();
        h.app->toasts.clear();
    }
};

TEST_F(HostileFiles, ImageThatIsAnEndlessStreamIsReportedAndNothingChanges) {
    const fs::path zero = folder_ / "zero.png";
    fs::create_symlink("/dev/zero", zero);
    AppHarness h;
    with_work(h);
    const State before = state_of(*h.app);
    h.app->load_file(zero, FileRole::Mask);
    EXPECT_EQ(state_of(*h.app), before);
    ASSERT_EQ(h.notices().size(), 1u);
    const std::string notice = h.notices()[0];
    EXPECT_TRUE(notice == "E: " + zero.string() + ": the file is larger than 1280 MiB" ||
                notice == "E: " + zero.string() + ": not enough memory to read the file")
        << notice;
}

TEST_F(HostileFiles, ImagesWithoutPixelsAreRefused) {
    const std::vector<std::uint8_t> empty_bmp = zero_width_bmp();
    const std::vector<std::uint8_t> good = encoded(io::ImageFormat::Png, ostrel_test::pattern_texture(8, 4));
    const fs::path bmp = folder_ / "empty.bmp";
    ostrel_test::write_text(bmp, std::string(empty_bmp.begin(), empty_bmp.end()));
    struct Case {
        const char* name;
        std::function<void(OstrelApp&)> act;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"as the mask", [&](OstrelApp& app) { app.load_file(bmp, FileRole::Mask); },
         "E: " + bmp.string() + ": cannot decode image"},
        {"as the unrolling", [&](OstrelApp& app) { app.load_file(bmp, FileRole::Unrolling); },
         "E: " + bmp.string() + ": cannot decode image"},
        {"as a project's mask",
         [&](OstrelApp& app) {
             ostrel_test::write_text(folder_ / "m.ostrel", project_text(empty_bmp, good));
             app.open_project(folder_ / "m.ostrel");
         },
         "E: Cannot open project: cannot decode image: the image of 0 × 2 pixels is empty"},
        {"as a project's unrolling",
         [&](OstrelApp& app) {
             ostrel_test::write_text(folder_ / "u.ostrel", project_text(good, empty_bmp));
             app.open_project(folder_ / "u.ostrel");
         },
         "E: Cannot open project: cannot decode image: the image of 0 × 2 pixels is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        with_work(h);
        const State before = state_of(*h.app);
        c.act(*h.app);
        EXPECT_EQ(state_of(*h.app), before);
        EXPECT_EQ(h.notices(), std::vector<std::string>{c.notice});
    }
}

// Projects of a few hundred bytes whose images claim sizes far beyond any
// memory: refused from their headers, before any pixel is decoded (the
// decode limit would otherwise have been the one to speak), in both layouts
// and in any format; the window keeps its work.
TEST_F(HostileFiles, ImageBombsInProjectsAreRefusedFromTheirHeaders) {
    const std::vector<std::uint8_t> small = encoded(io::ImageFormat::Png, ostrel_test::pattern_texture(8, 4));
    const std::vector<std::uint8_t> huge = ostrel_test::png_claiming(1000000, 1000000);
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // the start of the error
    };
    const std::vector<Case> cases = {
        {"the mask", project_text(huge, small),
         "the mask of 1000000 × 1000000 pixels and the unrolling of 8 × 4 pixels need 21.8 TiB, more than the "},
        {"the unrolling", project_text(small, huge),
         "the mask of 8 × 4 pixels and the unrolling of 1000000 × 1000000 pixels need 7.3 TiB, more than the "},
        {"JPEG images", project_text(jpeg_claiming(65500, 65500), jpeg_claiming(65500, 65500)),
         "the mask of 65500 × 65500 pixels and the unrolling of 65500 × 65500 pixels need 127.9 GiB, more than the "},
        {"the older layout", legacy_text(huge, small),
         "the mask of 1000000 × 1000000 pixels and the unrolling of 8 × 4 pixels need 21.8 TiB, more than the "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.text.size(), 2000u);
        const fs::path path = folder_ / "bomb.ostrel";
        ostrel_test::write_text(path, c.text);
        const auto read = project::read(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message.rfind(c.refusal, 0), 0u) << read.error().message;
        EXPECT_TRUE(read.error().causes.empty());

        AppHarness h;
        with_work(h);
        const State before = state_of(*h.app);
        h.app->open_project(path);
        EXPECT_EQ(state_of(*h.app), before);
        // The memory available, which the message names last, may change
        // between the two readings.
        ASSERT_EQ(h.notices().size(), 1u);
        EXPECT_EQ(h.notices()[0].rfind("E: Cannot open project: " + c.refusal, 0), 0u) << h.notices()[0];
    }
}

// Images that each pass the decode limit alone (16000 × 8000 pixels, 512 MB
// in RGBA) are still refused when the window could not hold them: here under
// an address-space limit, as the window would run under `ulimit -v`. What
// fits goes on to be decoded.
TEST_F(HostileFiles, ProjectImagesAreCountedAgainstTheMemoryAvailable) {
#if defined(OSTREL_TEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
    const std::vector<std::uint8_t> small = encoded(io::ImageFormat::Png, ostrel_test::pattern_texture(8, 4));
    const std::vector<std::uint8_t> wide = ostrel_test::png_claiming(16000, 8000);
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the start of the error
    };
    const std::vector<Case> cases = {
        {"the mask", project_text(wide, small), "the mask of 16000 × 8000 pixels and the unrolling of 8 × 4 pixels need 2.9 GiB, more than the "},
        {"the unrolling", project_text(small, wide), "the mask of 8 × 4 pixels and the unrolling of 16000 × 8000 pixels need 976.6 MiB, more than the "},
        // Within the room: decoded, and refused by the decoder for the
        // pixels the file does not hold.
        {"a header that fits", project_text(small, ostrel_test::png_claiming(200, 100)), "cannot decode image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / "large.ostrel";
        ostrel_test::write_text(path, c.text);
        std::optional<app::Error> error;
        {
            const AddressLimit limit(512ull << 20);
            ASSERT_TRUE(limit.set());
            auto read = project::read(path);
            ASSERT_FALSE(read);
            error = std::move(read).error();
        }
        EXPECT_EQ(error->message.rfind(c.error, 0), 0u) << error->message;
        EXPECT_EQ(error->message.find("decode limit"), std::string::npos) << error->message;
    }
}

}  // namespace
}  // namespace ostrel::gui
