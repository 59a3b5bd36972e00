/*
 * Checks that display() gives only the message, while debug() wraps it, quoted, in Invalid(...).
 */
#include <gtest/gtest.h>

#include "ostrel/prep/error.hpp"

namespace {

TEST(PrepError, DisplayIsTheBareMessage) {
    const auto e = ostrel::prep::Error::invalid("not a PLY file");
    EXPECT_EQ(e.display(), "not a PLY file");
    EXPECT_EQ(e.debug(), "Invalid(\"not a PLY file\")");
}

}  // namespace
