/*
 * Checks that each kind of Error gives a readable message through display() and a quoted,
 * constructor-like form through debug().
 */
#include <gtest/gtest.h>

#include "ostrel/core/error.hpp"

namespace {

using ostrel::AlglibError;
using ostrel::Error;

TEST(EngineError, DisplayAndDebugForms) {
    struct Case {
        Error error;
        const char* display;
        const char* debug;
    };
    // The last case holds quotes and a newline: display() passes them on unchanged, while debug()
    // escapes them.
    const Case cases[] = {
        {Error::mask("profile needs at least two samples"), "invalid mask: profile needs at least two samples",
         "Mask(\"profile needs at least two samples\")"},
        {Error::invalid_param("smoothing must be positive"), "invalid parameter: smoothing must be positive",
         "InvalidParam(\"smoothing must be positive\")"},
        {Error::alglib(AlglibError{"too many points"}), "ALGLIB: too many points",
         "Alglib(AlglibError(\"too many points\"))"},
        {Error::mask("say \"hi\"\n"), "invalid mask: say \"hi\"\n", "Mask(\"say \\\"hi\\\"\\n\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

}  // namespace
