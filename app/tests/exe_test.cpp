// The ostrel2 executable as a whole: the start-up decision, exit statuses and
// where its texts go.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "ostrel_test/process.hpp"

namespace {

using ostrel_test::Outcome;

// The window path must fail here rather than open a window: the program runs
// without a display whatever the test's own environment has.
const bool kNoDisplay = [] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The two calls are what matters; the returned value only gives the constant something to
    // hold. They run during static initialisation, so the variables are gone before a test starts
    // the program.
    return true;
}();

Outcome run(const std::vector<std::string>& words) { return ostrel_test::run_program(OSTREL2_EXE, words); }

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    // The separator is chosen before the word is appended, so it is left out in front of the first
    // one: {"help", "stitch"} becomes "help stitch", and no words give an empty string.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

struct Case {
    std::vector<std::string> words;
    int status;
    std::string err_part;  // on standard error; for status 0 standard error is empty
};

// GoogleTest finds this through the type's namespace and shows the command line for a parameter;
// without it the raw bytes of the struct would be printed.
void PrintTo(const Case& c, std::ostream* os) { *os << joined(c.words); }

class Executable : public ::testing::TestWithParam<Case> {};

// Output goes to one stream or the other: a successful run writes to standard output alone, a
// failing one to standard error alone. For a failure the case's err_part must occur somewhere in
// the text.
TEST_P(Executable, ExitStatusAndStreams) {
    const Case& c = GetParam();
    const Outcome o = run(c.words);
    EXPECT_EQ(o.status, c.status) << joined(c.words) << "\nstderr: " << o.err;
    if (c.status == 0) {
        EXPECT_FALSE(o.out.empty()) << joined(c.words);
        EXPECT_TRUE(o.err.empty()) << joined(c.words) << ": " << o.err;
    } else {
        EXPECT_TRUE(o.out.empty()) << joined(c.words) << ": " << o.out;
        EXPECT_NE(o.err.find(c.err_part), std::string::npos) << joined(c.words) << ": " << o.err;
    }
    // Status 2, the usage errors, is held to err_part alone; the "Error: " prefix and the final
    // newline are required of status 1 only.
    if (c.status == 1) {
        // The report starts a line: the first, or the one after the
        // progress lines a runner printed before it failed.
        EXPECT_TRUE(o.err.rfind("Error: ", 0) == 0 || o.err.find("\nError: ") != std::string::npos) << o.err;
        EXPECT_EQ(o.err.back(), '\n');
    }
}

// Ends at the colon on purpose: the reason that follows it is not compared, so the window cases
// hold whatever the display library reports.
const std::string kNoWindow = "Error: cannot start the user interface: ";

// The window is chosen for no words or for a single word with a stem and the lower-case ending,
// which need not exist. Usage errors give 2 and failures while running give 1, which the two tilt
// cases show: "--tilt -0.5" is refused as a usage error, while "--tilt=-0.5" is parsed and then
// fails the range check. 4294967296 is 2^32, one more than 32 unsigned bits hold.
INSTANTIATE_TEST_SUITE_P(
    All, Executable,
    ::testing::Values(
        // The window path.
        Case{{}, 1, kNoWindow}, Case{{"x.ostrel"}, 1, kNoWindow}, Case{{"missing/dir/v.ostrel"}, 1, kNoWindow},
        // Everything else is the command line.
        Case{{".ostrel"}, 2, ".ostrel"}, Case{{"X.OSTREL"}, 2, "X.OSTREL"},
        Case{{"x.ostrel", "--help"}, 2, "x.ostrel"}, Case{{"bogus"}, 2, "bogus"},
        Case{{"--version"}, 0, ""}, Case{{"-V"}, 0, ""}, Case{{"--help"}, 0, ""}, Case{{"help"}, 0, ""},
        Case{{"help", "stitch"}, 0, ""}, Case{{"render", "--help"}, 0, ""}, Case{{"info", "--help"}, 0, ""},
        Case{{"defaults", "--help"}, 0, ""}, Case{{"gui", "--help"}, 0, ""}, Case{{"stitch", "--help"}, 0, ""},
        Case{{"animate", "--help"}, 0, ""}, Case{{"prepare-model", "--help"}, 0, ""},
        Case{{"prepare-photo", "--help"}, 0, ""}, Case{{"detect-vessel", "--help"}, 0, ""},
        Case{{"fit-proxy", "--help"}, 0, ""}, Case{{"defaults"}, 0, ""},
        // Usage errors.
        Case{{"render", "-m", "a.png", "-u", "b.png", "--bogus"}, 2, "--bogus"},
        Case{{"render", "-u", "b.png"}, 2, "--mask"},
        Case{{"render", "-m", "a.png", "-u", "b.png", "--output-resolution", "4294967296"}, 2, "--output-resolution"},
        Case{{"render", "-m", "a.png", "-u", "b.png", "--uniformity", "0.5", "--beta-u", "0.2"}, 2, "--beta-u"},
        Case{{"render", "-m", "a.png", "-u", "b.png", "--smoothing", "0.001", "--smoothness", "0.5"}, 2, "--smooth"},
        Case{{"render", "-m", "a.png", "-u", "b.png", "--grid", "--grid"}, 2, "--grid"},
        Case{{"render", "-m", "a.png", "-u", "b.png", "--tilt", "-0.5"}, 2, "--tilt"},
        Case{{"render", "-V"}, 2, "-V"},
        // Runners that later work provides fail through the normal error path.
        Case{{"render", "-m", "a.png", "-u", "b.png", "--tilt=-0.5"}, 1, "Error: invalid parameter: tilt must be in [0, 1]"},
        Case{{"info", "-m", "a.png", "-u", "b.png"}, 1, "Error: cannot read image a.png"},
        Case{{"gui", "--params", "missing.json"}, 1, "Error: No such file or directory"},
        Case{{"stitch", "p.jpg"}, 1, "view 0: p.jpg (mask: from background)\nError: p.jpg\n\nCaused by:"},
        Case{{"animate", "-m", "a", "-u", "b", "-k", "k.json"}, 1, "Error: give --gif and/or --frames"},
        Case{{"prepare-model", "--model", "v.ply"}, 1, "Error: v.ply: "},
        Case{{"prepare-photo", "--photo", "p.jpg"}, 1, "Error: cannot read image p.jpg"},
        Case{{"detect-vessel", "p.jpg"}, 1, "Error: cannot read image p.jpg"},
        Case{{"fit-proxy", "p.jpg"}, 1, "Error: p.jpg\n\nCaused by:"}),
    [](const auto& info) {
        // Test names must be unique and hold only letters, digits and underscores. The index comes
        // first so that it survives the cut to 90 characters and keeps shortened names apart; case
        // 3, ".ostrel", becomes "3__ostrel".
        std::string name = std::to_string(info.index);
        for (const auto& word : info.param.words) {
            name += '_';
            // Reading the characters as unsigned char matters because std::isalnum is undefined
            // for negative values.
            for (unsigned char c : word) name += std::isalnum(c) ? static_cast<char>(c) : '_';
        }
        return name.substr(0, 90);
    });

TEST(ExecutableText, VersionLine) { EXPECT_EQ(run({"--version"}).out, "ostrel2 2.0.0-dev\n"); }

TEST(ExecutableText, NoArgumentReportIsOneLine) {
    const Outcome o = run({});
    // The first newline sitting at the last position rules out any further line, such as a list of
    // causes.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

TEST(ExecutableText, RunnerErrorWithoutCauses) {
    // The whole text is compared, so a "Caused by:" section added to this report would fail here.
    // Three weights are given where four are needed.
    EXPECT_EQ(run({"render", "-m", "a.png", "-u", "b.png", "--weights", "1,2,3"}).err,
              "Error: --weights needs exactly four values: H,V,R,A\n");
}

}  // namespace
