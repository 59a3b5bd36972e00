// The external matcher's worker, played by a small stand-in program whose
// behaviour each test chooses through the command line it is given (the
// program's OSTREL_XFEAT_CMD): how the command is found, the patch files and
// the request it gets, how its reply is read and located on the views, and
// every way the exchange can fail. Each test
// points TMPDIR at an empty folder of its own and checks after every call
// that no exchange folder and no unreaped child is left behind.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hand_view.hpp"
#include "matcher/child_process.hpp"
#include "matcher/xfeat_worker.hpp"
#include "ostrel/stitch/detail/matcher.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/files.hpp"

namespace ostrel::matcher {
namespace {

namespace fs = std::filesystem;

// The path goes unquoted into command lines that are split at white space, so neither it nor the
// test folder's path may contain any; a single space would break one argument into two.
const std::string kFakeWorker = OSTREL_FAKE_XFEAT_WORKER;
// The tests compare this text whole, so any change of wording in the matcher has to be made here
// too. It is expected whenever no script file is found, even if an interpreter is missing as well.
const std::string kScriptMissing =
    "XFeat + LighterGlue worker script (scripts/xfeat_lighterglue.py) not found. Set OSTREL_XFEAT_CMD or place "
    "scripts/xfeat_lighterglue.py next to the executable.";
// Expected only once a script has been found, because the search for the script comes first.
const std::string kNoInterpreter =
    "Python interpreter not found on PATH for XFeat + LighterGlue matcher. Install Python or set OSTREL_XFEAT_CMD.";
// Heads the messages about a worker that ran but gave no usable reply. Failures to make the
// exchange folder, write a patch, launch the worker or send the request have heads of their own,
// and so has an error the worker reports itself.
const std::string kFailed = "XFeat + LighterGlue worker failed: ";


// Works in another folder while it lives.
class ScopedCwd {
public:
    // The old folder is saved before the change, since members are initialised before the body
    // runs. The working folder belongs to the whole process, so no other thread may depend on it
    // while this object lives.
    explicit ScopedCwd(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the test program.
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

private:
    fs::path saved_;
};

// Views of a cylinder (radius 40 rectified pixels, 120 profile rows) with
// their patches of ±80°, 112 × 119 pixels at scale 1. Each view starts its
// profile 5 rows lower than the one before, so that equal patch positions
// give different keypoints in different views. A point at the patch centre
// (56, 60) lies well on the surface; (1, 60) lies at the band's edge, and
// (104, 60) within 10 but not within 4 patch pixels of it.
struct Cylinders {
    // Held by pointer so that a HandView keeps its address while the vector grows. Declared before
    // the views and patches, the hands are also destroyed after them.
    std::vector<std::unique_ptr<ostrel_test::HandView>> hands;
    std::vector<SurfaceView> views;
    std::vector<ArcPatch> patches;

    // The profile's start row is set before view() is called, so the view is taken from the
    // finished hand: row 20 for view 0, 25 for view 1. Entry v of the three vectors belongs to the
    // same view, which at() and the tests rely on.
    explicit Cylinders(std::size_t n) {
        for (std::size_t v = 0; v < n; ++v) {
            hands.push_back(std::make_unique<ostrel_test::HandView>(240, 200, 120, 40.0, 40.0));
            hands.back()->row0 = 20.0 + 5.0 * static_cast<double>(v);
            views.push_back(hands.back()->view());
            patches.push_back(ArcPatch::build(views.back(), 80.0, 1400));
        }
    }
    // The keypoint the worker's point (x, y) in view v must become.
    std::optional<MatchedKeypoint> at(std::size_t v, double x, double y) const {
        // The margin of 10 patch pixels is the one the matcher is expected to use. The result is
        // empty for a point off the surface or too near its edge, so a test may dereference it
        // only for points known to be kept.
        return patches[v].to_keypoint(views[v], x, y, 10.0);
    }
};

// Many copies of one tiny view (8 × 8 patches): a request of more than
// 100 KiB, more than a pipe holds.
struct TinyViews {
    ostrel_test::HandView hand{16, 16, 3, 2.0, 2.0};
    std::vector<SurfaceView> views;
    std::vector<ArcPatch> patches;

    // The patch is built once and copied n times, which keeps a test with 170 views quick. n must
    // be at least 1, because front() of an empty vector is undefined.
    explicit TinyViews(std::size_t n) {
        hand.row0 = 4.0;
        views.assign(n, hand.view());
        patches.assign(n, ArcPatch::build(views.front(), 80.0, 1400));
    }
};

using Pairs = std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::vector<std::pair<std::size_t, std::size_t>>>>;
using Links = std::vector<std::pair<std::size_t, std::size_t>>;

// A test first sets the worker's command line with worker() or command(), then calls run(). With
// neither call command_ stays empty, and the matcher has to search for a script and an interpreter
// itself.
class XFeatWorker : public ostrel_test::FolderTest {
protected:
    // The base class goes first because the paths below are built from its folder_. TMPDIR is
    // changed last, when the folder it names exists.
    void SetUp() override {
        FolderTest::SetUp();
        temp_ = folder_ / "tmp";
        record_ = folder_ / "record";
        fs::create_directories(temp_);
        fs::create_directories(record_);
        tmpdir_.emplace("TMPDIR", temp_.string());
    }
    // Undoes SetUp in reverse order, so the TMPDIR override ends before the base class takes its
    // turn.
    void TearDown() override {
        tmpdir_.reset();
        FolderTest::TearDown();
    }

    // The stand-in worker records what it gets, prints `reply` and behaves
    // as `extra` says.
    void worker(const std::string& reply, const std::string& extra = "") {
        // The reply travels in a file and not as an argument, because the command line is split at
        // white space without quoting and most replies contain spaces. The text in `extra` is
        // split in the same way. A second call in the same test replaces both the reply and the
        // command.
        ostrel_test::write_text(folder_ / "reply.json", reply);
        command_ = kFakeWorker + " --record " + record_.string() + " --reply " + (folder_ / "reply.json").string() +
                   " " + extra;
    }
    void command(const std::optional<std::string>& words) { command_ = words; }

    // match_xfeat, then the checks that hold after every call, whatever
    // its outcome.
    std::expected<MatchOutput, std::string> run(std::span<const SurfaceView> views, std::span<const ArcPatch> patches) {
        // Tests that call match_xfeat directly skip the checks below and have to make those they
        // need themselves.
        auto result = match_xfeat(views, patches, command_);
        // This looks at the folder made in SetUp, even when a test has pointed TMPDIR elsewhere;
        // such a test checks its own folder.
        EXPECT_TRUE(fs::is_empty(temp_)) << "an exchange folder outlived the call";
        errno = 0;
        // With no child left, waitpid gives -1 and ECHILD. A child still running would give 0 and
        // a finished but unreaped one its process id, so both kinds of leftover are caught. The
        // question covers the whole process, so run() must not be used while another thread has a
        // worker.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
        EXPECT_EQ(errno, ECHILD);
        return result;
    }
    std::expected<MatchOutput, std::string> run(const Cylinders& c) { return run(c.views, c.patches); }

    std::vector<std::string> recorded_args() const {
        std::vector<std::string> out;
        std::istringstream in(ostrel_test::read_text(record_ / "args"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path temp_, record_;
    // Optional because the override can be made only once SetUp has the folder, and has to end
    // before the object itself does.
    std::optional<ostrel_test::ScopedEnv> tmpdir_;
    std::optional<std::string> command_;  // the worker's command line, as the program would pass it
};

// The expected text of a worker that gave no readable reply, after
// "XFeat + LighterGlue worker failed: ".
void expect_worker_failure(const std::expected<MatchOutput, std::string>& result, const std::string& text,
                           const std::string& what = "") {
    // The assertion keeps error() from being read on a result that holds a value. It leaves this
    // helper only, so a calling test goes on with its next case.
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), kFailed + text) << what;
}

TEST_F(XFeatWorker, IndexModeLocatesThePointsAndFollowsTheIndices) {
    const Cylinders c(2);
    struct Point {
        double x, y;
        bool kept;
    };
    // Checks the geometry the test builds on. If a change to the views or patches moves these
    // points across the edge, the test stops here and not in a puzzling comparison further down.
    for (std::size_t v = 0; v < 2; ++v)
        for (const Point p : {Point{56, 60, true}, Point{60, 70, true}, Point{50, 50, true}, Point{1, 60, false},
                              Point{104, 60, false}})
            ASSERT_EQ(c.at(v, p.x, p.y).has_value(), p.kept) << v << ": " << p.x << ", " << p.y;
    // View 0: the centre is kept, the band's edge is not, (60, 70) is, and
    // (104, 60) is dropped by the margin of 10 (a margin of 4 would keep it).
    // View 1: both points are kept. The entries name kept points, a dropped
    // point, indices beyond the list and a pair given the other way round.
    worker(R"({"backend": "xfeat-test",
               "keypoints": [[[56, 60], [1, 60], [60, 70], [104, 60]], [[50, 50], [56, 60]]],
               "pairs": [{"i": 0, "j": 1, "indices": [[0, 1, 0.9], [1, 0, 0.5], [2, 0, 0.3], [3, 1, 0.1],
                                                      [7, 0, 0.2], [0, 5, 0.2]],
                          "matches": [[56, 60, 56, 60, 1.0]]},
                         {"i": 1, "j": 0, "indices": [[1, 2, 1.0]]}]})");
    // Shows that (104, 60) is lost to the width of the margin alone, so its absence from the
    // result proves that 10 is in use.
    ASSERT_TRUE(c.patches[0].to_keypoint(c.views[0], 104.0, 60.0, 4.0));
    const auto out = run(c);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->method, "xfeat-test");
    ASSERT_EQ(out->keypoints.size(), 2u);
    EXPECT_EQ(out->keypoints[0], (std::vector<MatchedKeypoint>{*c.at(0, 56, 60), *c.at(0, 60, 70)}));
    EXPECT_EQ(out->keypoints[1], (std::vector<MatchedKeypoint>{*c.at(1, 50, 50), *c.at(1, 56, 60)}));
    // Links count kept points, not the worker's. In view 0 the worker's points 0 and 2 become 0
    // and 1, so [2, 0] turns into {1, 0}, while [1, 0] and [3, 1] name dropped points and vanish.
    // In the reversed pair, [1, 2] is point 1 of view 1 and point 2 of view 0, hence {1, 1}.
    EXPECT_EQ(out->pairs, (Pairs{{{0, 1}, {{0, 1}, {1, 0}}}, {{1, 0}, {{1, 1}}}}));
}

TEST_F(XFeatWorker, IndicesRoundHalvesAwayFromZeroAndSkipWhatNamesNoPoint) {
    const Cylinders c(2);
    struct Case {
        // JSON text that is pasted into the reply as it stands, so the reader meets exactly these
        // digits.
        const char* index;
        std::optional<std::size_t> point;
    };
    // 2.5 gives 3, where rounding to even would give 2. -0.4 rounds to zero and still names point
    // 0, but -0.6 becomes -1. 4.5 becomes 5, one past the last of five points. The huge values do
    // not fit a signed 64-bit integer; they too must name no point, without spoiling the rest of
    // the reply.
    const Case cases[] = {
        {"2", 2},      {"2.4", 2},        {"2.5", 3},       {"-0.4", 0},         {"-0.6", std::nullopt},
        {"4.49", 4},   {"4.5", std::nullopt},               {"1e300", std::nullopt}, {"-1e300", std::nullopt},
        {"9223372036854775808", std::nullopt},               {"-9223372036854775809", std::nullopt},
    };
    // Five kept points in view 0, one in view 1; one reply pair per case.
    std::string pairs;
    for (const Case& k : cases)
        pairs += std::string(pairs.empty() ? "" : ",") + R"({"i":0,"j":1,"indices":[[)" + k.index + ",0,1]]}";
    worker(R"({"keypoints":[[[52,60],[54,60],[56,60],[58,60],[60,60]],[[56,60]]],"pairs":[)" + pairs + "]}");
    const auto out = run(c);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->keypoints[0].size(), 5u);
    // A pair whose entries are all skipped stays in the output with an empty list of links. That
    // is what lets result k be compared with case k.
    ASSERT_EQ(out->pairs.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Links expected = cases[k].point ? Links{{*cases[k].point, 0}} : Links{};
        EXPECT_EQ(out->pairs[k].second, expected) << cases[k].index;
    }
}

TEST_F(XFeatWorker, CoordinateModeAddsTwoKeypointsPerAcceptedMatch) {
    const Cylinders c(2);
    // A point matched twice becomes two keypoints; a match with either end
    // off the surface is dropped whole.
    worker(R"({"pairs": [{"i": 0, "j": 1, "matches": [[56, 60, 56, 60, 1], [56, 60, 50, 50, 1],
                                                      [1, 60, 56, 60, 1], [56, 60, 104, 60, 1]]},
                         {"i": 1, "j": 0, "matches": [[60, 70, 50, 50, 0.5]]}]})");
    const auto out = run(c);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->method, "xfeat-lighterglue");
    // Keypoint numbers run on from one pair to the next. The first two matches give each view its
    // keypoints 0 and 1, and the match of the second pair adds number 2 to both, hence its link
    // {2, 2}. The two rejected matches leave nothing behind, not even their good end.
    EXPECT_EQ(out->keypoints[0], (std::vector<MatchedKeypoint>{*c.at(0, 56, 60), *c.at(0, 56, 60), *c.at(0, 50, 50)}));
    EXPECT_EQ(out->keypoints[1], (std::vector<MatchedKeypoint>{*c.at(1, 56, 60), *c.at(1, 50, 50), *c.at(1, 60, 70)}));
    EXPECT_EQ(out->pairs, (Pairs{{{0, 1}, {{0, 0}, {1, 1}}}, {{1, 0}, {{2, 2}}}}));
}

TEST_F(XFeatWorker, TheModeFollowsTheKeypointListsAndWhichListsThePairsFill) {
    const Cylinders c(2);
    struct Case {
        const char* what;
        const char* reply;
        std::size_t keypoints0, keypoints1;
        Links links;
    };
    // The keypoint counts tell the modes apart. In the first case reading by index would leave
    // view 1 without a point; in the second it would keep two points in view 0 and not one; in the
    // third, using the matches too would add a keypoint to each view. In the last, three points
    // are listed for view 0 and (1, 60) is lost at the edge.
    const Case cases[] = {
        {"one keypoint list for two views: by position",
         R"({"keypoints":[[[56,60]]],"pairs":[{"i":0,"j":1,"indices":[[0,0,1]],"matches":[[56,60,50,50,1]]}]})",
         1, 1, {{0, 0}}},
        {"no indices anywhere, matches: by position",
         R"({"keypoints":[[[56,60],[60,70]],[[56,60]]],"pairs":[{"i":0,"j":1,"matches":[[60,70,50,50,1]]}]})",
         1, 1, {{0, 0}}},
        {"indices in one pair, matches in another: by index, matches ignored",
         R"({"keypoints":[[[56,60],[60,70]],[[56,60]]],"pairs":[{"i":0,"j":1,"indices":[[1,0,1]]},
            {"i":0,"j":1,"matches":[[56,60,56,60,1]]}]})",
         2, 1, {{1, 0}}},
        {"neither indices nor matches: by index, every located point kept",
         R"({"keypoints":[[[56,60],[60,70],[1,60]],[[56,60]]],"pairs":[{"i":0,"j":1}]})", 2, 1, {}},
    };
    for (const Case& k : cases) {
        worker(k.reply);
        const auto out = run(c);
        ASSERT_TRUE(out) << k.what << ": " << out.error();
        EXPECT_EQ(out->keypoints[0].size(), k.keypoints0) << k.what;
        EXPECT_EQ(out->keypoints[1].size(), k.keypoints1) << k.what;
        // Needed before front(), which is undefined on an empty vector. Only the first pair's
        // links are compared; what a second pair adds would show in the keypoint counts.
        ASSERT_FALSE(out->pairs.empty()) << k.what;
        EXPECT_EQ(out->pairs.front().second, k.links) << k.what;
    }
}

TEST_F(XFeatWorker, PairsKeepTheWorkersOrderAndDropThoseThatNameNoTwoViews) {
    const Cylinders c(2);
    // Each % is replaced by an entry of indices or of matches. With two views, 0-2 and 5-1 name a
    // view that does not exist and 1-1 names one view twice, so three of the six pairs remain. The
    // repeated 1-0 is kept as a pair of its own and not merged with the first.
    const std::string pairs =
        R"({"i":1,"j":0,%},{"i":0,"j":2,%},{"i":5,"j":1,%},{"i":1,"j":1,%},{"i":0,"j":1,%},{"i":1,"j":0,%})";
    for (const std::string entry : {R"("indices":[[0,0,1]])", R"("matches":[[56,60,56,60,1]])"}) {
        const std::string filled = std::regex_replace(pairs, std::regex("%"), entry);
        // Both keypoint lists are present in either round. The round with indices is therefore
        // read by index and the one with matches by position, and the same pairs have to be
        // dropped in both modes.
        worker(R"({"keypoints":[[[56,60]],[[56,60]]],"pairs":[)" + filled + "]}");
        const auto out = run(c);
        ASSERT_TRUE(out) << entry << ": " << out.error();
        ASSERT_EQ(out->pairs.size(), 3u) << entry;
        EXPECT_EQ(out->pairs[0].first, (std::pair<std::size_t, std::size_t>{1, 0})) << entry;
        EXPECT_EQ(out->pairs[1].first, (std::pair<std::size_t, std::size_t>{0, 1})) << entry;
        EXPECT_EQ(out->pairs[2].first, (std::pair<std::size_t, std::size_t>{1, 0})) << entry;
        for (const auto& [views, links] : out->pairs) EXPECT_EQ(links.size(), 1u) << entry;
    }
}

TEST_F(XFeatWorker, MethodIsTheBackendOrTheDefaultName) {
    const Cylinders c(1);
    struct Case {
        const char* reply;
        const char* method;
    };
    // An empty backend name counts as a missing one.
    for (const Case k : {Case{"{}", "xfeat-lighterglue"}, Case{R"({"backend":""})", "xfeat-lighterglue"},
                         Case{R"({"backend":"xfeat-star"})", "xfeat-star"}}) {
        worker(k.reply);
        const auto out = run(c);
        ASSERT_TRUE(out) << k.reply << ": " << out.error();
        EXPECT_EQ(out->method, k.method) << k.reply;
        // There is one keypoint list for each view even when the reply mentions none, so callers
        // can index the lists by view.
        EXPECT_EQ(out->keypoints.size(), 1u);
        EXPECT_TRUE(out->pairs.empty());
    }
}

TEST_F(XFeatWorker, RepliesThatCanBeRead) {
    const Cylinders c(2);
    struct Case {
        const char* what;
        const char* reply;
        const char* extra;
    };
    // A readable reply counts more than how the worker ended, so neither status 3 nor a kill turns
    // it into a failure. A key given twice is tolerated inside an unknown key's value, though not
    // among the known keys. The megabyte on standard error is more than a pipe usually holds, so
    // it has to be drained while the request is still being sent.
    const Case cases[] = {
        {"white space around the reply", " \n\t{\"backend\":\"b\"}\r\n\n", ""},
        {"unknown keys, whatever they hold",
         R"({"timing":{"a":1,"a":[2]},"pairs":[{"i":0,"j":1,"extra":null,"matches":[]}],"backend":"b"})", ""},
        {"an error of null", R"({"backend":"b","error":null})", ""},
        {"a failure status after a readable reply", R"({"backend":"b"})", "--exit 3"},
        {"killed after a readable reply", R"({"backend":"b"})", "--kill"},
        {"a megabyte on standard error before reading", R"({"backend":"b"})", "--stderr-first 1048576"},
    };
    for (const Case& k : cases) {
        worker(k.reply, k.extra);
        const auto out = run(c);
        ASSERT_TRUE(out) << k.what << ": " << out.error();
        EXPECT_EQ(out->method, "b") << k.what;
    }
}

// What went wrong, how the worker ended, what it wrote on its error output
// and the output that was no reply, as one sentence.
TEST_F(XFeatWorker, UnreadableRepliesShowTheStatusStandardErrorAndOutput) {
    const Cylinders c(2);
    struct Case {
        const char* what;
        std::string out, err;
        std::string extra;  // how the worker ends
        std::string text;   // after "… worker failed: "
    };
    // A reply that reads well on its own, so that in the cases using it the extra text around it
    // is what makes the output unreadable.
    const std::string ok = R"({"backend":"b"})";
    // The error output is left out of this message when it is empty. A worker that printed nothing
    // at all gets the words "wrote nothing on its error output" in its place.
    const std::string unreadable = "its reply cannot be read (exit status 2); its output: ";
    // Standard output must be one JSON value and nothing else: a log line before it or a second
    // value after it spoils the reply, and no attempt is made to pick the good part out. White
    // space alone counts as no reply. Known fields are strict in type and length, so 1.0 is no
    // view index and a match needs five numbers.
    const Case cases[] = {
        {"a log line before the reply", "loading weights\n" + ok + "\n", "  \n careful: slow \n", "--exit 2",
         "its reply cannot be read (exit status 2); its error output: careful: slow; its output: loading weights\n" +
             ok},
        {"a second value", ok + " {}", "", "--exit 2", unreadable + ok + " {}"},
        {"nothing at all", "", "\tno module named torch\n", "--exit 2",
         "it ended without a reply (exit status 2); its error output: no module named torch"},
        {"only white space", " \n ", "x", "--exit 2", "it ended without a reply (exit status 2); its error output: x"},
        {"nothing on either stream", "", "", "--exit 2",
         "it ended without a reply (exit status 2) and wrote nothing on its error output"},
        {"nothing on either stream and success", "", "", "",
         "it ended without a reply (exit status 0) and wrote nothing on its error output"},
        {"killed before replying", "", "", "--kill",
         "it ended without a reply (killed by signal 9) and wrote nothing on its error output"},
        {"a key twice", R"({"backend":"a","backend":"a"})", "", "--exit 2", unreadable + R"({"backend":"a","backend":"a"})"},
        {"a key twice in a pair", R"({"pairs":[{"i":0,"j":1,"i":0}]})", "", "--exit 2",
         unreadable + R"({"pairs":[{"i":0,"j":1,"i":0}]})"},
        {"not an object", "[]", "", "--exit 2", unreadable + "[]"},
        {"a pair without j", R"({"pairs":[{"i":0}]})", "", "--exit 2", unreadable + R"({"pairs":[{"i":0}]})"},
        {"a negative view index", R"({"pairs":[{"i":-1,"j":0}]})", "", "--exit 2",
         unreadable + R"({"pairs":[{"i":-1,"j":0}]})"},
        {"a real view index", R"({"pairs":[{"i":1.0,"j":0}]})", "", "--exit 2",
         unreadable + R"({"pairs":[{"i":1.0,"j":0}]})"},
        {"a point of three numbers", R"({"keypoints":[[[1,2,3]],[]]})", "", "--exit 2",
         unreadable + R"({"keypoints":[[[1,2,3]],[]]})"},
        {"a match of four numbers", R"({"pairs":[{"i":0,"j":1,"matches":[[1,2,3,4]]}]})", "", "--exit 2",
         unreadable + R"({"pairs":[{"i":0,"j":1,"matches":[[1,2,3,4]]}]})"},
        {"an index entry with a string", R"({"pairs":[{"i":0,"j":1,"indices":[[0,"1",2]]}]})", "", "--exit 2",
         unreadable + R"({"pairs":[{"i":0,"j":1,"indices":[[0,"1",2]]}]})"},
        {"an error that is not a string", R"({"error":5})", "", "--exit 2", unreadable + R"({"error":5})"},
        {"a backend of null", R"({"backend":null})", "", "--exit 2", unreadable + R"({"backend":null})"},
        {"keypoints of null", R"({"keypoints":null})", "", "--exit 2", unreadable + R"({"keypoints":null})"},
        {"invalid UTF-8 on standard error", "", "bad \xff byte", "--exit 2",
         "it ended without a reply (exit status 2); its error output: bad \xEF\xBF\xBD byte"},
    };
    for (const Case& k : cases) {
        // Written anew for each case, also when empty, so that no text of the case before is left
        // in the file.
        ostrel_test::write_text(folder_ / "err.txt", k.err);
        worker(k.out, k.extra + " --stderr-file " + (folder_ / "err.txt").string());
        expect_worker_failure(run(c), k.text, k.what);
    }
}

TEST_F(XFeatWorker, AnErrorInTheReplyWinsOverItsPairs) {
    const Cylinders c(2);
    // The worker's own words are shown alike whether it leaves with success or with status 1, and
    // the status is not added to them.
    for (const char* extra : {"", "--exit 1"}) {
        worker(R"({"error":"no GPU found","keypoints":[[[56,60]],[[56,60]]],
                   "pairs":[{"i":0,"j":1,"indices":[[0,0,1]]}]})",
               extra);
        const auto out = run(c);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "XFeat + LighterGlue: no GPU found") << extra;
    }
}

TEST_F(XFeatWorker, TheWorkerGetsOnePatchFileOfEachViewAndTheRequest) {
    const TinyViews tiny(1);
    const Cylinders c(2);
    // The third patch differs in size from the other two, so a header or pixel block taken from
    // the wrong view would show in the file comparison.
    const std::vector<SurfaceView> views{c.views[0], c.views[1], tiny.views[0]};
    const std::vector<ArcPatch> patches{c.patches[0], c.patches[1], tiny.patches[0]};
    worker("{}");
    ASSERT_TRUE(run(views, patches));

    const std::string request = ostrel_test::read_text(record_ / "request.json");
    // The matches point into `request`, which therefore has to stay alive and unchanged as long as
    // m is used.
    std::smatch m;
    const std::string folder = temp_.string() + "/ostrel_xfeat_" + std::to_string(::getpid()) + "_";
    // The last number in the folder's name cannot be known beforehand. It is read from the
    // request, and the full paths are then rebuilt from the known temporary folder and process id,
    // which leaves every other character of the request to be compared exactly.
    ASSERT_TRUE(std::regex_search(request, m, std::regex(R"(ostrel_xfeat_\d+_(\d+)/)"))) << request;
    const std::string at = folder + m[1].str() + "/patch_";
    EXPECT_EQ(request, R"({"images":[")" + at + R"(0.ppm",")" + at + R"(1.ppm",")" + at +
                           R"(2.ppm"],"pairs":[[0,1],[0,2],[1,2]],"top_k":2048})");
    for (std::size_t v = 0; v < patches.size(); ++v) {
        const ArcPatch& p = patches[v];
        // A binary PPM: the text header with width, height and the maximum 255, one line feed,
        // then the patch's bytes unchanged. The worker's copies are compared because the originals
        // are gone with the exchange folder once the call returns.
        const std::string expected = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" +
                                     std::string(p.rgb.begin(), p.rgb.end());
        EXPECT_EQ(ostrel_test::read_text(record_ / ("copy_" + std::to_string(v) + ".ppm")), expected) << v;
    }
    EXPECT_EQ(patches[2].width, 8u);
}

TEST_F(XFeatWorker, AThreeWordCommandRunsAsItStandsWithoutSearchOrProbe) {
    const Cylinders c(1);
    // A Python on PATH would note any probe; the working folder has no
    // script, so a search would fail.
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    ostrel_test::write_text(bin / "python", "#!/bin/sh\necho probed >> " + (folder_ / "probes").string() + "\n");
    ::chmod((bin / "python").c_str(), 0755);
    // PATH holds the one folder with the logging python, so a lookup by name cannot reach an
    // interpreter installed on the machine.
    const ostrel_test::ScopedEnv path("PATH", bin.string());
    const ScopedCwd cwd(record_);
    // The last gap is the ideographic space U+3000, so the split has to know Unicode white space
    // and not just ASCII.
    for (const std::string& gap : {std::string(" "), std::string(" \t  "), std::string("\xE3\x80\x80")}) {
        command("  " + kFakeWorker + gap + "--record" + gap + record_.string() + "\n");
        expect_worker_failure(run(c), "it ended without a reply (exit status 0) and wrote nothing on its error output",
                              "no reply");
        // Exactly the two words given arrive, so no script path has been added to the command.
        EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--record", record_.string()}));
    }
    EXPECT_FALSE(fs::exists(folder_ / "probes"));
}

TEST(XFeatCommandWords, SplitAtUnicodeWhiteSpaceWithoutQuoting) {
    using Words = std::optional<std::vector<std::string>>;
    struct Case {
        std::string text;
        // No value means that the text counts as no command at all, which makes the matcher search
        // for one.
        Words words;
    };
    // Some literals are written in two pieces because a hexadecimal escape takes in every hex
    // digit after it: "\xA0b" would be read as one escape. One invalid byte rejects the whole
    // text, even when the first word is good.
    const Case cases[] = {
        {"python3 run.py --fast", Words({"python3", "run.py", "--fast"})},
        {"  a\t\tb\nc\r\n", Words({"a", "b", "c"})},
        {"a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80", Words({"a", "b", "c"})},  // no-break, em and ideographic spaces
        {"\"my script.py\"", Words({"\"my", "script.py\""})},                  // no quoting
        {"caf\xC3\xA9 x", Words({"caf\xC3\xA9", "x"})},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"\xE2\x80\x80", std::nullopt},
        {"python3 \xff.py", std::nullopt},  // not UTF-8
        {"\xC0\xA0", std::nullopt},         // overlong space
    };
    for (const Case& k : cases) EXPECT_EQ(command_words(k.text), k.words) << k.text;
}

TEST_F(XFeatWorker, BlankOrNonUnicodeCommandsCountAsUnset) {
    const Cylinders c(1);
    const ScopedCwd cwd(record_);  // no script here
    // With neither a script nor a PATH to fall back on, the message about the missing script shows
    // that the value was ignored and the search begun. Had it been taken as a command, the message
    // would speak of a failed launch.
    const ostrel_test::ScopedEnv path("PATH", "");
    for (const char* value : {"   ", "\t\n", "\xff\xfe worker"}) {
        command(std::string(value));
        const auto out = run(c);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), kScriptMissing) << value;
    }
}

// A stand-in interpreter on PATH: logs how it is called, answers
// --version with `version_status`, and otherwise runs the stand-in worker.
void fake_interpreter(const fs::path& file, const fs::path& log, int version_status, const fs::path& record,
                      const fs::path& reply) {
    ostrel_test::write_text(file, "#!/bin/sh\necho \"" + file.filename().string() + " $1\" >> " + log.string() +
                                      "\nif [ \"$1\" = --version ]; then echo Python 3; exit " +
                                      std::to_string(version_status) + "; fi\nexec " + kFakeWorker + " --record " +
                                      record.string() + " --reply " + reply.string() + " \"$@\"\n");
    ::chmod(file.c_str(), 0755);
}

TEST_F(XFeatWorker, AnInterpreterOnPathRunsTheScriptOfTheFirstRootHoldingIt) {
    struct Case {
        const char* what;
        std::vector<std::string> interpreters;  // on PATH
        int version_status;                     // of their --version
        std::vector<std::string> scripts;       // in the roots, "<root number>/<path>"
        std::string chosen;
        std::string script;
    };
    // The order of the roots outweighs the order of places within a root: a script lying directly
    // in root 0 beats one in the scripts folder of root 1. Inside one root the scripts folder
    // comes first. A --version that ends with status 9 still counts, because it shows that the
    // program can be started.
    const Case cases[] = {
        {"python3 alone", {"python3"}, 0, {"0/scripts/xfeat_lighterglue.py"}, "python3",
         "0/scripts/xfeat_lighterglue.py"},
        {"python before python3", {"python3", "python"}, 0, {"0/scripts/xfeat_lighterglue.py"}, "python",
         "0/scripts/xfeat_lighterglue.py"},
        {"py last", {"py"}, 0, {"0/xfeat_lighterglue.py"}, "py", "0/xfeat_lighterglue.py"},
        {"a failing version probe still counts", {"python3"}, 9, {"0/scripts/xfeat_lighterglue.py"}, "python3",
         "0/scripts/xfeat_lighterglue.py"},
        {"the scripts folder first", {"python3"}, 0, {"0/xfeat_lighterglue.py", "0/scripts/xfeat_lighterglue.py"},
         "python3", "0/scripts/xfeat_lighterglue.py"},
        {"the first root first", {"python3"}, 0, {"1/scripts/xfeat_lighterglue.py", "0/xfeat_lighterglue.py"},
         "python3", "0/xfeat_lighterglue.py"},
        {"a later root when the first has none", {"python3"}, 0, {"2/xfeat_lighterglue.py"}, "python3",
         "2/xfeat_lighterglue.py"},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& k = cases[index];
        // Each case has a PATH folder and roots of its own, so files made for one cannot answer
        // for another. The log is shared and therefore removed at the start of each case.
        const fs::path bin = folder_ / ("bin" + std::to_string(index));
        const fs::path base = folder_ / ("roots" + std::to_string(index));
        fs::create_directories(bin);
        const std::vector<fs::path> roots{base / "0", base / "1", base / "2"};
        for (const fs::path& root : roots) fs::create_directories(root);
        const fs::path log = folder_ / "log";
        fs::remove(log);
        for (const std::string& name : k.interpreters)
            fake_interpreter(bin / name, log, k.version_status, record_, folder_ / "reply.json");
        for (const std::string& script : k.scripts) {
            fs::create_directories((base / script).parent_path());
            ostrel_test::write_text(base / script, "# worker\n");
        }
        const ostrel_test::ScopedEnv path("PATH", bin.string());
        const auto command = find_worker_command(std::nullopt, roots);
        ASSERT_TRUE(command) << k.what << ": " << command.error();
        EXPECT_EQ(command->program, k.chosen) << k.what;
        EXPECT_EQ(command->args, std::vector<std::string>{(base / k.script).string()}) << k.what;
        // Exactly one line: the chosen interpreter was asked once, and with both python and
        // python3 on PATH the second was not asked at all.
        EXPECT_EQ(ostrel_test::read_text(log), k.chosen + " --version\n") << k.what;
    }
}

TEST_F(XFeatWorker, TheWorkingFolderIsNeverSearchedForTheScript) {
    // A script lying in the folder the user stands in is not run, whatever
    // its place there; the search roots leave that folder out.
    const Cylinders c(1);
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    const fs::path log = folder_ / "log";
    fake_interpreter(bin / "python3", log, 0, record_, folder_ / "reply.json");
    // If the planted script were run, the call would succeed with this backend name and fail the
    // test.
    ostrel_test::write_text(folder_ / "reply.json", R"({"backend":"planted"})");
    const ostrel_test::ScopedEnv path("PATH", bin.string());
    for (const char* planted : {"scripts/xfeat_lighterglue.py", "xfeat_lighterglue.py"}) {
        // The two rounds get different working folders, work/scripts/here and work/here, so the
        // script planted in the first is not there in the second.
        const fs::path work = folder_ / "work" / fs::path(planted).parent_path() / "here";
        fs::create_directories(work);
        fs::create_directories((work / planted).parent_path());
        ostrel_test::write_text(work / planted, "# planted\n");
        const ScopedCwd cwd(work);
        // Read back from the system and not taken from `work`, because the working folder's path
        // comes back with symbolic links resolved.
        const fs::path here = fs::current_path();
        for (const fs::path& root : script_search_roots()) EXPECT_NE(root, here) << planted;
        const auto out = run(c);
        ASSERT_FALSE(out) << planted;
        // The search runs over the program's own roots here, so the test also relies on none of
        // them holding a script.
        EXPECT_EQ(out.error(), kScriptMissing) << planted;
        EXPECT_FALSE(fs::exists(log)) << planted << ": an interpreter was probed";
    }
}

TEST_F(XFeatWorker, TheScriptIsLookedForBeforeTheInterpreter) {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    ostrel_test::write_text(bin / "python3", "#!/bin/sh\necho probed >> " + (folder_ / "probes").string() + "\n");
    ::chmod((bin / "python3").c_str(), 0755);
    const fs::path root = folder_ / "root";
    // A folder with the script's name lies at the first place searched, so a check for mere
    // existence would take it for the script.
    fs::create_directories(root / "scripts" / "xfeat_lighterglue.py");  // a folder is no script
    const std::vector<fs::path> roots{root};
    struct Case {
        const char* what;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"neither script nor interpreter", "", kScriptMissing},
        {"an interpreter but no script", bin.string(), kScriptMissing},
    };
    for (const Case& k : cases) {
        const ostrel_test::ScopedEnv path("PATH", k.path);
        const auto command = find_worker_command(std::nullopt, roots);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error(), k.error) << k.what;
    }
    // An interpreter was on PATH in the second case and still was not called, so the search had
    // stopped at the missing script.
    EXPECT_FALSE(fs::exists(folder_ / "probes"));
    // With the script in place, an empty PATH has no interpreter.
    ostrel_test::write_text(root / "xfeat_lighterglue.py", "# worker\n");
    const ostrel_test::ScopedEnv path("PATH", "");
    const auto command = find_worker_command(std::nullopt, roots);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), kNoInterpreter);
}

TEST_F(XFeatWorker, AProgramThatCannotStartIsNamedWithTheSystemsReason) {
    const Cylinders c(1);
    const fs::path plain = folder_ / "not_a_program";
    ostrel_test::write_text(plain, "just text\n");
    ::chmod(plain.c_str(), 0644);
    // Three ways to fail: a path that does not exist, a file without execute permission, and a
    // bare name that PATH does not hold. The message names the program word alone, without its
    // arguments.
    for (const std::string& program : {(folder_ / "missing" / "worker").string(), plain.string(),
                                      std::string("ostrel-no-such-worker-anywhere")}) {
        command(program + " --flag value");
        const auto out = run(c);
        ASSERT_FALSE(out);
        const std::string head = "failed to launch XFeat worker `" + program + "`: ";
        EXPECT_TRUE(out.error().starts_with(head)) << out.error();
        // The system's reason is not compared, as its wording depends on the platform; it must
        // merely not be empty.
        EXPECT_GT(out.error().size(), head.size()) << out.error();
    }
}

TEST_F(XFeatWorker, AWorkerThatLeavesWithoutReadingALargeRequestFailsToReceiveIt) {
    // 170 views: 14365 pairs, a request of about 140 KiB. Also with SIGPIPE
    // blocked by the caller beforehand: it stays blocked, and no SIGPIPE is
    // left pending either way.
    const TinyViews tiny(170);
    // The request has to be larger than a pipe holds. A small one would fit into the pipe's
    // buffer, and the write could succeed although nobody reads it.
    for (const bool blocked_before : {false, true}) {
        sigset_t pipe_only, before, after, pending;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        ::pthread_sigmask(blocked_before ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &before);
        // The marker file proves that the worker was started, so the failure lies in the sending
        // and not in the launch.
        worker("{}", "--no-read --marker " + (folder_ / "started").string());
        const auto out = run(tiny.views, tiny.patches);
        ASSERT_FALSE(out);
        const std::string head = "failed to send data to XFeat worker: ";
        EXPECT_TRUE(out.error().starts_with(head)) << out.error();
        EXPECT_GT(out.error().size(), head.size());
        EXPECT_TRUE(fs::exists(folder_ / "started"));
        ::pthread_sigmask(SIG_BLOCK, nullptr, &after);
        // The signal mask belongs to the calling thread, so whatever match_xfeat does to it must
        // be undone before it returns, in both rounds.
        EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << blocked_before;
        sigemptyset(&pending);
        ::sigpending(&pending);
        // A SIGPIPE raised while blocked would wait here unseen and end the test program at the
        // unblocking below.
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << blocked_before;
        ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    }
}

TEST_F(XFeatWorker, ALargeRequestAndAMegabyteOnStandardErrorFirst) {
    // The worker fills its standard error pipe before it reads anything,
    // while the request fills ours: both must flow at once.
    const TinyViews tiny(170);
    worker(R"({"backend":"b"})", "--stderr-first 1048576");
    const auto out = run(tiny.views, tiny.patches);
    // An error text can be long, so only its start goes into the test's output.
    ASSERT_TRUE(out) << out.error().substr(0, 200);
    EXPECT_EQ(out->keypoints.size(), 170u);
    // Confirms the premise of the test: a shorter request might fit into the pipe, and the two
    // streams would not block each other.
    EXPECT_GT(ostrel_test::read_text(record_ / "request.json").size(), 100u * 1024u);
}

TEST_F(XFeatWorker, CallsOnSeveralThreadsKeepApart) {
    // Each call has a folder and a worker of its own, and gets its own
    // worker's reply.
    const Cylinders c(2);
    ostrel_test::write_text(folder_ / "reply.json", R"({"backend":"b","keypoints":[[[56,60]],[[56,60]]],
                                                        "pairs":[{"i":0,"j":1,"indices":[[0,0,1]]}]})");
    // No --record here, since eight workers would write the same record files at once.
    command(kFakeWorker + " --reply " + (folder_ / "reply.json").string() + " --stderr-first 100000");
    // The results start as failures, so a call that never stored its outcome cannot pass for a
    // good one. The vector has its full size before the threads start, and each thread writes its
    // own element, so no lock is needed.
    std::vector<std::expected<MatchOutput, std::string>> results(8, std::unexpected(std::string("not run")));
    {
        // The threads join when the inner block ends, before the results are read. They call
        // match_xfeat and not run(), whose checks for an empty folder and for no children would
        // trip over the other threads' exchanges.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] { results[t] = match_xfeat(c.views, c.patches, command_); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->pairs, (Pairs{{{0, 1}, {{0, 0}}}}));
    }
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(XFeatWorker, WhatTheWorkerLeftRunningEndsWithTheCall) {
    // A wrapper that starts a helper in the background, away from the
    // worker's pipes, and then becomes the worker: the helper outlives the
    // worker's reply unless its group is ended with the call.
    const Cylinders c(1);
    ostrel_test::write_text(folder_ / "reply.json", R"({"backend":"b"})");
    const fs::path helper_pid = folder_ / "helper_pid";
    const fs::path wrapper = folder_ / "wrapper.sh";
    // The shell notes the helper's process id from $! and then becomes the worker by `exec`,
    // keeping its own process id. The helper's streams go to /dev/null because a copy of the
    // worker's output pipe held open for 300 seconds would keep the reader from seeing its end.
    ostrel_test::write_text(wrapper, fmt::format("sleep 300 </dev/null >/dev/null 2>&1 &\n"
                                                 "echo $! > {}\n"
                                                 "exec {} --reply {}\n",
                                                 helper_pid.string(), kFakeWorker, (folder_ / "reply.json").string()));
    command("/bin/sh " + wrapper.string());
    const auto out = run(c);
    ASSERT_TRUE(out) << out.error();
    const pid_t helper = std::stoi(ostrel_test::read_text(helper_pid));
    // Its parent has gone, so another process reaps it: a zombie has ended.
    const auto ended = [helper] {
        // Signal 0 delivers nothing and only asks whether the process exists.
        if (::kill(helper, 0) != 0) return true;
        const std::string stat = ostrel_test::read_text(fmt::format("/proc/{}/stat", helper));
        // The state letter comes two characters after the bracket that closes the process name.
        // The name may contain brackets itself, hence the search from the end. A text without one
        // counts as still running, and the next round asks again.
        const std::size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z';
    };
    bool gone = ended();
    // Waits for at most 5 seconds, 500 rounds of 10 ms, because a killed process does not vanish
    // at once.
    for (int k = 0; k < 500 && !gone; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gone = ended();
    }
    EXPECT_TRUE(gone) << "the worker's helper still runs";
    // Keeps a failed test from leaving its helper asleep for the rest of the 300 seconds.
    if (!gone) ::kill(helper, SIGKILL);
}

TEST_F(XFeatWorker, AnExchangeFolderThatCannotBeMadeStopsBeforeTheWorker) {
    const Cylinders c(1);
    ostrel_test::write_text(folder_ / "file", "x");
    // The parent of this path is a plain file, so no folder can be made below it, whatever rights
    // the test runs with.
    tmpdir_->set((folder_ / "file" / "below").string());
    worker("{}", "--marker " + (folder_ / "started").string());
    const auto out = run(c);
    ASSERT_FALSE(out);
    const std::string head = "failed to create temp dir for XFeat: ";
    EXPECT_TRUE(out.error().starts_with(head)) << out.error();
    EXPECT_GT(out.error().size(), head.size());
    // This has to stand before the second call, which uses the same command line and does start
    // the worker.
    EXPECT_FALSE(fs::exists(folder_ / "started"));
    // Missing parents of the temporary folder are made.
    tmpdir_->set((folder_ / "a" / "b").string());
    ASSERT_TRUE(run(c));
    EXPECT_TRUE(fs::is_empty(folder_ / "a" / "b"));
}

TEST_F(XFeatWorker, APatchThatCannotBeWrittenStopsBeforeTheWorker) {
    // A file size limit of 4 bytes cuts the first patch's header short.
    const Cylinders c(1);
    worker("{}", "--marker " + (folder_ / "started").string());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
    // with EFBIG and the matcher can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit is lowered, so it can be raised again without special rights. Of the
    // header's "P6\n112 119" four bytes fit, "P6\n1", and the next write fails.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every file the process writes, the test's own output included if it goes
    // to a file. It is therefore lifted right after the call, before any check can print.
    const auto out = match_xfeat(c.views, c.patches, command_);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), std::string("failed to write XFeat patch: ") + std::strerror(EFBIG));
    EXPECT_TRUE(fs::is_empty(temp_));
    EXPECT_FALSE(fs::exists(folder_ / "started"));
}

TEST_F(XFeatWorker, NoViewsStartNoWorker) {
    worker("{}", "--marker " + (folder_ / "started").string());
    // The command is a good one, so the missing marker shows that an empty list of views ends the
    // call before any launch.
    const auto out = extract_and_match({}, true, 80.0, 1400, command_);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->method, "none");
    EXPECT_TRUE(out->keypoints.empty());
    EXPECT_TRUE(out->pairs.empty());
    EXPECT_FALSE(fs::exists(folder_ / "started"));
}

TEST_F(XFeatWorker, ExtractAndMatchHandsItsPatchesToTheWorker) {
    const Cylinders c(2);
    worker(R"({"keypoints":[[[56,60]],[[56,60]]],"pairs":[{"i":0,"j":1,"indices":[[0,0,1]]}]})");
    // The angle 80 and the value 1400 are those Cylinders builds its patches with. Other values
    // would give other patches, and c.at() could no longer foretell the keypoints.
    const auto out = extract_and_match(c.views, true, 80.0, 1400, command_);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->keypoints[0], std::vector<MatchedKeypoint>{*c.at(0, 56, 60)});
    EXPECT_EQ(out->pairs, (Pairs{{{0, 1}, {{0, 0}}}}));
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(XFeatWorker, TheExchangeFolderIsMadeAnewAndNeverTakenOver) {
    // A folder of the predictable name made beforehand by someone else is
    // left alone; the next clock reading's name is made instead, private
    // to its owner.
    const fs::path parent = temp_ / "missing" / "parent";
    const std::string stem = "ostrel_xfeat_" + std::to_string(::getpid()) + "_";
    fs::create_directories(parent / (stem + "100"));
    ostrel_test::write_text(parent / (stem + "100") / "patch_0.ppm", "planted");
    // The clock is handed in as a function, so the names are known: the first reading, 100, meets
    // the folder already there, and the second gives 101.
    std::uint64_t now = 100;
    const auto made = make_exchange_folder(parent, [&] { return now++; });
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, parent / (stem + "101"));
    struct stat st{};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ostrel_test::read_text(parent / (stem + "100") / "patch_0.ppm"), "planted");
    {
        // Leaving the block removes the folder with its nested folders and files, not just an
        // empty one.
        const TempDirGuard guard(*made);
        ostrel_test::write_text(*made / "inner", "x");
        fs::create_directories(*made / "a" / "b");
    }
    EXPECT_FALSE(fs::exists(*made));
    // A clock that never moves on finds every name taken, and gives up.
    const auto stuck = make_exchange_folder(parent, [] { return std::uint64_t{100}; });
    ASSERT_FALSE(stuck);
    // The bare system text without a head; the sentence about the temp dir is put before it
    // elsewhere.
    EXPECT_EQ(stuck.error(), std::strerror(EEXIST));
}

TEST(XFeatShownText, ControlsAreEscapedAndLongTextsKeepTheirEnds) {
    const std::string a4k(4096, 'a'), b4k(4096, 'b');
    struct Case {
        const char* what;
        std::string head, tail;
        // The number of bytes that stood between head and tail in the stream. With 0 the head is
        // the whole text.
        std::uint64_t left_out;
        bool trim;
        std::string shown;
    };
    // The edge is 4096 bytes, so 8192 are shown whole and 8193 lose one. When a cut splits a
    // character, its stray bytes are dropped and counted: one on either side of 5 makes 7, two on
    // either side of 1 makes 5. White space that is trimmed does not add to the count. Among the
    // controls, U+009B, U+202E and U+2066 are escaped while U+2029 stays.
    const Case cases[] = {
        {"trimmed at both ends", " \t hello\n world \r\n", "", 0, true, "hello\n world"},
        {"kept as it is without trimming", "  x  ", "", 0, false, "  x  "},
        {"terminal controls escaped, tab and line feed kept",
         "a\x1b[31mred\rX\x07\x7f\tz\nw\xc2\x9b\xe2\x80\xae!\xe2\x81\xa6.\xe2\x80\xa9", "", 0, false,
         "a\\x1b[31mred\\x0dX\\x07\\x7f\tz\nw\\u009b\\u202e!\\u2066.\xe2\x80\xa9"},
        {"invalid bytes replaced", "bad \xff byte", "", 0, true, "bad \xEF\xBF\xBD byte"},
        {"exactly twice the edge is whole", a4k + b4k, "", 0, true, a4k + b4k},
        {"one byte more keeps the first and last 4 KiB", "x" + a4k + b4k, "", 0, true,
         "x" + a4k.substr(1) + " … [1 bytes left out] … " + b4k},
        {"a cut stream: outer ends trimmed, the cut kept", "  start ", " end \n", 9, true,
         "start  … [9 bytes left out] …  end"},
        {"a character split at either cut counts as left out", "one\xc3", "\xa9two", 5, true,
         "one … [7 bytes left out] … two"},
        {"a four-byte character split after two bytes", "one\xf0\x9f", "\x98\x80two", 1, true,
         "one … [5 bytes left out] … two"},
        {"a whole character at the cut stays", "one\xc3\xa9", "\xc3\xa9two", 1, true,
         "one\xc3\xa9 … [1 bytes left out] … \xc3\xa9two"},
        {"nothing but white space around the cut", " \n", "\t ", 3, true, "… [3 bytes left out] …"},
    };
    for (const Case& k : cases) EXPECT_EQ(shown_worker_text(k.head, k.tail, k.left_out, k.trim), k.shown) << k.what;
}

TEST(XFeatStreamCapture, KeepsAllWithinTheLimitAndOnlyTheEndsBeyond) {
    // Streams of distinct letters fed in pieces of several sizes: within the
    // limit all of it, beyond it the first and last `edge` bytes.
    struct Case {
        std::size_t limit, edge, length;
    };
    // Length 17 with limit 16 and edge 4 keeps the first and last 4 bytes and leaves out 9. A
    // limit of 0 counts as 8, so 8 bytes stay whole and the ninth causes the cut.
    const Case cases[] = {
        {16, 4, 0}, {16, 4, 15}, {16, 4, 16}, {16, 4, 17}, {16, 4, 100},
        {0, 4, 8},  // a limit below two edges counts as two edges
        {0, 4, 9},   {3, 4, 40},
    };
    for (const Case& k : cases) {
        std::string stream;
        for (std::size_t i = 0; i < k.length; ++i) stream += static_cast<char>('a' + i % 26);
        // Small pieces put the edges and the limit in the middle of a stream or of a piece, and
        // 1000 delivers each stream at once; the result must not depend on it. For length 0 append
        // is never called, and finish() has to give an empty, whole text.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1000}}) {
            StreamCapture capture(k.limit, k.edge);
            for (std::size_t at = 0; at < stream.size(); at += piece)
                capture.append(stream.data() + at, std::min(piece, stream.size() - at));
            // finish() is called on an rvalue, so the capture is used up and must not be appended
            // to afterwards.
            const StreamText text = std::move(capture).finish();
            const std::string where = fmt::format("limit {} edge {} length {} piece {}", k.limit, k.edge,
                                                  k.length, piece);
            if (k.length <= std::max(k.limit, 2 * k.edge)) {
                EXPECT_TRUE(text.whole()) << where;
                EXPECT_EQ(text.head, stream) << where;
                EXPECT_EQ(text.tail, "") << where;
            } else {
                EXPECT_FALSE(text.whole()) << where;
                EXPECT_EQ(text.head, stream.substr(0, k.edge)) << where;
                EXPECT_EQ(text.tail, stream.substr(stream.size() - k.edge)) << where;
                EXPECT_EQ(text.left_out, stream.size() - 2 * k.edge) << where;
            }
        }
    }
}

TEST(XFeatReplyLimit, SixtyFourMebibytesAndOnePerViewPair) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct Case {
        std::size_t views, limit;
    };
    // The limit is 64 MiB plus n(n-1)/2 MiB: 3 views have 3 pairs and get 67 MiB, 60 views have
    // 1770. For 2^32 views the number of pairs alone is near 2^63, and its product with 2^20 does
    // not fit 64 bits. The result must then stop at the largest value and not wrap round to a
    // small one.
    const Case cases[] = {{0, 64 * MiB},         {1, 64 * MiB},         {2, 65 * MiB},
                          {3, 67 * MiB},         {60, (64 + 1770) * MiB}, {SIZE_MAX, SIZE_MAX},
                          {std::size_t{1} << 32, SIZE_MAX}};
    for (const Case& k : cases) EXPECT_EQ(reply_limit(k.views), k.limit) << k.views;
}

TEST_F(XFeatWorker, WhatTheWorkerWritesIsShownBoundedAndEscaped) {
    // A worker writing far more than a reply, or controls for the terminal:
    // the message shows the first and last 4 KiB of each stream, escaped,
    // with the number of bytes left out.
    const Cylinders c(2);
    const std::string err = "\x1b]0;owned\x07Traceback\r\n";
    const std::string out = "\x1b[2Jnot a reply\n";
    ostrel_test::write_text(folder_ / "err.txt", err);
    struct Case {
        const char* what;
        std::size_t err_fill, out_fill;
        std::string shown;  // after "(exit status 2); its error output: "
    };
    const std::size_t mib = std::size_t{1} << 20;
    // The stream is the text, then `fill` dots, then the text again. Each shown end is the text
    // and enough dots to make 4096 bytes, counted before escaping. For the 21 bytes of err and 200
    // MiB of dots, 42 + 209715200 - 8192 = 209707050 bytes are left out. `first` and `last` are
    // the escaped forms, `last` without its trimmed line end.
    const auto cut = [](const std::string& text, std::size_t fill, const std::string& first,
                        const std::string& last) {
        const std::size_t total = 2 * text.size() + fill;
        return first + std::string(4096 - text.size(), '.') + " … [" + std::to_string(total - 8192) +
               " bytes left out] … " + std::string(4096 - text.size(), '.') + last;
    };
    // 20 MiB is well below the 65 MiB allowed for two views, so that output is refused for what it
    // says and not for its length.
    const Case cases[] = {
        {"short streams", 0, 0, "\\x1b]0;owned\\x07Traceback\\x0d\n\\x1b]0;owned\\x07Traceback; its output: "
                                    "\\x1b[2Jnot a reply\n\\x1b[2Jnot a reply"},
        {"200 MiB on standard error", 200 * mib, 0,
         cut(err, 200 * mib, "\\x1b]0;owned\\x07Traceback\\x0d\n", "\\x1b]0;owned\\x07Traceback") +
             "; its output: \\x1b[2Jnot a reply\n\\x1b[2Jnot a reply"},
        {"20 MiB of standard output that is no reply", 0, 20 * mib,
         "\\x1b]0;owned\\x07Traceback\\x0d\n\\x1b]0;owned\\x07Traceback; its output: " +
             cut(out, 20 * mib, "\\x1b[2Jnot a reply\n", "\\x1b[2Jnot a reply")},
    };
    for (const Case& k : cases) {
        worker(out, fmt::format("--exit 2 --stderr-file {} --stderr-fill {} --stdout-fill {}",
                                (folder_ / "err.txt").string(), k.err_fill, k.out_fill));
        const auto result = run(c);
        ASSERT_FALSE(result) << k.what;
        EXPECT_EQ(result.error(), kFailed + "its reply cannot be read (exit status 2); its error output: " + k.shown)
            << k.what;
        // Two streams with two ends of 4 KiB each make 16384 bytes; the rest is room for the
        // sentence, the escapes and the notes about what was left out.
        EXPECT_LT(result.error().size(), 20000u) << k.what;
    }
}

TEST_F(XFeatWorker, TheReplyMayReachItsLimitButNotPassIt) {
    // Two views: 65 MiB. A reply padded with white space up to the limit is
    // read; one byte more is no reply, and the message says so.
    const Cylinders c(2);
    const std::string reply = R"({"backend":"b"})";
    const std::size_t limit = reply_limit(2);
    // The reply's own 15 bytes count towards the limit, so the padding makes up the difference and
    // the whole output is exactly 65 MiB.
    worker(reply, fmt::format("--pad-before {}", limit - reply.size()));
    const auto at_limit = run(c);
    ASSERT_TRUE(at_limit) << at_limit.error().substr(0, 300);
    EXPECT_EQ(at_limit->method, "b");

    worker(reply, fmt::format("--pad-before {}", limit - reply.size() + 1));
    const auto beyond = run(c);
    ASSERT_FALSE(beyond);
    // The first 4 KiB are nothing but spaces and are trimmed away, so the note comes right after
    // "output: ". The spaces in the last 4 KiB lie at the cut, not at an outer end, and stay: 4081
    // of them before the reply's 15 bytes. Exit status 0 and the full byte count show that the
    // output is read to its end even beyond the limit.
    EXPECT_EQ(beyond.error(), fmt::format("{}its reply of {} bytes passes the limit of {} bytes (exit status 0); its "
                                          "output: … [{} bytes left out] … {}{}",
                                          kFailed, limit + 1, limit, limit + 1 - 8192,
                                          std::string(4096 - reply.size(), ' '), reply));
}

TEST_F(XFeatWorker, ALargeHonestReplyIsRead) {
    // Four views with 2048 points each and every pair with 2048 index
    // matches, written with indentation as a pretty printer would: well
    // over a mebibyte, and read in full.
    constexpr std::size_t n = 4;
    const Cylinders c(n);
    std::string reply = "{\n  \"backend\": \"big\",\n  \"keypoints\": [\n";
    for (std::size_t v = 0; v < n; ++v) {
        reply += "    [\n";
        // The points run from (50, 55) to about (52.05, 59.09), close to the patch centre, so none
        // is dropped and each of the 2048 indices names a kept point.
        for (std::size_t k = 0; k < 2048; ++k)
            reply += fmt::format("      [\n        {:.15f},\n        {:.15f}\n      ]{}\n", 50.0 + 0.001 * k,
                                 55.0 + 0.002 * k, k + 1 < 2048 ? "," : "");
        reply += v + 1 < n ? "    ],\n" : "    ]\n";
    }
    reply += "  ],\n  \"pairs\": [\n";
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            reply += fmt::format("    {{\n      \"i\": {},\n      \"j\": {},\n      \"indices\": [\n", i, j);
            // Point k is matched with point 2047 - k, so both indices of an entry stay within the
            // 2048 points of their view.
            for (std::size_t k = 0; k < 2048; ++k)
                reply += fmt::format("        [\n          {},\n          {},\n          {:.16f}\n        ]{}\n", k,
                                     2047 - k, 0.5 + 1e-5 * k, k + 1 < 2048 ? "," : "");
            // The last pair is the one with i = n - 2, for which j has a single value; it must not
            // be followed by a comma.
            reply += i + 2 == n ? "      ]\n    }\n" : "      ]\n    },\n";
        }
    reply += "  ]\n}\n";
    // Guards the test's purpose: should the generated text shrink below a mebibyte, the test would
    // no longer show that long replies are read.
    ASSERT_GT(reply.size(), std::size_t{1} << 20);
    worker(reply);
    const auto out = run(c);
    ASSERT_TRUE(out) << out.error().substr(0, 300);
    EXPECT_EQ(out->method, "big");
    ASSERT_EQ(out->pairs.size(), n * (n - 1) / 2);
    for (const auto& [pair, links] : out->pairs) EXPECT_EQ(links.size(), 2048u);
}

TEST_F(XFeatWorker, TheReplysOwnErrorIsShownBoundedAndEscaped) {
    const Cylinders c(2);
    const std::string middle(100000, 'm');
    worker("{\"error\":\"\\u001b[31mCUDA out of memory " + middle + " end\\u001b[0m\"}");
    const auto out = run(c);
    ASSERT_FALSE(out);
    const std::string text = "\x1b[31mCUDA out of memory " + middle + " end\x1b[0m";
    // The start is 5 bytes of colour code and 19 of words, 24 in all, so 4072 letters fill the
    // first 4 KiB. The end has 4 bytes of " end" and 4 of colour code, so 4088 letters come before
    // it. Of 100032 bytes, 91840 are left out.
    EXPECT_EQ(out.error(), "XFeat + LighterGlue: \\x1b[31mCUDA out of memory " + std::string(4096 - 24, 'm') +
                               " … [" + std::to_string(text.size() - 8192) + " bytes left out] … " +
                               std::string(4096 - 8, 'm') + " end\\x1b[0m");
}


TEST(XFeatRequest, PathsAreUnicodeAndPairsComeInOrder) {
    struct Case {
        std::vector<fs::path> images;
        std::string json;
    };
    // Each invalid byte of a path becomes a replacement character of its own, so the two bytes
    // \xff\xfe give two. A quotation mark is escaped, and a relative path is passed on as it is.
    // Four images give 6 pairs, the first index rising slowest and always the smaller; fewer than
    // two give none.
    const Case cases[] = {
        {{}, R"({"images":[],"pairs":[],"top_k":2048})"},
        {{"/t/a"}, R"({"images":["/t/a"],"pairs":[],"top_k":2048})"},
        {{"/t/\xff\xfe/p0", "/t/caf\xC3\xA9/p1", "q\"2", "p3"},
         "{\"images\":[\"/t/\xEF\xBF\xBD\xEF\xBF\xBD/p0\",\"/t/caf\xC3\xA9/p1\",\"q\\\"2\",\"p3\"],"
         "\"pairs\":[[0,1],[0,2],[0,3],[1,2],[1,3],[2,3]],\"top_k\":2048}"},
    };
    for (const Case& k : cases) {
        const auto encoded = WorkerRequest::for_images(k.images).encode();
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(*encoded, k.json);
    }
}

}  // namespace
}  // namespace ostrel::matcher
