// Opening, loading and saving when memory runs out, through the application
// object. This program's allocator fails, on the test's own thread, the n-th
// allocation after the switch is set and every allocation made while that
// failure unwinds: each n in turn tries one more point where the work can
// run out of memory. An unwinding that needs memory ends the program, and
// every other failure must leave a notice and the state as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/gui/tasks.hpp"
#include "ostrel_test/files.hpp"

namespace {

struct FailureSwitch {
    bool armed = false;
    bool failed = false;
    std::size_t countdown = 0;
};

thread_local FailureSwitch failure_switch;

bool fail_this_allocation() noexcept {
    FailureSwitch& s = failure_switch;
    if (!s.armed) return false;
    if (s.failed) return std::uncaught_exceptions() > 0;
    if (--s.countdown > 0) return false;
    s.failed = true;
    return true;
}

}  // namespace

void* operator new(std::size_t size) {
    if (fail_this_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// Makes the n-th allocation of this thread from now on fail, and every one
// made while it unwinds, until the scope ends.
class FailingAllocation {
public:
    explicit FailingAllocation(std::size_t n) { failure_switch = {true, false, n}; }
    ~FailingAllocation() { failure_switch = {}; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    static bool happened() { return failure_switch.failed; }
};

// Lets allocations through until the scope ends, then the failure switch
// goes on where it was.
class PausedFailure {
public:
    PausedFailure() : saved_(failure_switch) { failure_switch.armed = false; }
    ~PausedFailure() { failure_switch = saved_; }
    PausedFailure(const PausedFailure&) = delete;
    PausedFailure& operator=(const PausedFailure&) = delete;

private:
    FailureSwitch saved_;
};

// Runs `attempt` with its first, second, third ... allocation failing, each
// time calling `check` after the failed attempt, until an attempt needs no
// more allocations than it got; returns the number of failed attempts.
std::size_t each_failure(const std::function<void()>& attempt, const std::function<void(std::size_t)>& check) {
    constexpr std::size_t kMost = 20000;
    for (std::size_t n = 1; n <= kMost; ++n) {
        bool failed = false;
        {
            FailingAllocation failing(n);
            attempt();
            failed = FailingAllocation::happened();
        }
        if (!failed) return n - 1;
        check(n);
    }
    ADD_FAILURE() << "still failing after " << kMost << " allocations";
    return kMost;
}

Keyframe keyframe(double rotation) {
    Keyframe k{Params::defaults(), 0.5};
    k.params.rotation = rotation;
    return k;
}

Texture vase_mask() {
    auto m = ostrel_test::vase_mask(60, 80);
    return Texture::create(m.width, m.height, std::move(m.rgba));
}

// ---------------------------------------------------------------- records

TEST(OutOfMemory, WritingAndReadingRecordsPassOnTheFailureAndUnwindWithoutMemory) {
    Animation animation{24.0, {keyframe(0.1), keyframe(0.2), keyframe(0.3)}};
    const std::string params_text = Params::defaults().serialize(json::Form::Pretty);
    const std::string animation_text = json::write(animation.to_json(), json::Form::Pretty);
    const Texture mask = vase_mask();
    const Texture unrolling = ostrel_test::pattern_texture(16, 8);
    auto project_text = project::write_text(Params::defaults(), MaskPrep{}, ViewSettings{}, mask, unrolling, animation);
    ASSERT_TRUE(project_text) << project_text.error();

    // Each case says whether it reported a failure of its own (the image
    // encoder turns a failed allocation into its error).
    const std::vector<std::pair<const char*, std::function<bool()>>> cases{
        {"parameters written", [] { return Params::defaults().serialize(json::Form::Compact).empty(); }},
        {"animation written", [&] { return json::write(animation.to_json(), json::Form::Compact).empty(); }},
        {"project written",
         [&] {
             return !project::write_text(Params::defaults(), MaskPrep{}, ViewSettings{}, mask, unrolling, animation);
         }},
        {"parameters read", [&] { return !Params::deserialize(params_text); }},
        {"animation read", [&] { return !Animation::deserialize(animation_text); }},
        {"project parsed",
         [&] {
             auto parsed = json::parse(*project_text);
             if (!parsed) return true;
             json::release(*parsed);  // as every reader drops its document
             return false;
         }},
    };
    for (const auto& [what, work] : cases) {
        bool reported = false;
        const std::size_t failures = each_failure(
            [&] {
                try {
                    reported = work();
                } catch (const std::bad_alloc&) {
                    reported = true;
                }
            },
            [&](std::size_t n) { EXPECT_TRUE(reported) << what << ": allocation " << n << " failed unreported"; });
        EXPECT_FALSE(reported) << what;
        EXPECT_GT(failures, 3u) << what;
    }
}

// ---------------------------------------------------------------- the application

// What opening, loading or saving may change.
struct Snapshot {
    Params params;
    Params undo_anchor;
    std::size_t undo = 0;
    MaskPrep mask_prep;
    ViewSettings view;
    Animation animation;
    std::vector<std::uint8_t> mask;
    const Texture* texture = nullptr;
    std::optional<fs::path> mask_path;
    std::optional<fs::path> texture_path;
    std::optional<fs::path> project_path;
    std::uint64_t input_edits = 0;
    std::uint64_t input_revision = 0;
    bool has_inputs = false;
    Stage stage = Stage::Source;
    SourceKind source_kind = SourceKind::ImageFiles;
    std::string saved_fingerprint;
    bool dirty = false;
    std::size_t vertices = 0;  // of the 3D model
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const OstrelApp& a) {
    Snapshot s;
    s.params = a.params;
    s.undo_anchor = a.undo_anchor;
    s.undo = a.undo.size();
    s.mask_prep = a.mask_prep;
    s.view = a.view;
    s.animation = a.animation;
    if (a.raw_mask) s.mask.assign(a.raw_mask->data.begin(), a.raw_mask->data.end());
    s.texture = a.texture.get();
    s.mask_path = a.mask_path;
    s.texture_path = a.texture_path;
    s.project_path = a.project_path;
    s.input_edits = a.input_edits;
    s.input_revision = a.input_revision;
    s.has_inputs = a.inputs.has_value();
    s.stage = a.stage;
    s.source_kind = a.source_kind;
    s.saved_fingerprint = a.saved_fingerprint;
    s.dirty = a.is_dirty();
    s.vertices = a.model_state && a.model_state->mesh ? a.model_state->mesh->positions.size() : 0;
    return s;
}

class OutOfMemoryApp : public ostrel_test::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        // Work of its own, with an unsaved change, in the Prepare stage.
        h.app->set_raw_mask(vase_mask(), fs::path("/elsewhere/m.png"));
        h.app->set_texture(ostrel_test::pattern_texture(32, 16), fs::path("/elsewhere/u.png"));
        h.app->project_path = fs::path("/elsewhere/work.ostrel");
        h.app->animation.keyframes = {keyframe(0.5), keyframe(0.6)};
        h.app->saved_fingerprint = h.app->fingerprint();
        h.app->params.tilt = 0.25;
        h.frame();
        h.app->undo.push_back(Params::defaults());
        h.app->stage = Stage::Prepare;
        h.app->rebuild_prepared();
        // The fake window records the images it frees; the real one does
        // not allocate for that.
        h.platform.freed.reserve(100000);
        h.app->toasts.clear();
    }

    // A project of three keyframes in the current layout, and one in the
    // older layout.
    fs::path current_project() {
        AppHarness other;
        other.app->set_raw_mask(vase_mask(), std::nullopt);
        other.app->set_texture(ostrel_test::pattern_texture(16, 8), std::nullopt);
        other.app->params.grid.enabled = true;
        other.app->view.overlay = 1;
        other.app->animation.keyframes = {keyframe(0.1), keyframe(0.2), keyframe(0.3)};
        const fs::path path = folder_ / "p.ostrel";
        other.app->save_project(path);
        EXPECT_EQ(other.notices().back(), "I: Saved " + path.string());
        return path;
    }
    fs::path legacy_project() {
        auto mask = project::encode_png(vase_mask());
        auto unrolling = project::encode_png(ostrel_test::pattern_texture(16, 8));
        EXPECT_TRUE(mask && unrolling);
        const fs::path path = folder_ / "old.json";
        ostrel_test::write_text(path, R"({"modelSettings": {"interpolationFactor": 0.3}, "gridSettings": {"gridX": 12},
            "persistentState": {"errorOverlayTarget": "rerror", "maskImageUrl": "data:image/png;base64,)" +
                                          *mask + R"(", "unrollingImageUrl": ")" + *unrolling + R"("}})");
        return path;
    }

    // Every failed attempt left one error notice, one of `notices`, and the
    // state as it was; the window goes on with its next frame.
    std::function<void(std::size_t)> unchanged_with(std::vector<std::string> notices) {
        return [this, notices](std::size_t n) {
            ASSERT_EQ(h.app->toasts.size(), 1u) << "allocation " << n;
            EXPECT_NE(std::find(notices.begin(), notices.end(), h.notices()[0]), notices.end())
                << h.notices()[0] << ", allocation " << n;
            EXPECT_EQ(snapshot(*h.app), before) << "allocation " << n;
            h.app->toasts.clear();
            h.frame();
            h.jobs_sent();
        };
    }

    AppHarness h;
    Snapshot before;
};

TEST_F(OutOfMemoryApp, OpeningAProjectChangesNothingUntilItAllFits) {
    const std::vector<std::pair<const char*, fs::path>> cases{{"current layout", current_project()},
                                                              {"older layout", legacy_project()}};
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        h.frame();
        h.jobs_sent();
        before = snapshot(*h.app);
        const std::size_t failures =
            each_failure([&] { h.app->open_project(path); },
                         unchanged_with({"E: Cannot open project: not enough memory",
                                         "E: Cannot open project: cannot read " + path.string() +
                                             ": not enough memory to read the file"}));
        EXPECT_GT(failures, 100u);
        EXPECT_EQ(h.notices(), std::vector<std::string>{"I: Opened " + path.filename().string()});
        EXPECT_EQ(h.app->project_path, path);
        EXPECT_EQ(h.app->stage, Stage::Unroll);
        EXPECT_FALSE(h.app->is_dirty());
        h.app->toasts.clear();
        h.app->params.tilt = 0.25;  // unsaved again for the next case
    }
}

TEST_F(OutOfMemoryApp, LoadingAnImageChangesNothingUntilItFits) {
    const fs::path path = folder_ / "u.png";
    const Texture unrolling = ostrel_test::pattern_texture(40, 20);
    ASSERT_TRUE(io::save_png(path, unrolling));
    before = snapshot(*h.app);
    // Reading the file names the lack of memory in its own words.
    const std::vector<std::string> notices{"E: " + path.string() + ": not enough memory",
                                           "E: " + path.string() + ": not enough memory to read the file"};
    const std::size_t failures = each_failure([&] { h.app->load_file(path); }, unchanged_with(notices));
    EXPECT_GT(failures, 5u);
    EXPECT_EQ(h.notices(), std::vector<std::string>{"I: u.png loaded as the cylindrical unrolling."});
    EXPECT_EQ(h.app->texture->data, unrolling.data);
    EXPECT_EQ(h.app->texture_path, path);
    EXPECT_TRUE(h.app->is_dirty()) << "it was before the load";

    // Into a clean application: it stays clean, also after failed attempts.
    h.app->saved_fingerprint = h.app->fingerprint();
    h.app->toasts.clear();
    before = snapshot(*h.app);
    each_failure([&] { h.app->load_file(path, FileRole::Mask); }, unchanged_with(notices));
    EXPECT_EQ(h.app->mask_path, path);
    EXPECT_FALSE(h.app->is_dirty());
}

TEST_F(OutOfMemoryApp, SavingChangesNothingUntilTheFileIsWritten) {
    const fs::path path = folder_ / "saved.ostrel";
    before = snapshot(*h.app);
    // The image encoder names the lack of memory in its own words.
    const auto unchanged = unchanged_with({"E: Cannot save: not enough memory", "E: Cannot save: out of memory"});
    const std::size_t failures = each_failure([&] { h.app->save_project(path); }, [&](std::size_t n) {
        unchanged(n);
        EXPECT_FALSE(fs::exists(path)) << "allocation " << n;
    });
    EXPECT_GT(failures, 100u);
    EXPECT_EQ(h.notices(), std::vector<std::string>{"I: Saved " + path.string()});
    EXPECT_EQ(h.app->project_path, path);
    EXPECT_FALSE(h.app->is_dirty());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(OutOfMemoryApp, TheChangeMarkerOfManyKeyframesSurvivesAndRecovers) {
    for (int k = 0; k < 50; ++k) h.app->animation.keyframes.push_back(keyframe(0.01 * k));
    h.app->saved_fingerprint = h.app->fingerprint();
    h.app->params.tilt = 0.5;  // the fingerprint must be written again
    // The written fingerprint differs from the saved one; a fingerprint that
    // could not be written counts as changed too.
    bool dirty = false;
    const std::size_t failures = each_failure([&] { dirty = h.app->is_dirty(); },
                                              [&](std::size_t n) { EXPECT_TRUE(dirty) << "allocation " << n; });
    EXPECT_GT(failures, 100u);
    EXPECT_TRUE(dirty);
    h.app->params.tilt = 0.25;
    h.app->saved_fingerprint = h.app->fingerprint();
    EXPECT_FALSE(h.app->is_dirty());
}

// ---------------------------------------------------------------- meshes

std::string ply_text(int triangles) {
    std::string s = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(triangles * 3) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < triangles; ++i)
        s += std::to_string(i) + " 0 0\n" + std::to_string(i + 1) + " 0 1\n" + std::to_string(i) + " 1 0.5\n";
    for (int i = 0; i < triangles; ++i)
        s += "3 " + std::to_string(3 * i) + " " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + "\n";
    return s;
}

TEST_F(OutOfMemoryApp, AMeshThatDoesNotFitLeavesTheModelShownBefore) {
    const fs::path first = folder_ / "a.ply";
    const fs::path second = folder_ / "b.ply";
    ostrel_test::write_text(first, ply_text(2));
    ostrel_test::write_text(second, ply_text(5));
    h.app->load_file(first);
    h.frames_until_loaded();
    ASSERT_TRUE(h.app->model_state);
    h.app->toasts.clear();
    before = snapshot(*h.app);
    ASSERT_EQ(before.vertices, 6u);

    // The reader, run here on the test's thread: a mesh it cannot hold is
    // its error ("PLY: not enough memory for the mesh" from the reader
    // itself), never a failed thread.
    std::optional<std::expected<model::Mesh, std::string>> mesh;
    each_failure([&] { mesh = tasks::load_model(second); },
                 [&](std::size_t n) {
                     ASSERT_FALSE(*mesh) << "allocation " << n;
                     EXPECT_TRUE(mesh->error().ends_with("not enough memory") ||
                                 mesh->error() == "PLY: not enough memory for the mesh")
                         << mesh->error() << ", allocation " << n;
                 });
    ASSERT_TRUE(*mesh) << mesh->error();

    // The model's state, made on the window's thread.
    const std::size_t failures = each_failure(
        [&] {
            {
                const PausedFailure reading;
                h.app->load_model(second);
                while (!h.app->model_loading->task.finished()) std::this_thread::yield();
            }
            h.app->poll_model_loading(Clock::now());
        },
        unchanged_with({"E: Cannot load model: not enough memory"}));
    EXPECT_GT(failures, 3u);
    EXPECT_EQ(h.notices(), std::vector<std::string>{"I: Loaded b.ply (5 triangles)"});
    EXPECT_EQ(h.app->model_state->mesh->positions.size(), 15u);
}

}  // namespace
}  // namespace ostrel::gui
