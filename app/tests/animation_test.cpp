// The animation module: the keyframe reader, frame expansion, rendering,
// padding and the two writers.

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation_fixtures.hpp"
#include "ostrel/app/animation.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/render/render.hpp"

namespace {

using ostrel::Canvas;
using ostrel::Params;
using ostrel::Texture;
using ostrel::animation::Animation;
using ostrel::animation::Keyframe;
namespace animation = ostrel::animation;
namespace fs = std::filesystem;
using ostrel_test::TempDir;

// ---------------------------------------------------------------- keyframe file

std::string read_error(const std::string& text) {
    // Expects the text to be refused. If it is accepted, the failure shows the text and the result
    // is empty, so a search for part of a message fails as well.
    auto a = Animation::deserialize(text);
    EXPECT_FALSE(a) << text;
    return a ? std::string() : a.error();
}

TEST(KeyframeFile, ObjectAndArrayForms) {
    auto empty = Animation::deserialize(R"({"fps": 24, "keyframes": []})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->fps, 24.0);
    EXPECT_TRUE(empty->keyframes.empty());

    // In the array form position replaces the names: frame rate then keyframes, and within a
    // keyframe the parameters then the duration. Whitespace around the document is allowed.
    auto arrays = Animation::deserialize("  [12, [[{}, 2.0], [{}, 1]]]\n");
    ASSERT_TRUE(arrays) << arrays.error();
    EXPECT_EQ(*arrays, (Animation{12.0, {Keyframe{Params{}, 2.0}, Keyframe{Params{}, 1.0}}}));

    // Unknown keys are skipped whatever their value; parameters read partially.
    auto extra = Animation::deserialize(R"({"name": {"x": [1, 2], "x": 3}, "keyframes": [
        {"duration": 0.5, "note": {"n": 1, "n": 1}, "params": {"tilt": 0.25, "output_resolution": 300}},
        [{"rotation": 0.5}, 3]], "fps": 7.5})");
    // The two forms may be mixed in one file, and `fps` may come after the keyframes. The repeated
    // keys here sit inside unknown values, where they do no harm; a repeated known key is refused,
    // as RefusalsNameTheProblem shows.
    ASSERT_TRUE(extra) << extra.error();
    ASSERT_EQ(extra->keyframes.size(), 2u);
    EXPECT_EQ(extra->fps, 7.5);
    EXPECT_EQ(extra->keyframes[0].duration, 0.5);
    EXPECT_EQ(extra->keyframes[0].params.tilt, 0.25);
    EXPECT_EQ(extra->keyframes[0].params.output_resolution, 300u);
    // A parameter the file leaves out keeps the default of a fresh Params.
    EXPECT_EQ(extra->keyframes[0].params.smoothing, Params{}.smoothing);
    EXPECT_EQ(extra->keyframes[1].params.rotation, 0.5);
    EXPECT_EQ(extra->keyframes[1].duration, 3.0);
}

// Every number here, such as 0.25, 12.5 and 0.75, is exact in binary, so the comparison after the
// round trip can be exact.
TEST(KeyframeFile, WrittenObjectReadsBackTheSameAnimation) {
    Params turned;
    turned.rotation = 0.25;
    turned.output_resolution = 321;
    const Animation a{12.5, {Keyframe{Params{}, 2.0}, Keyframe{turned, 0.75}}};
    const auto value = a.to_json();
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), 2u);
    EXPECT_EQ(value["keyframes"][1]["duration"], 0.75);
    const auto back = Animation::from_json(value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    // An animation without keyframes still writes the `keyframes` key, which the reader requires.
    EXPECT_EQ(Animation{}.to_json()["keyframes"].size(), 0u);
}

TEST(KeyframeFile, RefusalsNameTheProblem) {
    struct Case {
        const char* text;
        const char* part;  // expected in the message
    };
    // The expected parts are fragments, so a message may carry more around them, such as a
    // position. The last two texts are broken as JSON, one by trailing data and one by a missing
    // end, and for these just the line is checked.
    const Case cases[] = {
        {R"({"keyframes": []})", "missing field `fps`"},
        {R"({"fps": 24})", "missing field `keyframes`"},
        {R"({"fps": 24, "keyframes": [], "keyframes": []})", "duplicate field `keyframes`"},
        {R"({"fps": 24, "keyframes": [{"params": {}}]})", "missing field `duration`"},
        {R"({"fps": 24, "keyframes": [{"duration": 1}]})", "missing field `params`"},
        {R"({"fps": 24, "keyframes": [{"params": {}, "duration": 1, "duration": 2}]})", "duplicate field `duration`"},
        {R"({"fps": 24, "keyframes": [{"params": {"tilt": 0, "tilt": 0}, "duration": 1}]})", "duplicate field `tilt`"},
        {R"([12])", "invalid length 1, expected struct Animation with 2 elements"},
        {R"([12, [], 3])", "invalid length 3"},
        {R"([12, [[{}]]])", "invalid length 1, expected struct Keyframe with 2 elements"},
        {R"([12, [[{}, 1, 2]]])", "invalid length 3"},
        {R"(42)", "invalid type: integer `42`, expected struct Animation"},
        {R"({"fps": 24, "keyframes": [7]})", "expected struct Keyframe"},
        {R"({"fps": 24, "keyframes": {}})", "expected a sequence"},
        {R"({"fps": "24", "keyframes": []})", "string"},
        {R"({"fps": null, "keyframes": []})", "null"},
        {R"({"fps": 24, "keyframes": [{"params": {"tilt": "x"}, "duration": 1}]})", "string"},
        {R"({"fps": 24, "keyframes": [{"params": 3, "duration": 1}]})", "expected struct Params"},
        {R"({"fps": 24, "keyframes": []} [])", "line 1"},
        {R"({"fps": 24, "keyframes": [)", "line 1"},
    };
    for (const Case& c : cases) {
        const std::string err = read_error(c.text);
        EXPECT_NE(err.find(c.part), std::string::npos) << c.text << " → " << err;
    }
}

// The position is that of the keyframe object lacking the field, on the fourth line of the text,
// not the end of the document.
TEST(KeyframeFile, TextErrorsNameLineAndColumn) {
    const std::string err = read_error("{\n  \"fps\": 10,\n  \"keyframes\": [\n    {\"params\": {}}\n  ]\n}");
    EXPECT_NE(err.find("missing field `duration`"), std::string::npos) << err;
    EXPECT_NE(err.find("line 4"), std::string::npos) << err;
}

TEST(KeyframeFile, ParsedValueErrorsNameThePath) {
    // As the project reader calls it, under the key "animation".
    auto doc = ostrel::json::parse(R"({"animation": {"fps": 5, "keyframes": [{"params": {}, "duration": 1},
                                                                   {"params": {}, "duration": "long"}]}})");
    ASSERT_TRUE(doc);
    // The second argument is the path that leads to this value. The reader appends its own steps
    // to it, so the error gives the place within the whole document and not just within the
    // animation.
    auto a = Animation::from_json((*doc)["animation"], {std::string("animation")});
    ASSERT_FALSE(a);
    EXPECT_EQ(ostrel::json::path_text(a.error().path), "animation.keyframes[1].duration");
}

// ---------------------------------------------------------------- frames

Keyframe key(double duration, double interpolation = 0.0) {
    Keyframe k;
    k.duration = duration;
    k.params.interpolation_factor = interpolation;
    return k;
}

TEST(AnimationFrames, CountsPerPair) {
    struct Case {
        double fps;
        std::vector<double> durations;
        std::size_t records;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair of neighbours gives its first keyframe's duration times the frame rate, rounded,
    // and at least one frame; the last keyframe adds one more. So 1.0 s and 0.25 s at 10 fps give
    // 10 + 3 + 1 = 14, and the final 99.0 counts for nothing.
    const Case cases[] = {
        {10, {}, 0},
        {10, {1.0}, 1},
        {10, {1.0, 0.25, 99.0}, 10 + 3 + 1},  // 2.5 rounds away from zero
        {10, {1.0, 5.0}, 11},
        {10, {0.0, 1.0}, 2},                   // zero duration: one frame
        {10, {-2.0, 1.0}, 2},                  // negative duration: one frame
        {0, {3.0, 1.0}, 2},                    // no frame rate: one frame per pair
        {-24, {3.0, 1.0}, 2},
        {nan, {3.0, 1.0}, 2},
        {24, {nan, 1.0}, 2},
        {24, {0.02, 1.0}, 2},                  // 0.48 rounds to 0, taken as 1
        {24, {1.0 / 48.0, 0.0, 1.0}, 1 + 1 + 1},  // 0.5 rounds to 1
        {inf, {0.0, 1.0}, 2},                  // 0 × inf is not a number
    };
    for (const Case& c : cases) {
        Animation a{c.fps, {}};
        for (double d : c.durations) a.keyframes.push_back(key(d));
        EXPECT_EQ(a.frames().size(), c.records) << "fps " << c.fps << ", " << c.durations.size() << " keyframes";
        // Counting and expanding must agree, since render_frames has to judge the count before it
        // expands anything.
        EXPECT_EQ(a.frame_count(), c.records);
    }
}

// Frame i of a pair with n frames sits at i / n, so a pair does not reach its second keyframe; the
// next pair starts there. The second pair has 0.2 × 10 = 2 frames, at 0 and 0.5, and frame 11 lies
// halfway between 1.0 and 0.5, at 0.75.
TEST(AnimationFrames, InterpolatesEachPairFromItsStartAndEndsOnTheLastKeyframe) {
    const Animation a{10, {key(1.0, 0.0), key(0.2, 1.0), key(7.0, 0.5)}};
    const auto frames = a.frames();
    ASSERT_EQ(frames.size(), 10u + 2u + 1u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(frames[i], Params::lerp(a.keyframes[0].params, a.keyframes[1].params, i / 10.0)) << i;
    EXPECT_EQ(frames[0], a.keyframes[0].params);
    EXPECT_DOUBLE_EQ(frames[9].interpolation_factor, 0.9);
    EXPECT_EQ(frames[10], a.keyframes[1].params);
    EXPECT_DOUBLE_EQ(frames[11].interpolation_factor, 0.75);
    EXPECT_EQ(frames[12], a.keyframes[2].params);
}

// Asks for the count alone, because expanding it would exhaust memory. The product 1e300 × 1e300
// is already infinite as a double, and adding a second such pair and the last frame must not wrap
// round to a small number.
TEST(AnimationFrames, HugeCountsSaturateInsteadOfWrapping) {
    const Animation a{1e300, {key(1e300), key(1e300), key(1.0)}};
    EXPECT_EQ(a.frame_count(), std::numeric_limits<std::size_t>::max());
}

// ---------------------------------------------------------------- padding

Canvas filled(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> px) {
    Canvas c;
    c.width = w;
    c.height = h;
    c.data.resize(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) std::copy(px.begin(), px.end(), c.data.begin() + i * 4);
    return c;
}

// Copies the pixel into an array so that gtest can compare all four channels at once.
std::array<std::uint8_t, 4> at(const Canvas& c, std::size_t x, std::size_t y) {
    const std::uint8_t* p = c.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

TEST(PadOnWhite, CompositesOverWhite) {
    struct Case {
        std::array<std::uint8_t, 4> in;
        std::array<std::uint8_t, 4> out;
    };
    // Each channel becomes (colour × alpha + 255 × (255 − alpha)) / 255, rounded down, and alpha
    // becomes 255. For 200 at alpha 128 that is (25600 + 32385) / 255 = 227.4, so 227.
    const Case cases[] = {
        {{200, 100, 0, 128}, {227, 177, 127, 255}},
        {{10, 20, 30, 0}, {255, 255, 255, 255}},
        {{255, 255, 255, 0}, {255, 255, 255, 255}},  // a rendered canvas's background
        {{10, 20, 30, 255}, {10, 20, 30, 255}},
        {{0, 0, 0, 1}, {254, 254, 254, 255}},
        {{0, 0, 0, 254}, {1, 1, 1, 255}},
        {{100, 0, 0, 3}, {253, 252, 252, 255}},  // (252 × 255 + 300) / 255 floored
    };
    for (const Case& c : cases) {
        // A frame that already has the full size is composited too.
        const auto out = animation::pad_on_white({filled(1, 1, c.in)});
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].width, 1u);
        EXPECT_EQ(at(out[0], 0, 0), c.out) << int(c.in[0]) << " alpha " << int(c.in[3]);
    }
}

TEST(PadOnWhite, CentresSmallerFramesWithTheOddPixelRightAndBelow) {
    std::vector<Canvas> frames{filled(100, 50, {1, 2, 3, 255}), filled(101, 52, {9, 9, 9, 255})};
    const auto out = animation::pad_on_white(std::move(frames));
    ASSERT_EQ(out.size(), 2u);
    for (const Canvas& c : out) {
        EXPECT_EQ(c.width, 101u);
        EXPECT_EQ(c.height, 52u);
        EXPECT_EQ(c.data.size(), 101u * 52u * 4u);
    }
    const Canvas& small = out[0];
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255}, colour{1, 2, 3, 255};
    for (std::size_t y = 0; y < 52; ++y)
        for (std::size_t x = 0; x < 101; ++x) {
            // The common size is the largest width and the largest height. Of the 101 − 100 = 1
            // spare column none goes left and one right; of the 52 − 50 = 2 spare rows one goes
            // above and one below.
            const bool inside = x < 100 && y >= 1 && y < 51;
            ASSERT_EQ(at(small, x, y), inside ? colour : white) << x << ", " << y;
        }
    EXPECT_EQ(at(out[1], 0, 0), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));

    // No frames means no common size to work out, and the result is simply empty.
    EXPECT_TRUE(animation::pad_on_white({}).empty());
}

// A size given by the caller is a precondition: breaking it ends the process with a message and
// returns no error. EXPECT_DEATH runs the call in a child process, and the suite's name ending
// makes gtest run it before the others.
TEST(PadOnWhiteDeathTest, GivenSizeSmallerThanAFrameIsABug) {
    EXPECT_DEATH(animation::pad_on_white({filled(3, 2, {1, 2, 3, 255})}, 2, 2), "larger than the common frame size");
}

// The second frame has 301 − 300 = 1 spare column, which goes right, and 240 − 200 = 40 spare
// rows, 20 above and 20 below. It therefore covers x 0 to 299 and y 20 to 219, and the checks sit
// on both sides of those edges. The order of the frames is kept.
TEST(PadOnWhite, GivenSizeAndOrder) {
    std::vector<Canvas> frames{filled(301, 240, {5, 5, 5, 255}), filled(300, 200, {7, 7, 7, 255})};
    const auto out = animation::pad_on_white(std::move(frames), 301, 240);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(at(out[0], 0, 0), (std::array<std::uint8_t, 4>{5, 5, 5, 255}));
    // The smaller one sits at (0, 20).
    EXPECT_EQ(at(out[1], 0, 19), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(out[1], 0, 20), (std::array<std::uint8_t, 4>{7, 7, 7, 255}));
    EXPECT_EQ(at(out[1], 299, 219), (std::array<std::uint8_t, 4>{7, 7, 7, 255}));
    EXPECT_EQ(at(out[1], 300, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(out[1], 0, 220), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

// ---------------------------------------------------------------- rendering

struct Pixels {
    std::size_t width, height;
    ostrel::FillVector<std::uint8_t> data;
    // Compares the sizes as well as the bytes; 2 × 3 and 3 × 2 frames of one colour have equal
    // bytes.
    bool operator==(const Pixels&) const = default;
};

std::vector<Pixels> pixels(const std::vector<Canvas>& frames) {
    std::vector<Pixels> out;
    for (const Canvas& c : frames) out.push_back({c.width, c.height, c.data});
    return out;
}

// Shares the mask, the unrolled pattern and a plain renderer among the tests. gtest builds a new
// object for each test, so changes made in one do not reach the next.
class RenderFrames : public ::testing::Test {
protected:
    Texture mask = ostrel_test::vase_texture();
    Texture unrolling = ostrel_test::pattern_texture(120, 150);

    // A keyframe with default parameters apart from the resolution, which the tests then alter one
    // field at a time.
    static Keyframe small(double duration, std::uint32_t resolution = 80) {
        Keyframe k;
        k.params.output_resolution = resolution;
        k.duration = duration;
        return k;
    }

    // Frames rendered the plain way: one contour fitted per record.
    std::vector<Canvas> reference(const Animation& a) {
        auto profile = ostrel::Profile::from_mask_rgba(mask.data, mask.width, mask.height);
        EXPECT_TRUE(profile);
        std::vector<Canvas> out;
        for (const Params& p : a.frames()) {
            auto contour = ostrel::Contour::create(*profile, p.smoothing);
            EXPECT_TRUE(contour);
            auto model = ostrel::Model::create(*contour, p, unrolling.height);
            EXPECT_TRUE(model);
            auto r = ostrel::render(*model, unrolling);
            EXPECT_TRUE(r);
            out.push_back(std::move(r->canvas));
        }
        return animation::pad_on_white(std::move(out));
    }
};

TEST_F(RenderFrames, NeedsTwoKeyframes) {
    for (std::size_t n : {0u, 1u}) {
        Animation a{24, std::vector<Keyframe>(n, small(1.0))};
        std::size_t calls = 0;
        // The comma expression counts the call and then returns true, which means go on.
        auto r = animation::render_frames(mask, unrolling, a, [&](std::size_t, std::size_t) { return ++calls, true; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ostrel::app::Error("an animation needs at least two keyframes"));
        // The refusal has to come before the first frame, so progress is not reported at all.
        EXPECT_EQ(calls, 0u);
    }
}

TEST_F(RenderFrames, FramesOfOneSizeOpaqueWithProgressAfterEach) {
    // One second at 3 fps gives three frames, and the last keyframe makes four. The two
    // resolutions differ so that the rendered frames need padding to reach one size.
    Animation a{3, {small(1.0, 60), small(1.0, 90)}};
    a.keyframes[1].params.rotation = 0.25;
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    auto frames = animation::render_frames(mask, unrolling, a, [&](std::size_t done, std::size_t total) {
        calls.emplace_back(done, total);
        return true;
    });
    ASSERT_TRUE(frames) << frames.error().report();
    ASSERT_EQ(frames->size(), 4u);
    // Progress counts finished frames, starting at 1 and ending with done equal to total.
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    for (const Canvas& c : *frames) {
        EXPECT_EQ(c.width, frames->back().width);
        EXPECT_EQ(c.height, frames->back().height);
        // Starts at 3 and steps by 4, so it visits just the alpha bytes.
        for (std::size_t i = 3; i < c.data.size(); i += 4) ASSERT_EQ(c.data[i], 255);
    }
    // The longer side of the common size is the resolution of the last keyframe, the larger of the
    // two.
    EXPECT_EQ(std::max(frames->back().width, frames->back().height), 90u);
    EXPECT_EQ(pixels(*frames), pixels(reference(a)));
    // A missing callback goes on.
    auto quiet = animation::render_frames(mask, unrolling, a, nullptr);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(pixels(*quiet), pixels(*frames));
}

TEST_F(RenderFrames, AlternatingSmoothingRefitsEveryFrame) {
    // Three keyframes, one frame per pair: the smoothing goes a, b, a.
    Animation a{1, {small(0.1), small(0.1), small(0.1)}};
    // Going back to the first smoothing in the third frame catches a contour kept from the wrong
    // frame: the picture would then differ from the reference.
    a.keyframes[1].params.smoothing = 0.05;
    auto frames = animation::render_frames(mask, unrolling, a, nullptr);
    ASSERT_TRUE(frames) << frames.error().report();
    ASSERT_EQ(frames->size(), 3u);
    // Makes sure the smoothing shows in the picture at all; otherwise the comparison with the
    // reference would prove little.
    EXPECT_NE(pixels(*frames)[0], pixels(*frames)[1]);
    EXPECT_EQ(pixels(*frames), pixels(reference(a)));
}

TEST_F(RenderFrames, CancelStopsEvenAfterTheLastFrame) {
    // One second at 2 fps gives two frames, and the last keyframe makes three.
    const Animation a{2, {small(1.0), small(1.0)}};
    std::size_t calls = 0;
    auto stop_at_last = animation::render_frames(mask, unrolling, a, [&](std::size_t done, std::size_t total) {
        ++calls;
        // Turns false at the third call, when all the frames are done. The answer still counts, so
        // a caller that cancels late gets an error and no frames.
        return done < total;
    });
    ASSERT_FALSE(stop_at_last);
    EXPECT_EQ(stop_at_last.error(), ostrel::app::Error("cancelled"));
    EXPECT_EQ(calls, 3u);

    calls = 0;
    auto stop_first =
        animation::render_frames(mask, unrolling, a, [&](std::size_t, std::size_t) { return ++calls, false; });
    ASSERT_FALSE(stop_first);
    // Stopping at once means no second frame is rendered or reported.
    EXPECT_EQ(calls, 1u);
}

TEST_F(RenderFrames, FrameErrorsNameTheFrame) {
    // Tilt 0, 1, 2: the third frame breaks the tilt rule.
    Animation bad{2, {small(1.0), small(1.0)}};
    // With two frames for the pair, the middle one lies at 0.5 and gets tilt 1, still inside the
    // range. The last keyframe itself is the one out of range.
    bad.keyframes[1].params.tilt = 2.0;
    std::size_t calls = 0;
    auto r = animation::render_frames(mask, unrolling, bad, [&](std::size_t, std::size_t) { return ++calls, true; });
    ASSERT_FALSE(r);
    // The chain runs from the outside in: the frame, numbered from 0, then the engine's reason.
    // The two calls belong to frames 0 and 1, which succeeded.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"frame 2", "invalid parameter: tilt must be in [0, 1]"}));
    EXPECT_EQ(calls, 2u);

    Animation nothing{1, {small(1.0), small(1.0)}};
    nothing.keyframes[0].params.image_enabled = false;
    auto empty = animation::render_frames(mask, unrolling, nothing, nullptr);
    ASSERT_FALSE(empty);
    // Here the frame and the reason form one message, unlike the chain of two above.
    EXPECT_EQ(empty.error(), ostrel::app::Error("frame 0: nothing to render"));
}

TEST_F(RenderFrames, EngineErrorsPassUnchanged) {
    // All the bytes are 90, alpha included, so the picture is uniform and holds no shape to take a
    // profile from.
    const Texture grey = Texture::create(20, 20, std::vector<std::uint8_t>(20 * 20 * 4, 90));
    auto r = animation::render_frames(grey, unrolling, Animation{2, {small(1.0), small(1.0)}}, nullptr);
    ASSERT_FALSE(r);
    // The mask belongs to the whole animation, not to a frame, so the error has no causes and its
    // message starts with the engine's words, with no frame number in front.
    EXPECT_TRUE(r.error().causes.empty());
    EXPECT_EQ(r.error().message.rfind("invalid mask: ", 0), 0u) << r.error().message;

    Animation bad_smoothing{2, {small(1.0), small(1.0)}};
    // A negative smoothing in the first keyframe must fail the call; the wording is left open.
    bad_smoothing.keyframes[0].params.smoothing = -1.0;
    auto s = animation::render_frames(mask, unrolling, bad_smoothing, nullptr);
    ASSERT_FALSE(s);
}

TEST_F(RenderFrames, RefusesCountsBeyondTheLimitBeforeExpanding) {
    // 1e9 frames for the pair and one for the last keyframe make 1000000001. Expanding that many
    // records just to count them would take gigabytes, so the limit must be applied to the count.
    const Animation a{1e9, {small(1.0), small(1.0)}};
    auto r = animation::render_frames(mask, unrolling, a, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the animation has too many frames (1000000001; at most 1000000)");
    // Here the count has saturated at the largest size_t, and that value has to be refused like
    // any other above the limit.
    const Animation huge{1e300, {small(1e300), small(1e300), small(1.0)}};
    auto h = animation::render_frames(mask, unrolling, huge, nullptr);
    ASSERT_FALSE(h);
    EXPECT_NE(h.error().message.find("too many frames"), std::string::npos);
}

// ---------------------------------------------------------------- GIF

TEST(GifDelay, HundredthsFromTheFrameRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The delays fit a rule of whole milliseconds first, then tenths of those rounded down: 24 fps
    // is 41.67 ms, so 42, so 4. This explains 105 fps, where 9.52 ms becomes 10 and gives 1, while
    // 105.3 fps has 9.497 ms, so 9, which gives 0. Slow rates stop at 65535, the largest value of
    // the 16-bit field. Zero and negative zero part ways, as 1 / 0 is plus or minus infinity.
    const std::pair<double, unsigned> cases[] = {
        {24, 4},     {12, 8},      {25, 4},    {10, 10},  {1, 100},      {0.5, 200},   {0.01, 10000},
        {0, 65535},  {1e-9, 65535}, {-1, 0},    {-0.0, 0}, {nan, 0},      {105, 1},     {105.3, 0},
        {1000, 0},   {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [fps, hundredths] : cases) EXPECT_EQ(animation::gif_delay(fps), hundredths) << "fps " << fps;
}

TEST(WriteGif, LoopsForeverWithOneDelayPerFrame) {
    TempDir dir;
    const fs::path path = dir.path / "a.gif";
    std::vector<Canvas> frames{filled(30, 20, {255, 0, 0, 255}), filled(30, 20, {0, 0, 255, 255}),
                               filled(30, 20, {10, 200, 30, 255})};
    // At 24 fps each delay is 4 hundredths, the value from the table in GifDelay.
    ASSERT_TRUE(animation::write_gif(path, frames, 24));
    const auto gif = ostrel_test::read_gif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, 30);
    EXPECT_EQ(gif.height, 20);
    EXPECT_TRUE(gif.loops_forever);
    EXPECT_EQ(gif.delays, (std::vector<int>{4, 4, 4}));
    ASSERT_EQ(gif.frames.size(), 3u);
    // Few colours are kept exactly.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(gif.frames[i], frames[i].data) << i;
    // The first frame is what an image reader sees.
    auto first = ostrel::io::load_rgba(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, frames[0].data);
    // The target is the sole entry of the folder, so a temporary file left beside it would fail
    // the test.
    EXPECT_EQ(ostrel_test::files_in(dir.path), std::vector<std::string>{"a.gif"});
}

TEST(WriteGif, ReducesManyColoursPerFrameAndKeepsEvenAreasExact) {
    TempDir dir;
    // A 64 × 64 ramp of 4096 colours inside a white margin.
    Canvas c = filled(96, 96, {255, 255, 255, 255});
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            // The offset of 16 centres the ramp: 96 − 64 = 32, half on each side.
            std::uint8_t* p = c.pixel(16 + x, 16 + y);
            // Steps of 4 in red and green run from 0 to 252 and make every pixel of the ramp a
            // different colour. That is 16 times the 256 entries a GIF colour table can hold, so
            // the writer has to reduce them.
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>((x + y) * 2);
        }
    const fs::path path = dir.path / "ramp.gif";
    ASSERT_TRUE(animation::write_gif(path, {c, filled(96, 96, {40, 50, 60, 255})}, 10));
    const auto gif = ostrel_test::read_gif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.delays, (std::vector<int>{10, 10}));
    const auto& out = gif.frames[0];
    // Median cut leaves a few pixels far off; on average the ramp stays close.
    int worst = 0;
    double total = 0;
    for (std::size_t y = 16; y < 80; ++y)
        for (std::size_t x = 16; x < 80; ++x) {
            // The frame is 96 pixels wide, so the row step is 96 and not the ramp's 64.
            const std::size_t i = (y * 96 + x) * 4;
            for (int k = 0; k < 3; ++k) {
                const int error = std::abs(int(out[i + k]) - int(c.data[i + k]));
                worst = std::max(worst, error);
                total += error;
            }
        }
    for (std::size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255);
    // Divides by the number of channel values compared, 64 × 64 × 3 = 12288. The average has the
    // tight limit, while a single channel may be off by up to 80.
    EXPECT_LE(total / (64 * 64 * 3), 10.0);
    EXPECT_LE(worst, 80);
    // The first pixel lies in the margin. White must not drift when it shares the colour table
    // with the ramp.
    EXPECT_EQ(out[0], 255);  // the margin stays pure white
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 255);
    // A frame of one colour comes back exact, although the frame before it had more colours than a
    // table can hold.
    EXPECT_EQ(gif.frames[1], filled(96, 96, {40, 50, 60, 255}).data);
}

TEST(WriteGif, TransparentPixelsStayTransparent) {
    TempDir dir;
    Canvas c = filled(4, 4, {30, 60, 90, 255});
    // Changes the alpha alone. The pixel has the same colour as its neighbours, so the writer can
    // tell it apart by nothing else.
    c.pixel(1, 1)[3] = 0;
    ASSERT_TRUE(animation::write_gif(dir.path / "t.gif", {c}, 24));
    auto back = ostrel::io::load_rgba(dir.path / "t.gif");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixel(1, 1)[3], 0);
    EXPECT_EQ(back->pixel(0, 0)[3], 255);
    // The visible pixels keep their colour beside a transparent one.
    EXPECT_EQ(back->pixel(0, 0)[2], 90);
}

TEST(WriteGif, RefusesBadFramesWithoutTouchingTheTarget) {
    TempDir dir;
    const fs::path path = dir.path / "keep.gif";
    ostrel_test::write_text(path, "old");
    Canvas short_bytes = filled(4, 4, {1, 2, 3, 255});
    // Leaves 63 bytes where 4 × 4 pixels need 64.
    short_bytes.data.pop_back();
    // Claims 3 × 2 pixels but has no data.
    Canvas no_bytes;
    no_bytes.width = 3;
    no_bytes.height = 2;
    // Zero pixels and zero bytes agree with each other here, yet a frame without area is refused
    // all the same.
    Canvas zero_wide = filled(0, 5, {1, 2, 3, 255});
    struct Case {
        std::vector<Canvas> frames;
        const char* message;
    };
    // In the second case a good frame comes first, so the writer must not have replaced the target
    // by the time it meets the bad one. The last case is one pixel wider than the 16-bit size
    // fields of a GIF allow.
    const Case cases[] = {
        {{}, "an animation needs at least one frame to be written as a GIF"},
        {{filled(4, 4, {1, 2, 3, 255}), short_bytes}, "frame size"},
        {{no_bytes}, "frame size"},
        {{zero_wide}, "frame size"},
        {{filled(65536, 1, {1, 2, 3, 255})},
         "a frame of 65536 × 1 pixels is larger than a GIF can hold (65535 × 65535 at most)"},
    };
    for (const Case& c : cases) {
        auto r = animation::write_gif(path, c.frames, 24);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), ostrel::app::Error(c.message));
        EXPECT_EQ(ostrel_test::read_text(path), "old");
        // Neither a partial nor a temporary file may remain next to the old one.
        EXPECT_EQ(ostrel_test::files_in(dir.path), std::vector<std::string>{"keep.gif"});
    }
    // A good write replaces it.
    ASSERT_TRUE(animation::write_gif(path, {filled(2, 2, {1, 2, 3, 255})}, 24));
    EXPECT_TRUE(ostrel_test::read_gif(path).ok);
}

TEST(WriteGif, FileThatCannotBeCreated) {
    TempDir dir;
    // The parent folder does not exist, and write_gif does not create it, unlike
    // write_png_sequence, which makes its folders.
    const fs::path path = dir.path / "missing" / "a.gif";
    auto r = animation::write_gif(path, {filled(2, 2, {1, 2, 3, 255})}, 24);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot create " + path.string());
    // The message names the path, and the system's reason follows separately as the cause.
    EXPECT_EQ(r.error().causes, std::vector<std::string>{"No such file or directory"});
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

// ---------------------------------------------------------------- PNG sequence

TEST(WritePngSequence, CreatesTheFolderAndNumbersTheFiles) {
    TempDir dir;
    // Two missing levels, so the parents have to be created as well.
    const fs::path folder = dir.path / "a" / "b";
    const std::vector<Canvas> frames{filled(3, 2, {1, 2, 3, 255}), filled(3, 2, {4, 5, 6, 128}),
                                     filled(3, 2, {7, 8, 9, 0})};
    ASSERT_TRUE(animation::write_png_sequence(folder, "frame", frames));
    EXPECT_EQ(ostrel_test::files_in(folder),
              (std::vector<std::string>{"frame_00000.png", "frame_00001.png", "frame_00002.png"}));
    // The fixed "frame_0000" matches the five-digit numbering for as long as i has one digit, as
    // it does here.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto back = ostrel::io::load_rgba(folder / ("frame_0000" + std::to_string(i) + ".png"));
        ASSERT_TRUE(back);
        // PNG frames are written as they are, with no compositing: the alpha of 128 survives, and
        // so does the colour 7, 8, 9 under an alpha of 0.
        EXPECT_EQ(back->data, frames[i].data);
    }
    // An empty sequence is a success here, whereas write_gif refuses one.
    ASSERT_TRUE(animation::write_png_sequence(folder, "x", {}));
}

TEST(WritePngSequence, Failures) {
    TempDir dir;
    // A plain file in the middle of the path keeps the folder from being created, whatever the
    // rights of the user running the test.
    ostrel_test::write_text(dir.path / "file", "not a folder");
    auto r = animation::write_png_sequence(dir.path / "file" / "sub", "frame", {filled(1, 1, {1, 1, 1, 255})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ostrel::app::Error("Not a directory"));  // the system's error alone

    // A frame that cannot be written ends the sequence; the earlier file stays.
    fs::create_directory(dir.path / "seq");
    // A folder that already has the second frame's name makes just that write fail, again
    // regardless of the user's rights.
    fs::create_directory(dir.path / "seq" / "frame_00001.png");
    auto s = animation::write_png_sequence(dir.path / "seq", "frame",
                                           {filled(1, 1, {1, 1, 1, 255}), filled(1, 1, {2, 2, 2, 255}),
                                            filled(1, 1, {3, 3, 3, 255})});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "cannot write " + (dir.path / "seq" / "frame_00001.png").string());
    EXPECT_TRUE(fs::is_regular_file(dir.path / "seq" / "frame_00000.png"));
    // The third frame has a free name, so its absence shows that writing stopped at the failure.
    EXPECT_FALSE(fs::exists(dir.path / "seq" / "frame_00002.png"));
}

}  // namespace
