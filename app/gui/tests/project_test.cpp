// Project files: the record reader, the Base64 image texts, saving and
// opening through the application object, and the older layout.

#include "ostrel/gui/project.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/unroll.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::photos_named;

// ---------------------------------------------------------------- fixtures

// A small vase mask whose background is transparent and carries colour, so
// that losing colour under alpha 0 shows.
Texture vase_mask_texture() {
    auto m = ostrel_test::vase_mask(40, 60);
    Texture t = Texture::create(m.width, m.height, std::move(m.rgba));
    // The top four rows get colours that vary with position under alpha 0. With the requested
    // width of 40 the largest values are 39 * 5 = 195 and 3 * 40 = 120, so nothing wraps in a
    // byte. An encoder that cleared or premultiplied hidden colour would change these rows and
    // fail the comparisons of raw_mask->data.
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < t.width; ++x) {
            std::uint8_t* p = t.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = 77;
            p[2] = static_cast<std::uint8_t>(y * 40);
            p[3] = 0;
        }
    return t;
}

// Sixteen bytes are four RGBA pixels. The fixed array type refuses longer lists at compile time
// and fills shorter ones with zeros, so rgba_2x2({}) gives a fully transparent black image.
Texture rgba_2x2(std::array<std::uint8_t, 16> bytes) {
    return Texture::create(2, 2, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A failed encoding is recorded as a test failure and an empty string is returned, so the caller
// goes on. The fatal ASSERT macros cannot be used here because the function returns a value.
std::string b64_png(const Texture& t) {
    auto text = project::encode_png(t);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Baseline JPEG bytes of a w × h image of one colour.
std::vector<std::uint8_t> jpeg_bytes(int w, int h, std::array<std::uint8_t, 3> rgb) {
    // The callback ignores the pixel position and writes the same three components everywhere, so
    // a decoded pixel can be checked at any position.
    return ostrel_test::jpeg_bytes(
        w, h, [&](int, int, std::uint8_t* p) { std::copy(rgb.begin(), rgb.end(), p); }, 100);
}

// The six required members of the current layout with empty images.
const std::string kRequired =
    R"("format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": "", "texture_png": "")";

// The text has to be well-formed JSON, because the parsed value is dereferenced in any case. The
// returned error is then the verdict of from_json alone, without the wrapping that open_project
// puts around it.
std::expected<ProjectFile, json::ReadError> read_record(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << v.error();
    return ProjectFile::from_json(*v);
}

// ---------------------------------------------------------------- the record reader

TEST(ProjectRecord, MinimalObjectTakesTheDefaultViewAndAnimation) {
    // kRequired holds members without the outer braces, so that each test can append further
    // members, or repeat one, before closing the object. Here nothing is appended, which leaves
    // view and animation absent.
    auto r = read_record("{" + kRequired + "}");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->format, "ostrel2-project");
    EXPECT_EQ(r->version, 1u);
    EXPECT_FALSE(r->view.distortion_enabled);
    EXPECT_FALSE(r->view.overlay.has_value());
    EXPECT_EQ(r->view.overlay_opacity, 0.5f);
    EXPECT_TRUE(r->view.show_legend);
    EXPECT_FALSE(r->view.show_scale);
    EXPECT_EQ(r->view.height_cm, 100.0);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma inside Animation{24.0, {}} would split the macro argument.
    EXPECT_EQ(r->animation, (Animation{24.0, {}}));
    EXPECT_EQ(r->params, Params::defaults());
}

// Each case pairs a text that must be read with a check on the resulting record. Objects and
// positional arrays are both accepted, for the whole project as well as for its view.
TEST(ProjectRecord, AcceptedFormsAndWhatTheyRead) {
    struct Case {
        const char* name;
        std::string text;
        // Runs only once the record has been read, so a check may use the record without testing
        // for an error first.
        std::function<void(const ProjectFile&)> check;
    };
    const std::vector<Case> cases{
        {"extra key is skipped whatever it holds", "{" + kRequired + R"(, "extra": {"a": [1, {"b": null}]}})",
         [](const ProjectFile& p) { EXPECT_EQ(p.view, ViewSettings{}); }},
        {"overlay null is none", "{" + kRequired + R"(, "view": {"overlay": null}})",
         [](const ProjectFile& p) { EXPECT_FALSE(p.view.overlay); }},
        {"overlay 4", "{" + kRequired + R"(, "view": {"overlay": 4}})",
         [](const ProjectFile& p) { EXPECT_EQ(p.view.overlay, 4u); }},
        {"opacity as the integer 1", "{" + kRequired + R"(, "view": {"overlay_opacity": 1}})",
         [](const ProjectFile& p) { EXPECT_EQ(p.view.overlay_opacity, 1.0f); }},
        {"opacity rounded to 32 bits", "{" + kRequired + R"(, "view": {"overlay_opacity": 0.1}})",
         [](const ProjectFile& p) { EXPECT_EQ(p.view.overlay_opacity, 0.1f); }},
        {"view as an array of six", "{" + kRequired + R"(, "view": [true, 2, 0.25, false, true, 12.5]})",
         [](const ProjectFile& p) {
             // The array is positional, in the order in which ViewSettings is written:
             // distortion_enabled, overlay, overlay_opacity, show_legend, show_scale, height_cm.
             EXPECT_EQ(p.view, (ViewSettings{true, 2, 0.25f, false, true, 12.5}));
         }},
        {"view as a short array", "{" + kRequired + R"(, "view": [true]})",
         [](const ProjectFile& p) {
             // One element sets only the first field. The missing tail falls back to the defaults,
             // which is why show_legend is still true.
             EXPECT_TRUE(p.view.distortion_enabled);
             EXPECT_TRUE(p.view.show_legend);
         }},
        {"array of 7 takes the default animation", R"(["ostrel2-project", 1, {}, {}, {}, "m", "t"])",
         [](const ProjectFile& p) {
             // The image texts are the sixth and seventh elements, and only the animation after
             // them may be left out. "m" and "t" are no Base64 images, which shows that reading
             // the record stores the texts without decoding them.
             EXPECT_EQ(p.mask_png, "m");
             EXPECT_EQ(p.texture_png, "t");
             EXPECT_EQ(p.animation, (Animation{24.0, {}}));
         }},
        {"array of 8", R"(["ostrel2-project", 7, {}, {}, {}, "m", "t", {"fps": 12, "keyframes": []}])",
         [](const ProjectFile& p) {
             // The reader stores whatever version it finds, 7 here, and does not compare it with a
             // supported one.
             EXPECT_EQ(p.version, 7u);
             EXPECT_EQ(p.animation.fps, 12.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_record(c.text);
        // A text that cannot be read ends the whole test, not just this case, because the record
        // is dereferenced on the next line.
        ASSERT_TRUE(r) << r.error().message;
        c.check(*r);
    }
}

// These messages are compared in full and end without a position. When open_project meets the same
// kind of fault in a file, the message continues with " at line ".
TEST(ProjectRecord, RefusedFormsNameTheFault) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Repeated keys have to survive parsing, or from_json could not report them. With several
    // members missing, the first required one is named: {"version": 1} lacks five and reports
    // `format`. A short array is reported by its actual length. The value 4294967296 is 2^32, one
    // more than a u32 holds, and 1.0 is refused for an integer field even though its fraction is
    // zero.
    const std::vector<Case> cases{
        {R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": ""})",
         "missing field `texture_png`"},
        {R"({"version": 1})", "missing field `format`"},
        {"{" + kRequired + R"(, "params": {}})", "duplicate field `params`"},
        {"{" + kRequired + R"(, "view": {"overlay": -1}})", "invalid value: integer `-1`, expected u64"},
        {"{" + kRequired + R"(, "view": {"show_legend": "yes"}})", "invalid type: string \"yes\", expected a boolean"},
        {"{" + kRequired + R"(, "view": {"height_cm": 1, "height_cm": 2}})", "duplicate field `height_cm`"},
        {"{" + kRequired + R"(, "view": "wide"})", "invalid type: string \"wide\", expected struct ViewSettings"},
        {"{" + kRequired + R"(, "view": [true, null, 0.5, true, false, 100, 1]})",
         "invalid length 7, expected fewer elements in array"},
        {R"(["ostrel2-project", 1, {}, {}, {}])", "invalid length 5, expected struct ProjectFile with 8 elements"},
        {R"(["ostrel2-project", 1, {}])", "invalid length 3, expected struct ProjectFile with 8 elements"},
        {R"(["ostrel2-project", 1, {}, {}, {}, "m", "t", {"fps": 24, "keyframes": []}, 0])",
         "invalid length 9, expected fewer elements in array"},
        {R"("a project")", "invalid type: string \"a project\", expected struct ProjectFile"},
        {R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": null,
            "texture_png": ""})",
         "invalid type: null, expected a string"},
        {R"({"format": "ostrel2-project", "version": 4294967296, "params": {}, "mask_prep": {},
            "mask_png": "", "texture_png": ""})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"format": "ostrel2-project", "version": 1.0, "params": {}, "mask_prep": {},
            "mask_png": "", "texture_png": ""})",
         "invalid type: floating point `1.0`, expected u32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_record(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(ProjectRecord, ViewSettingsWriteTheirFieldsInOrderAndReadBack) {
    const ViewSettings none{};
    // An absent overlay is written as null and not left out, so all six keys are present whatever
    // the settings. The whole-number height keeps its ".0" and so stays a floating point number in
    // the text.
    EXPECT_EQ(json::write(none.to_json(), json::Form::Compact),
              R"({"distortion_enabled":false,"overlay":null,"overlay_opacity":0.5,"show_legend":true,)"
              R"("show_scale":false,"height_cm":100.0})");
    // A 32-bit opacity is written in its own shortest form, not the 64-bit
    // expansion of the float.
    const ViewSettings some{true, 3, 0.1f, false, true, 31.25};
    EXPECT_EQ(json::write(some.to_json(), json::Form::Compact),
              R"({"distortion_enabled":true,"overlay":3,"overlay_opacity":0.1,"show_legend":false,)"
              R"("show_scale":true,"height_cm":31.25})");
    // This reads the JSON value back directly, without going through text, so a failure here lies
    // in the field mapping and not in number formatting.
    auto back = ViewSettings::from_json(some.to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, some);
}

// ---------------------------------------------------------------- Base64 and images

TEST(Base64, EncodesTheStandardVectors) {
    // The lengths cover each remainder modulo three: one byte left over gives two '=', two give
    // one, and none gives no padding. The last pair reaches the end of the alphabet: the bits of
    // FB FF split into 62, 63 and, with two zero bits added, 60, which are '+', '/' and '8'.
    const std::vector<std::pair<std::string, std::string>> vectors{{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"},
                                                                   {"\xfb\xff", "+/8="}};
    for (const auto& [plain, coded] : vectors) {
        // Converting each char to uint8_t keeps its bit pattern even where char is signed, so
        // "\xfb" becomes 251.
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(project::base64_encode(bytes), coded);
        auto back = project::base64_decode(coded);
        ASSERT_TRUE(back) << coded << ": " << back.error();
        EXPECT_EQ(*back, bytes) << coded;
    }
}

TEST(Base64, StrictDecodingRefusesWhatTheStandardDoesNot) {
    // The refused texts have too little or too much padding, padding in the middle, white space,
    // or the URL alphabet's '-' and '_'. "Zh==" and "Zm9=" have correct lengths but leave non-zero
    // bits unused: 'h' is 33, binary 100001, and only its top two bits belong to the byte, whereas
    // 'g' is 32 and leaves zeros.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Zm8", "Zh==", "Zm9=", "Zm9v\nYmFy", "Zm9v YmFy", " Zm9v", "Zm9v=Zm9",
                            "Z===", "Zm9v-_8=", "Zm9vYmFy=", "===="}) {
        EXPECT_FALSE(project::base64_decode(bad)) << '"' << bad << '"';
    }
}

TEST(ImageText, PrefixAndOuterWhiteSpaceAreDroppedLinesInsideAreNot) {
    const Texture image = rgba_2x2({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const std::string b64 = b64_png(image);
    // White space goes at both ends, also between the data prefix and the Base64 text, so trimming
    // before the prefix is removed is not enough. C2 A0 and E3 80 80 are the UTF-8 forms of the
    // no-break space and the ideographic space, so trimming has to look at characters beyond
    // ASCII.
    for (const std::string& text : {b64, "data:image/png;base64," + b64, " \n\t" + b64 + "\r\n ",
                                    "\xC2\xA0" + b64 + "\xE3\x80\x80", "data:image/png;base64,\n" + b64 + "\n"}) {
        auto decoded = project::decode_b64_image(text);
        ASSERT_TRUE(decoded) << decoded.error().report();
        EXPECT_EQ(decoded->data, image.data);
    }
    // The break falls after eight characters, on a boundary between groups of four. The text is
    // therefore refused for the newline itself and not for a group that has been cut short.
    const std::string broken = b64.substr(0, 8) + "\n" + b64.substr(8);
    auto refused = project::decode_b64_image(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid base64 image");
    // The decoder's own complaint is kept in the list of causes, so the main message can stay the
    // same for every bad text.
    EXPECT_FALSE(refused.error().causes.empty());
}

TEST(ImageText, FormatIsTakenFromTheBytes) {
    // Only bytes are passed, with no file name or media type that could hint at the format.
    auto jpeg = project::decode_image(jpeg_bytes(16, 8, {200, 40, 40}));
    ASSERT_TRUE(jpeg) << jpeg.error().report();
    EXPECT_EQ(jpeg->width, 16u);
    EXPECT_EQ(jpeg->height, 8u);
    const std::uint8_t* p = jpeg->pixel(3, 3);
    // JPEG is lossy even at high quality, so colours are compared with a tolerance of 3. Alpha is
    // exact: the format carries none, and the decoder has to supply 255.
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_NEAR(p[1], 40, 3);
    EXPECT_EQ(p[3], 255);

    // The three inputs fail in different places: no known signature, a PNG signature with no
    // usable data after it, and no bytes at all. Each must end in the same top-level message.
    for (const std::string& junk :
         {std::string("plain text, no image"), std::string("\x89PNG\r\n\x1a\n-truncated"), std::string()}) {
        auto r = project::decode_image(std::vector<std::uint8_t>(junk.begin(), junk.end()));
        ASSERT_FALSE(r) << junk;
        EXPECT_EQ(r.error().message, "cannot decode image");
    }
}

// ---------------------------------------------------------------- saving and reopening

class ProjectFiles : public ostrel_test::FolderTest {
protected:
    // The pixels are set directly with no source path, so a project saved from them can only carry
    // the images embedded in it.
    static void give_inputs(OstrelApp& app) {
        app.set_raw_mask(vase_mask_texture(), std::nullopt);
        app.set_texture(ostrel_test::pattern_texture(24, 12), std::nullopt);
    }

    // A saved project of non-default settings, and its text.
    fs::path saved_project(const std::string& name = "vase.ostrel") {
        // This application is destroyed when the function returns. A test that opens the project
        // gets everything from the file and nothing from shared memory.
        AppHarness f;
        give_inputs(*f.app);
        f.app->params.interpolation_factor = 0.4;
        f.app->params.grid.enabled = true;
        f.app->mask_prep.center = 0.45;
        f.app->view.overlay = 2;
        f.app->view.overlay_opacity = 0.3f;
        f.app->animation.keyframes.push_back({Params::defaults(), 1.5});
        // This keyframe copies the parameters after they were changed above, so it differs from
        // the first one, which holds the defaults. Moving it before those edits would make the two
        // parameter sets equal.
        f.app->animation.keyframes.push_back({f.app->params, 0.0});
        const fs::path path = folder_ / name;
        f.app->save_project(path);
        // Save notices give the full path, whereas open notices give the file name alone. The
        // prefix "I: " marks information and "E: " an error.
        EXPECT_EQ(f.notices().back(), "I: Saved " + path.string());
        return path;
    }
};

TEST_F(ProjectFiles, SaveReopenSaveGivesTheSameBytesAndTheSameInputs) {
    const fs::path first = saved_project();
    AppHarness f;
    // The stage is first moved away from the expected one, so finding Unroll afterwards shows that
    // opening the project set it.
    f.app->stage = Stage::Prepare;
    f.app->open_project(first);
    ASSERT_EQ(f.notices().back(), "I: Opened vase.ostrel");
    EXPECT_EQ(f.app->stage, Stage::Unroll);
    EXPECT_TRUE(f.app->unroll_canvas.fit);
    EXPECT_EQ(f.app->project_path, first);
    EXPECT_EQ(f.app->params.interpolation_factor, 0.4);
    // The anchor has to move together with the loaded parameters. If it kept the earlier ones, it
    // would differ from params right after opening, before the user has edited anything.
    EXPECT_EQ(f.app->undo_anchor, f.app->params);
    EXPECT_EQ(f.app->mask_prep.center, 0.45);
    EXPECT_EQ(f.app->view.overlay, 2u);
    EXPECT_EQ(f.app->view.overlay_opacity, 0.3f);
    EXPECT_EQ(f.app->animation.keyframes.size(), 2u);
    EXPECT_TRUE(f.app->inputs.has_value()) << "the prepared mask is rebuilt";
    ASSERT_TRUE(f.app->raw_mask);
    EXPECT_EQ(f.app->raw_mask->data, vase_mask_texture().data) << "colour under alpha 0 included";
    EXPECT_EQ(f.app->texture->data, ostrel_test::pattern_texture(24, 12).data);
    // The images came from inside the project, so there is no image file to name and both paths
    // must be empty.
    EXPECT_FALSE(f.app->mask_path);
    EXPECT_FALSE(f.app->texture_path);

    const fs::path second = folder_ / "again.ostrel";
    f.app->save_project(second);
    // Equal bytes need more than equal settings: key order, number formatting and PNG encoding
    // must all give the same output for the same state in two separate applications.
    EXPECT_EQ(ostrel_test::read_text(second), ostrel_test::read_text(first));
}

TEST_F(ProjectFiles, TwoByTwoProjectMatchesTheGoldenLayout) {
    AppHarness f;
    // The third pixel has colour under alpha 0 and the fourth has alpha 128. Premultiplied storage
    // would lose the one and round the other.
    const Texture mask = rgba_2x2({255, 255, 255, 255, 0, 0, 0, 255, 10, 20, 30, 0, 200, 100, 50, 128});
    const Texture texture = rgba_2x2({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 250, 251, 252, 255});
    f.app->set_raw_mask(mask, std::nullopt);
    f.app->set_texture(texture, std::nullopt);
    const fs::path path = folder_ / "tiny";
    f.app->save_project(path);
    ASSERT_EQ(f.notices().back(), "I: Saved " + path.string()) << "no extension is added";
    const std::string written = ostrel_test::read_text(path);
    const std::string golden = ostrel_test::read_text(fs::path(OSTREL_GUI_TEST_DATA) / "project_2x2.ostrel");
    ASSERT_FALSE(golden.empty());

    auto w = json::parse(written);
    auto g = json::parse(golden);
    ASSERT_TRUE(w && g);
    // The images' PNG bytes may differ between encoders; their pixels may not.
    for (const char* key : {"mask_png", "texture_png"}) {
        // Both texts go through the application's own image decoder, so the comparison is on
        // pixels and independent of how each PNG was compressed.
        auto wi = project::decode_b64_image((*w)[key].get<std::string>());
        auto gi = project::decode_b64_image((*g)[key].get<std::string>());
        ASSERT_TRUE(wi && gi) << key;
        EXPECT_EQ(wi->data, gi->data) << key;
        EXPECT_EQ((wi->width), 2u);
    }
    // The Base64 must be one unbroken run of characters, because the decoder refuses white space
    // inside it.
    EXPECT_EQ((*w)["mask_png"].get<std::string>().find_first_of("\n "), std::string::npos);
    // Equal sizes are required first because the loop below tests only the golden iterator for its
    // end and moves the other one along with it.
    ASSERT_EQ(w->size(), g->size());
    auto wk = w->begin();
    for (auto gk = g->begin(); gk != g->end(); ++gk, ++wk) {
        EXPECT_EQ(wk.key(), gk.key());
        if (gk.key() == "mask_png" || gk.key() == "texture_png") continue;
        // Comparing member by member names the one that differs, which the comparison of the whole
        // text further down cannot do.
        EXPECT_EQ(json::write(wk.value(), json::Form::Pretty, 1), json::write(gk.value(), json::Form::Pretty, 1))
            << gk.key();
    }
    // The layout itself: the golden text with the images put in as written.
    std::string expected = golden;
    // Replacing parsed values inside raw text works because Base64 has no character that JSON must
    // escape, so each value appears in the file exactly as it was read. After the swap every
    // remaining difference is one of layout, such as indentation, spacing or key order.
    for (const char* key : {"mask_png", "texture_png"}) {
        const std::string from = (*g)[key].get<std::string>(), to = (*w)[key].get<std::string>();
        expected.replace(expected.find(from), from.size(), to);
    }
    EXPECT_EQ(written, expected);
    EXPECT_NE(written.back(), '\n');
}

TEST_F(ProjectFiles, NothingToSaveWithoutBothInputs) {
    // Only the mask is set. The refusal has to come before anything is written, so neither the
    // file nor project_path may exist afterwards.
    AppHarness f;
    f.app->set_raw_mask(vase_mask_texture(), std::nullopt);
    f.app->save_project(folder_ / "p.ostrel");
    EXPECT_EQ(f.notices(), std::vector<std::string>{"E: Nothing to save yet."});
    EXPECT_FALSE(fs::exists(folder_ / "p.ostrel"));
    EXPECT_FALSE(f.app->project_path);
}

TEST_F(ProjectFiles, SavingOntoAFolderFailsCleanly) {
    AppHarness f;
    give_inputs(*f.app);
    // These two values stand for an earlier successful save. A failed save must keep both: a new
    // path would point at a file that was never written, and a new fingerprint would make unsaved
    // work look saved.
    f.app->project_path = folder_ / "earlier.ostrel";
    f.app->saved_fingerprint = "earlier";
    const fs::path target = folder_ / "taken";
    // A folder at the target path cannot be replaced by a regular file, which makes the save fail
    // without relying on permissions.
    fs::create_directory(target);
    f.app->save_project(target);
    ASSERT_EQ(f.app->toasts.size(), 1u);
    EXPECT_TRUE(f.app->toasts[0].error);
    const std::string prefix = "Cannot save: cannot write " + target.string() + ": ";
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "starts with". The rest is the system's own wording and is checked only for being there.
    EXPECT_EQ(f.app->toasts[0].text.rfind(prefix, 0), 0u) << f.app->toasts[0].text;
    EXPECT_GT(f.app->toasts[0].text.size(), prefix.size()) << "the system's cause follows";
    EXPECT_EQ(f.app->project_path, folder_ / "earlier.ostrel");
    EXPECT_EQ(f.app->saved_fingerprint, "earlier");
    std::vector<fs::path> left;
    // The listing would show a temporary file written beside the target; the check on the folder's
    // own contents covers one written inside it.
    for (const auto& e : fs::directory_iterator(folder_)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"taken"}) << "no temporary file is left";
    EXPECT_TRUE(fs::is_empty(target));
}

// A save that fails half-way (here: the process may not write files that
// large) leaves the project it would have replaced as it was.
TEST_F(ProjectFiles, AFailedSaveKeepsThePreviousFile) {
    AppHarness f;
    // Two tiny transparent images make a small first file. Its size sets the write limit further
    // down.
    f.app->set_raw_mask(rgba_2x2({}), std::nullopt);
    f.app->set_texture(rgba_2x2({}), std::nullopt);
    const fs::path path = folder_ / "keep.ostrel";
    f.app->save_project(path);
    const std::string before = ostrel_test::read_text(path);
    ASSERT_FALSE(before.empty());

    give_inputs(*f.app);  // a much larger project now
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write crosses the limit. Once it is ignored, the
    // write fails with an error instead, and the application can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The first project would still fit in this limit, but the larger one does not, so the failure
    // comes while data is being written. Only the soft limit is lowered: an unprivileged process
    // could not raise the hard limit again afterwards.
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit is restored before any assertion, since a failing ASSERT returns from the test and
    // would leave it in force for the tests that follow. The signal handler comes back after the
    // limit, so no write can meet the low limit with the default action in place.
    f.app->save_project(path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(f.app->toasts.back().error);
    EXPECT_EQ(f.app->toasts.back().text.rfind("Cannot save: cannot write " + path.string() + ": ", 0), 0u)
        << f.app->toasts.back().text;
    // The old content must be intact to the byte. Writing straight into the existing file would
    // have truncated it before the failure showed.
    EXPECT_EQ(ostrel_test::read_text(path), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 1u);
}

// ---------------------------------------------------------------- opening

struct Snapshot {
    Params params;
    MaskPrep mask_prep;
    ViewSettings view;
    Animation animation;
    // The mask is held as a copy of its pixels, so a change made in place is noticed as well as a
    // replacement.
    ostrel::FillVector<std::uint8_t> mask;
    // Only the address is compared, and the snapshot does not own the texture. Even a new texture
    // with equal pixels counts as a change.
    const Texture* texture;
    std::optional<fs::path> project_path;
    Stage stage;
    SourceKind source_kind;
    // Both fingerprints are kept, so a refused open can neither change the current state nor mark
    // it as saved without being noticed.
    std::string fingerprint;
    std::string saved_fingerprint;
    std::size_t undo;
    std::uint64_t input_edits;
    // The defaulted comparison covers all members, including ones added later, provided that each
    // has its own operator==.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const OstrelApp& a) {
    // The values are matched to the members of Snapshot by position, so the two orders must be
    // changed together. A missing mask is recorded as an empty vector.
    return {a.params,
            a.mask_prep,
            a.view,
            a.animation,
            a.raw_mask ? a.raw_mask->data : ostrel::FillVector<std::uint8_t>{},
            a.texture.get(),
            a.project_path,
            a.stage,
            a.source_kind,
            a.fingerprint(),
            a.saved_fingerprint,
            a.undo.size(),
            a.input_edits};
}

TEST_F(ProjectFiles, ADamagedProjectIsRefusedAndNothingChanges) {
    const fs::path good = saved_project();
    const std::string text = ostrel_test::read_text(good);
    // Edits a copy, replacing the first match only. Text that is not found is reported by name
    // before replace throws for the position npos, which would otherwise say little about the
    // case.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    auto doc = json::parse(text);
    ASSERT_TRUE(doc);
    const std::string mask_b64 = (*doc)["mask_png"].get<std::string>();
    // Valid Base64 of the bytes "no img": it passes the text decoder and fails in the image
    // decoder, which separates that message from the one for broken Base64.
    const std::string not_image = project::base64_encode(std::vector<std::uint8_t>{'n', 'o', ' ', 'i', 'm', 'g'});

    struct Case {
        std::string name;
        std::string content;
        std::string message;  // after "Cannot open project: "
        bool exact;
    };
    // The cases follow the stages of opening: reading the file as UTF-8, parsing, checking the
    // format, reading the record, decoding the images. The empty object reports an unknown format
    // and not a missing field, so the format is checked before the record is read. In the broken
    // Base64 case, "\\n" puts a JSON escape into the file; the JSON stays valid and the newline
    // appears only in the decoded string.
    const std::vector<Case> cases{
        {"not JSON", text.substr(0, text.size() - 1), "project file is not valid JSON: ", false},
        {"trailing text", text + " x", "project file is not valid JSON: ", false},
        {"format in other letter case", replaced("\"ostrel2-project\"", "\"Ostrel2-Project\""),
         "unknown project format", true},
        {"a JSON array", "[1, 2]", "unknown project format", true},
        {"an empty object", "{}", "unknown project format", true},
        {"params twice", replaced("{\n", "{\n  \"params\": {},\n"), "duplicate field `params` at line ", false},
        {"no mask_png", replaced("\"mask_png\": \"" + mask_b64 + "\",", ""), "missing field `mask_png`", false},
        {"base64 broken into lines",
         replaced(mask_b64.substr(0, 40), mask_b64.substr(0, 20) + "\\n" + mask_b64.substr(20, 20)),
         "invalid base64 image: ", false},
        {"bytes of no image format", replaced(mask_b64, not_image), "cannot decode image: ", false},
        {"not UTF-8", "{\"format\": \"\xff\"}", "cannot read ", false},
    };

    AppHarness f;
    f.app->open_project(good);
    // With this edit the application no longer matches the opened file, so a refused open that
    // reloaded or reset the parameters would show in the snapshot.
    f.app->params.tilt = 0.2;  // an unsaved change
    f.frame();
    f.app->stage = Stage::Prepare;
    f.app->toasts.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = folder_ / "bad.ostrel";
        ostrel_test::write_text(bad, c.content);
        // Taken anew for each case, so a change made by one bad file is charged to that case and
        // not to the ones after it.
        const Snapshot before = snapshot(*f.app);
        f.app->open_project(bad);
        EXPECT_EQ(snapshot(*f.app), before);
        ASSERT_EQ(f.app->toasts.size(), 1u);
        EXPECT_TRUE(f.app->toasts[0].error);
        // Messages that continue with a parser, decoder or system detail are compared only up to
        // that point; those marked exact must end there.
        const std::string expected = "Cannot open project: " + c.message;
        if (c.exact) {
            EXPECT_EQ(f.app->toasts[0].text, expected);
        } else {
            EXPECT_EQ(f.app->toasts[0].text.rfind(expected, 0), 0u) << f.app->toasts[0].text;
        }
        EXPECT_EQ(ostrel_test::read_text(bad), c.content) << "the file is left alone";
        // Toasts pile up between attempts, and the check for exactly one needs an empty list at
        // the start of each case.
        f.app->toasts.clear();
    }
    // A file that does not exist takes the same path of refusal: one more error and no change of
    // state.
    const Snapshot before = snapshot(*f.app);
    f.app->open_project(folder_ / "missing.ostrel");
    EXPECT_EQ(snapshot(*f.app), before);
    EXPECT_EQ(f.app->toasts.back().text.rfind(
                  "Cannot open project: cannot read " + (folder_ / "missing.ostrel").string() + ": ", 0),
              0u)
        << f.app->toasts.back().text;
}

TEST_F(ProjectFiles, CurrentLayoutCasesThatOpen) {
    const std::string mask = b64_png(vase_mask_texture());
    const std::string texture = b64_png(ostrel_test::pattern_texture(8, 4));
    std::vector<std::uint8_t> jpeg = jpeg_bytes(40, 60, {255, 255, 255});
    struct Case {
        std::string name;
        std::string json;
        std::function<void(const OstrelApp&)> check;
    };
    // A fragment of members without braces or outer commas, to be placed anywhere inside an
    // object.
    const std::string images = R"("mask_png": ")" + mask + R"(", "texture_png": ")" + texture + R"(")";
    const std::vector<Case> cases{
        {"version 7", R"({"format": "ostrel2-project", "version": 7, "params": {}, "mask_prep": {}, )" + images + "}",
         [](const OstrelApp& a) { EXPECT_EQ(a.params, Params::defaults()); }},
        {"no view, no animation",
         R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, )" + images +
             R"(, "view": {"overlay": 1}})",
         [](const OstrelApp& a) { EXPECT_EQ(a.view.overlay, 1u); }},
        {"no view, no animation, defaults",
         R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, )" + images + "}",
         [](const OstrelApp& a) {
             EXPECT_EQ(a.view, ViewSettings{});
             EXPECT_EQ(a.animation, (Animation{24.0, {}}));
         }},
        {"invalid parameters are taken as read",
         R"({"format": "ostrel2-project", "version": 1, "params": {"input_scale": -3}, "mask_prep": {}, )" + images +
             "}",
         [](const OstrelApp& a) {
             // In the current layout opening does not validate: -3 is loaded unchanged and
             // validate() rejects it afterwards. The older layout differs and refuses invalid
             // parameters while opening.
             EXPECT_EQ(a.params.input_scale, -3.0);
             EXPECT_FALSE(a.params.validate());
         }},
        {"a JPEG in mask_png",
         R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": "data:image/jpeg;base64,)" +
             project::base64_encode(jpeg) + R"(", "texture_png": ")" + texture + R"("})",
         [](const OstrelApp& a) {
             // The text carries a JPEG media type in its data prefix, so the prefix that is
             // dropped is not limited to PNG. A failing ASSERT here leaves only this lambda, not
             // the test.
             ASSERT_TRUE(a.raw_mask);
             EXPECT_EQ(a.raw_mask->width, 40u);
             EXPECT_EQ(a.raw_mask->height, 60u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / "case.json";
        ostrel_test::write_text(path, c.json);
        AppHarness f;
        // The undo entry, the source kind and the photographs are left over from earlier work.
        // Opening must clear the first and reset the second, but keep the third.
        f.app->undo.push_back(Params::defaults());
        f.app->source_kind = SourceKind::Mesh;
        f.app->workflow().state.photos = photos_named({folder_ / "a.jpg", folder_ / "b.jpg"});
        f.app->open_project(path);
        ASSERT_EQ(f.notices(), std::vector<std::string>{"I: Opened case.json"});
        EXPECT_EQ(f.app->workflow().state.photos.size(), 2u) << "multi-view photographs stay loaded";
        EXPECT_EQ(f.app->source_kind, SourceKind::ImageFiles);
        EXPECT_EQ(f.app->project_path, path);
        EXPECT_TRUE(f.app->undo.empty());
        // A project that has just been opened counts as saved: the fingerprint of the loaded state
        // is the one recorded at opening, even where absent members were filled with defaults.
        EXPECT_EQ(f.app->saved_fingerprint, f.app->fingerprint());
        c.check(*f.app);
    }
}

// Embedded images make project files far larger than parameter files: a
// project beyond the limit of other text files still opens.
TEST_F(ProjectFiles, AProjectLargerThanOtherTextFilesOpens) {
    const fs::path small = saved_project();
    std::string text = ostrel_test::read_text(small);
    // The padding goes in directly after the opening brace, as an unknown member that the reader
    // skips. It alone exceeds the limit by 1024 bytes, whatever the size of the images.
    text.insert(1, "\n  \"padding\": \"" + std::string(io::kTextFileLimit + 1024, 'x') + "\",");
    const fs::path large = folder_ / "large.ostrel";
    ostrel_test::write_text(large, text);
    // Confirms that the file really is over the limit; otherwise opening it would prove nothing.
    ASSERT_GT(fs::file_size(large), io::kTextFileLimit);
    AppHarness f;
    f.app->open_project(large);
    EXPECT_EQ(f.notices(), std::vector<std::string>{"I: Opened large.ostrel"});
}

TEST_F(ProjectFiles, AProjectThatFailsAtStartUpLeavesTheSourceStage) {
    ostrel_test::write_text(folder_ / "broken.ostrel", "{\"format\": \"ostrel2-project\",");
    Options o;
    o.project = folder_ / "broken.ostrel";
    // A stage is asked for as well, to show that it is not entered when the project it depends on
    // fails to open.
    o.stage = "unroll";
    // The project from the options is opened while the harness is being constructed, so the
    // results can be checked at once.
    AppHarness f(o);
    EXPECT_EQ(f.app->stage, Stage::Source);
    EXPECT_FALSE(f.app->project_path);
    ASSERT_EQ(f.notices().size(), 1u);
    EXPECT_EQ(f.notices()[0].rfind("E: Cannot open project: project file is not valid JSON: ", 0), 0u);
}

// ---------------------------------------------------------------- the older layout

class LegacyProjects : public ProjectFiles {
protected:
    // An older-layout file with the two images and `settings` spliced into
    // its sections.
    std::string legacy(const std::string& model_settings, const std::string& persistent, const std::string& more = "") {
        // The mask is written with a data prefix and the texture as bare Base64, so each
        // older-layout file tests both forms.
        const std::string mask = b64_png(vase_mask_texture());
        const std::string texture = b64_png(ostrel_test::pattern_texture(8, 4));
        std::string persistent_all =
            R"("maskImageUrl": "data:image/png;base64,)" + mask + R"(", "unrollingImageUrl": ")" + texture + "\"";
        // The comma is added only when there is something to join, since an empty fragment would
        // otherwise leave a stray one and make the JSON invalid. The same holds for `more`, whose
        // sections stand beside modelSettings and persistentState.
        if (!persistent.empty()) persistent_all = persistent + ", " + persistent_all;
        return R"({"modelSettings": {)" + model_settings + R"(}, "persistentState": {)" + persistent_all + "}" +
               (more.empty() ? "" : ", " + more) + "}";
    }

    // Opens the text; the notices.
    std::vector<std::string> open(AppHarness& f, const std::string& text) {
        // The name is fixed, so each call overwrites the previous file and the notice for a
        // successful open is "I: Opened old.json".
        const fs::path path = folder_ / "old.json";
        ostrel_test::write_text(path, text);
        f.app->open_project(path);
        return f.notices();
    }
};

TEST_F(LegacyProjects, SettingsAreMappedWithTheirRules) {
    struct Case {
        std::string name;
        std::string model, persistent, more;
        std::function<void(const OstrelApp&)> check;
    };
    // The last case holds a string for a number, a number for a boolean and a number for a whole
    // section. Each counts as missing and leaves the defaults, whereas the current layout refuses
    // a member of the wrong type.
    const std::vector<Case> cases{
        {"nothing given: defaults", "", "", "",
         [](const OstrelApp& a) {
             EXPECT_EQ(a.params, Params::defaults());
             EXPECT_EQ(a.mask_prep, MaskPrep::defaults());
             EXPECT_EQ(a.view, ViewSettings{});
             EXPECT_EQ(a.animation, (Animation{24.0, {}}));
         }},
        {"model settings", R"("interpolationFactor": 0.5, "dFactor": 0.3, "dFactorRestrict": false,
                              "radiusModifier": 5, "enforceIsotropy": true)",
         "", "",
         [](const OstrelApp& a) {
             EXPECT_EQ(a.params.interpolation_factor, 0.5);
             EXPECT_EQ(a.params.uniformity, Uniformity::normalized(0.3));
             EXPECT_FALSE(a.params.uniformity_restrict);
             EXPECT_EQ(a.params.radius_factor, 5.0);
             EXPECT_TRUE(a.params.enforce_isotropy);
         }},
        {"gridX 10.5 rounds to 11", "", "", R"("gridSettings": {"gridX": 10.5, "gridY": 7.4, "gridActive": true})",
         [](const OstrelApp& a) {
             // Grid counts are rounded to the nearest whole number: 10.5 becomes 11 and 7.4
             // becomes 7.
             EXPECT_EQ(a.params.grid.lines_vertical, 11u);
             EXPECT_EQ(a.params.grid.lines_horizontal, 7u);
             EXPECT_TRUE(a.params.grid.enabled);
         }},
        {"iterations 99.9 drop their fraction", "", R"("renderMaxResolution": 1500.7)",
         R"("optimizationSettings": {"optimizationMaxIterations": 99.9, "error2Weight": 0.5,
            "optimizeDFactor": true})",
         [](const OstrelApp& a) {
             // Iterations and resolution lose their fraction instead of being rounded: 99.9
             // becomes 99 and 1500.7 becomes 1500. error2Weight sets the entry with index 2 in the
             // array, and the other weights stay at 1.0.
             EXPECT_EQ(a.params.optimization.max_iterations, 99u);
             EXPECT_EQ(a.params.output_resolution, 1500u);
             EXPECT_EQ(a.params.optimization.weights, (std::array<double, 4>{1.0, 1.0, 0.5, 1.0}));
             EXPECT_TRUE(a.params.optimization.uniformity);
         }},
        {"iterations -5 clamp to 0", "", "", R"("optimizationSettings": {"optimizationMaxIterations": -5})",
         [](const OstrelApp& a) { EXPECT_EQ(a.params.optimization.max_iterations, 0u); }},
        {"overlay target in capitals is none", "", R"("errorOverlayTarget": "XERROR", "errorOverlayOpacity": 0.7)", "",
         [](const OstrelApp& a) {
             // Target names are case-sensitive. An unknown one means no overlay and is no error,
             // and the opacity next to it is still read.
             EXPECT_FALSE(a.view.overlay);
             EXPECT_EQ(a.view.overlay_opacity, 0.7f);
         }},
        {"overlay target rerror is 3", "", R"("errorOverlayTarget": "rerror")", "",
         [](const OstrelApp& a) { EXPECT_EQ(a.view.overlay, 3u); }},
        {"mask preparation and view", "",
         R"("maskImageUseLeftHalf": true, "maskImageCenter": 0.4, "maskImageRotation": 2)",
         R"("errorSettings": {"errorsActive": true, "errorLegend": false, "errorsQuality": 2},
            "advancedSettings": {"absoluteHeightCm": 31, "showScale": true, "tilt": 0.1, "splineSmoothing": 0.001},
            "imageSettings": {"imageActive": false, "cropTop": 0.1, "previewScale": 0.5})",
         [](const OstrelApp& a) {
             // The first three values come from the fragment; the last one has no member there and
             // still has to be true.
             EXPECT_EQ(a.mask_prep, (MaskPrep{true, 0.4, 2.0, true}));
             EXPECT_TRUE(a.view.distortion_enabled);
             EXPECT_FALSE(a.view.show_legend);
             EXPECT_TRUE(a.view.show_scale);
             EXPECT_EQ(a.view.height_cm, 31.0);
             // The older sections do not match the current structures one to one: errorsQuality is
             // stored with the parameters while its neighbours go to the view, and
             // absoluteHeightCm goes to the view while tilt beside it goes to the parameters.
             EXPECT_EQ(a.params.distortion_quality, 2.0);
             EXPECT_EQ(a.params.tilt, 0.1);
             EXPECT_EQ(a.params.smoothing, 0.001);
             EXPECT_FALSE(a.params.image_enabled);
             EXPECT_EQ(a.params.crop.top, 0.1);
             EXPECT_EQ(a.params.input_scale, 0.5);
         }},
        {"values of the wrong type count as missing", R"("interpolationFactor": "0.5", "enforceIsotropy": 1)", "",
         R"("gridSettings": 3)", [](const OstrelApp& a) { EXPECT_EQ(a.params, Params::defaults()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness f;
        ASSERT_EQ(open(f, legacy(c.model, c.persistent, c.more)), std::vector<std::string>{"I: Opened old.json"});
        EXPECT_EQ(f.app->project_path, folder_ / "old.json");
        EXPECT_EQ(f.app->stage, Stage::Unroll);
        ASSERT_TRUE(f.app->raw_mask);
        EXPECT_EQ(f.app->raw_mask->data, vase_mask_texture().data);
        c.check(*f.app);
    }
}

TEST_F(LegacyProjects, RefusalsNameTheirCause) {
    const std::string mask = b64_png(vase_mask_texture());
    struct Case {
        std::string text;
        std::string notice;  // prefix
    };
    // An empty text and a number both count as no image at all, while "%%%" is taken as an image
    // text and fails in decoding. In the last case a modelSettings member is not enough to make
    // the object an older-layout project. The gridX of 1 shows that mapped parameters are
    // validated before the project is accepted.
    const std::vector<Case> cases{
        {legacy("", "", R"("gridSettings": {"gridX": 1})"),
         "E: Cannot open project: legacy project: invalid parameter: "},
        {R"({"modelSettings": {}, "persistentState": {"maskImageUrl": "", "unrollingImageUrl": ")" + mask + "\"}}",
         "E: Cannot open project: legacy project has no maskImageUrl"},
        {R"({"modelSettings": {}, "persistentState": {"maskImageUrl": ")" + mask + "\"}}",
         "E: Cannot open project: legacy project has no unrollingImageUrl"},
        {R"({"modelSettings": {}, "persistentState": {"maskImageUrl": 5, "unrollingImageUrl": ")" + mask + "\"}}",
         "E: Cannot open project: legacy project has no maskImageUrl"},
        {R"({"modelSettings": {}, "persistentState": {"maskImageUrl": "%%%", "unrollingImageUrl": ")" + mask + "\"}}",
         "E: Cannot open project: invalid base64 image: "},
        {R"({"format": "other", "modelSettings": 1})", "E: Cannot open project: unknown project format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        AppHarness f;
        const auto notices = open(f, c.text);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rfind(c.notice, 0), 0u) << notices[0];
        EXPECT_FALSE(f.app->project_path);
        // The mask stays unset even where its own text is good and only the other image is
        // missing, so nothing is applied until the whole project has been accepted.
        EXPECT_FALSE(f.app->raw_mask);
    }
}

// An overlay opacity beyond the float range would become an infinity, be
// saved as null and keep the saved project from opening again. The current
// layout refuses it, as it refuses any number beyond its field's range; the
// older layout clamps it to the largest float, as it clamps its counts.
// Whatever opens saves and opens again with the same settings and bytes.
TEST_F(LegacyProjects, OpacitiesBeyondTheFloatRangeAndTheRoundTrip) {
    const std::string saved = ostrel_test::read_text(saved_project());
    const auto current = [&](const std::string& opacity) {
        std::string t = saved;
        // The search text relies on 0.3f being saved in its shortest form. Written as a widened
        // 64-bit number it would not read exactly 0.3, and the replacement would leave stray
        // digits behind.
        const std::string from = "\"overlay_opacity\": 0.3";
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos);
        return t.replace(at, from.size(), "\"overlay_opacity\": " + opacity);
    };
    const auto older = [&](const std::string& opacity) {
        return legacy("", "\"errorOverlayOpacity\": " + opacity);
    };
    constexpr float most = std::numeric_limits<float>::max();
    struct Case {
        const char* what;
        std::string text;
        std::optional<float> opacity;  // none: refused
        std::string refusal;
    };
    // The value 3.4028235e+38 is the largest float and must still be accepted. Beyond it the two
    // layouts part: 1e39 opens as the largest float in the older one, and -4.4e61 as its negative,
    // while the current one refuses -1e39.
    const std::vector<Case> cases{
        {"0.25", current("0.25"), 0.25f, ""},
        {"the largest float", current("3.4028235e+38"), most, ""},
        {"4.4e61", current("4.4e61"), std::nullopt,
         "Cannot open project: invalid value: floating point `4.4e+61`, expected f32 at line "},
        {"-1e39", current("-1e39"), std::nullopt,
         "Cannot open project: invalid value: floating point `-1e+39`, expected f32 at line "},
        {"older layout 0.75", older("0.75"), 0.75f, ""},
        {"older layout 1e39", older("1e39"), most, ""},
        {"older layout -4.4e61", older("-4.4e61"), -most, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness f;
        const std::vector<std::string> notices = open(f, c.text);
        ASSERT_EQ(notices.size(), 1u);
        if (!c.opacity) {
            EXPECT_TRUE(notices[0].starts_with("E: " + c.refusal)) << notices[0];
            // A refused project has no loaded state, so there is nothing to save and open again.
            continue;
        }
        EXPECT_EQ(notices[0], "I: Opened old.json");
        // Exact equality is possible because 0.25 and 0.75 are exact in binary and the clamped
        // values are the float limits themselves.
        EXPECT_EQ(f.app->view.overlay_opacity, *c.opacity);

        const fs::path again = folder_ / "again.ostrel";
        f.app->save_project(again);
        const std::string text = ostrel_test::read_text(again);
        // The pattern includes the line break and the key that follows the opacity, so it does not
        // match an overlay of null, which is legitimate and is followed by "overlay_opacity".
        EXPECT_EQ(text.find("null,\n    \"show_legend\""), std::string::npos) << "the opacity is written as null";
        // A second application opens the file, so the settings compared below have passed through
        // the text and are not left over from the first one.
        AppHarness g;
        g.app->open_project(again);
        ASSERT_EQ(g.notices(), std::vector<std::string>{"I: Opened again.ostrel"});
        EXPECT_EQ(g.app->view, f.app->view);
        EXPECT_EQ(g.app->params, f.app->params);
        EXPECT_EQ(g.app->animation, f.app->animation);
        // Saving over the same file must reproduce it, which shows that one round trip is enough
        // to reach a stable text.
        g.app->save_project(again);
        EXPECT_EQ(ostrel_test::read_text(again), text);
    }
}

// A project whose grid cannot be drawn opens; its render is refused with the
// command line's message, which the Unroll view shows, and nothing is lost:
// the window goes on and draws once the grid is made smaller.
TEST_F(ProjectFiles, AGridTooLargeToDrawOpensAndTheRenderSaysWhy) {
    std::string saved;
    {
        AppHarness f;
        f.load_inputs();
        // The saved file has the grid switched on, so the edited line counts below matter to the
        // render.
        f.app->params.grid.enabled = true;
        f.app->save_project(folder_ / "vase.ostrel");
        saved = ostrel_test::read_text(folder_ / "vase.ostrel");
    }
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = saved;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Missing text gives back the unchanged project after the failure has been recorded, so
        // the remaining cases can still be built.
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // The older layout with the images of the saved project.
    auto doc = json::parse(saved);
    ASSERT_TRUE(doc);
    // The file gives no gridY, so the horizontal count keeps its default of 21. The huge gridX is
    // clamped to 4294967295, the largest 32-bit count, which is the number its expected message
    // names.
    const std::string legacy = R"({"modelSettings": {}, "gridSettings": {"gridActive": true, "gridX": 1e300},
        "persistentState": {"maskImageUrl": ")" + (*doc)["mask_png"].get<std::string>() +
                               R"(", "unrollingImageUrl": ")" + (*doc)["texture_png"].get<std::string>() + R"("}})";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // Both replacements rely on the default of 21 lines in the saved text. The messages name
    // vertical lines first, then horizontal ones, and stop before the memory figures.
    const std::vector<Case> cases{
        {"50000000 vertical lines", replaced("\"lines_vertical\": 21", "\"lines_vertical\": 50000000"),
         "a grid of 50000000 × 21 lines needs "},
        {"4294967295 horizontal lines", replaced("\"lines_horizontal\": 21", "\"lines_horizontal\": 4294967295"),
         "a grid of 21 × 4294967295 lines needs "},
        {"the older layout's 1e300 lines", legacy,
         "a grid of 4294967295 × 21 lines needs "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = folder_ / "grid.ostrel";
        ostrel_test::write_text(path, c.text);
        // The application with its own render worker.
        testing::FakePlatform platform;
        // The platform is declared before the application that is created with it. Locals are
        // destroyed in reverse order, so it outlives the application.
        auto app = OstrelApp::create({}, platform);
        app->open_project(path);
        ASSERT_EQ(app->toasts.size(), 1u);
        EXPECT_EQ(app->toasts[0].text, "Opened grid.ostrel");
        // A copy of the parameters as opened, used below to show that the failed render neither
        // lowers nor clamps the line counts.
        const Params opened = app->params;
        const auto render = [&] {
            // Renders come back through the frame loop, so frames have to be run while waiting.
            // With a pause of 5 ms, 4000 rounds allow at least 20 seconds before the wait counts
            // as failed.
            for (int i = 0; i < 4000; ++i) {
                FrameInput input;
                app->begin_frame(input);
                app->end_frame(input);
                // Requiring last_sent as well keeps the wait from ending before a first request
                // has gone out, when there is no render in progress either.
                if (app->last_sent && !app->rendering) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ADD_FAILURE() << "no render came back";
        };
        render();
        ASSERT_TRUE(app->render_error);
        EXPECT_TRUE(app->render_error->starts_with(c.message)) << *app->render_error;
        // The amounts of memory in the middle of the message depend on the machine, so only its
        // beginning and this later part are compared.
        EXPECT_NE(app->render_error->find(" of memory available; lower --grid-lines-vertical (-x)"), std::string::npos)
            << *app->render_error;
        // The view has to give exactly the same text as its reason for showing no result, not a
        // wording of its own.
        EXPECT_EQ(unroll::blocker(*app), app->render_error);
        EXPECT_EQ(app->params, opened);
        // A failed render is not an edit: the project still matches its file and there is nothing
        // new to save.
        EXPECT_FALSE(app->is_dirty());
        EXPECT_EQ(app->project_path, path);

        // Both counts are set in every case, although some files have only one that is too large,
        // so the same recovery fits all three.
        app->params.grid.lines_vertical = 21;
        app->params.grid.lines_horizontal = 21;
        render();
        // The streamed text is evaluated only when the check fails, so the empty optional is not
        // dereferenced after a successful render.
        EXPECT_FALSE(app->render_error) << *app->render_error;
        EXPECT_TRUE(app->last_render.image);
        EXPECT_FALSE(unroll::blocker(*app));
    }
}

}  // namespace
}  // namespace ostrel::gui
