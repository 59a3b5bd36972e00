// What a stitch takes from the environment: the diagnostic switches and the
// external matcher's command, read through a replaceable reader.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "ostrel/app/environment.hpp"
#include "ostrel_test/env.hpp"

namespace ostrel::app {
namespace {

// Stands in for the process environment. The returned function owns the map, so it stays valid
// after the caller's temporary is gone. A name missing from the map gives nullopt, which differs
// from a variable set to an empty string.
Environment reader(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto at = variables.find(name);
        if (at == variables.end()) return std::nullopt;
        return at->second;
    };
}

TEST(StitchEnvironment, EachVariableSwitchesItsOwnDiagnosticsWhateverItsValue) {
    struct Case {
        const char* variable;
        bool StitchDiagnostics::*flag;
    };
    const Case cases[] = {
        {"OSTREL_STITCH_DEBUG", &StitchDiagnostics::stitch},
        {"OSTREL_STITCH_DEBUG2", &StitchDiagnostics::candidates},
        {"OSTREL_PROXY_DEBUG", &StitchDiagnostics::profiles},
        {"OSTREL_RECTIFY_DEBUG", &StitchDiagnostics::rectify},
    };
    // Presence alone counts, so even "0" switches the output on.
    for (const Case& c : cases)
        for (const char* value : {"", "0", "1"}) {
            const StitchEnvironment e = stitch_environment(reader({{c.variable, value}}));
            StitchDiagnostics expected;
            // One flag is set through the member pointer and the whole struct is compared, so a
            // variable that also set a neighbour's flag would fail.
            expected.*c.flag = true;
            EXPECT_EQ(e.diagnostics, expected) << c.variable << "=\"" << value << "\"";
            EXPECT_FALSE(e.xfeat_command) << c.variable;
        }
    EXPECT_EQ(stitch_environment(reader({})), StitchEnvironment{});
    // A default Environment must give the same result as a reader without variables.
    EXPECT_EQ(stitch_environment(Environment{}), StitchEnvironment{});
}

TEST(StitchEnvironment, TheMatcherCommandKeepsItsBytes) {
    // Blank and invalid UTF-8 values pass through unchanged: the matcher
    // treats them as unset itself.
    for (const std::string value : {"", "   ", "python3 /opt/worker.py --fast", "\xff\xfe worker"}) {
        const StitchEnvironment e = stitch_environment(reader({{"OSTREL_XFEAT_CMD", value}}));
        // For the empty value this also shows that the command is set: an optional holding ""
        // equals "", while nullopt does not.
        EXPECT_EQ(e.xfeat_command, value);
        EXPECT_EQ(e.diagnostics, StitchDiagnostics{});
    }
}

TEST(StitchEnvironment, AppliedToTheOptionsLeavesTheirOtherFields) {
    StitchOptions options;
    // These two fields are set beforehand so that an apply that replaced the options as a whole
    // would be noticed.
    options.max_view_angle = 60.0;
    options.use_xfeat = true;
    const StitchEnvironment e =
        stitch_environment(reader({{"OSTREL_PROXY_DEBUG", ""}, {"OSTREL_XFEAT_CMD", "worker --x"}}));
    e.apply(options);
    EXPECT_TRUE(options.diagnostics.profiles);
    EXPECT_FALSE(options.diagnostics.stitch);
    EXPECT_EQ(options.xfeat_command, "worker --x");
    EXPECT_EQ(options.max_view_angle, 60.0);
    EXPECT_TRUE(options.use_xfeat);
}

TEST(StitchEnvironment, TheProcessReaderSeesSetEmptyAndUnsetVariables) {
    {
        // The inner block ends this override before the next one begins. An empty string sets the
        // variable, while nullptr below unsets it.
        const ostrel_test::ScopedEnv set("OSTREL_STITCH_DEBUG2", "");
        EXPECT_EQ(process_variable("OSTREL_STITCH_DEBUG2"), "");
        EXPECT_TRUE(stitch_environment(process_variable).diagnostics.candidates);
    }
    const ostrel_test::ScopedEnv unset("OSTREL_STITCH_DEBUG2", nullptr);
    EXPECT_EQ(process_variable("OSTREL_STITCH_DEBUG2"), std::nullopt);
    EXPECT_FALSE(stitch_environment(process_variable).diagnostics.candidates);
}

}  // namespace
}  // namespace ostrel::app
