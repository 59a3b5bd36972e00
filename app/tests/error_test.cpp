// The command line's error with its chain of causes and its report.

#include <gtest/gtest.h>

#include "ostrel/app/error.hpp"

namespace ostrel::app {
namespace {

TEST(AppError, ReportWithoutCause) { EXPECT_EQ(Error("nothing to render").report(), "nothing to render"); }

TEST(AppError, ReportWithOneCauseIsIndentedWithoutNumber) {
    // Each context call makes its text the new message and moves the old one to the front of the
    // causes.
    const Error e = Error("No such file or directory").context("cannot read image mask.png");
    EXPECT_EQ(e.report(), "cannot read image mask.png\n\nCaused by:\n    No such file or directory");
}

TEST(AppError, ReportWithSeveralCausesIsNumberedFromZero) {
    const Error e = Error("innermost").context("middle").context("outer").context("outermost");
    EXPECT_EQ(e.report(), "outermost\n\nCaused by:\n    0: outer\n    1: middle\n    2: innermost");
    // The chain starts with the message itself, while the report numbers only the causes. So
    // "outer" is second in the chain but has number 0.
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"outermost", "outer", "middle", "innermost"}));
}

TEST(AppError, NumbersAreRightAlignedInFiveCharacters) {
    Error e("cause 0");
    // Eleven contexts around "cause 0" leave "level 11" as the message and eleven causes numbered
    // 0 to 10, just enough to reach two digits.
    for (int i = 1; i <= 11; ++i) e = std::move(e).context("level " + std::to_string(i));
    const std::string report = e.report();
    // One digit follows four spaces and two digits follow three, so the colons line up.
    EXPECT_NE(report.find("\n    0: "), std::string::npos);
    EXPECT_NE(report.find("\n   10: cause 0"), std::string::npos);
}

TEST(AppError, EngineErrorsKeepTheirDisplayText) {
    // The engine's error converts implicitly, and its kind becomes part of the text as a prefix.
    const Error e = ostrel::Error::invalid_param("tilt must be in [0, 1]");
    EXPECT_EQ(e.message, "invalid parameter: tilt must be in [0, 1]");
    EXPECT_TRUE(e.causes.empty());
}

TEST(AppError, PreparationErrorsKeepTheirBareMessage) {
    const std::expected<void, prep::Error> failed = std::unexpected(prep::Error::invalid("no view could be placed"));
    // This conversion adds no prefix for the kind, unlike the engine's errors.
    const auto wrapped = context(failed, "p.jpg");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().report(), "p.jpg\n\nCaused by:\n    no view could be placed");
}

TEST(AppError, ContextWrapsFailuresOnly) {
    const std::expected<int, ostrel::Error> ok = 5;
    const auto passed = context(ok, "never shown");
    ASSERT_TRUE(passed);
    // A success keeps its value, and the context text is dropped.
    EXPECT_EQ(*passed, 5);

    const std::expected<int, ostrel::Error> failed = std::unexpected(ostrel::Error::mask("empty mask"));
    const auto wrapped = context(failed, "frame 3");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().chain(), (std::vector<std::string>{"frame 3", "invalid mask: empty mask"}));

    bool made = false;
    const std::expected<void, std::string> fine;
    // The text comes from a callable that runs only on failure, so a success does not pay for
    // building it. The flag would show a call.
    EXPECT_TRUE(with_context(fine, [&] {
        made = true;
        return std::string("x");
    }));
    EXPECT_FALSE(made);

    // A system error code is turned into its message text, which becomes the single cause.
    const std::expected<void, std::error_code> system = std::unexpected(std::make_error_code(std::errc::permission_denied));
    const auto converted = with_context(system, [] { return "cannot write out.json"; });
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message, "cannot write out.json");
    EXPECT_EQ(converted.error().causes, std::vector<std::string>{"Permission denied"});
}

TEST(AppError, FromErrno) { EXPECT_EQ(Error::from_errno(ENOENT).message, "No such file or directory"); }

}  // namespace
}  // namespace ostrel::app
