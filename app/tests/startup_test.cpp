// The start-up decision between the window and the command line.

#include <gtest/gtest.h>

#include "ostrel/app/startup.hpp"

namespace ostrel::startup {
namespace {

TEST(Extension, OfTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string_view> ext;
    };
    for (const auto& c : {Case{"x.ostrel", "ostrel"}, Case{"dir/x.ostrel", "ostrel"}, Case{"/a/b.c/x.ostrel", "ostrel"},
                          Case{"x.tar.gz", "gz"}, Case{"x.", ""}, Case{".ostrel", std::nullopt},
                          Case{"dir/.ostrel", std::nullopt}, Case{"..ostrel", "ostrel"}, Case{"..", std::nullopt},
                          Case{"dir/..", std::nullopt}, Case{".", std::nullopt}, Case{"", std::nullopt},
                          Case{"/", std::nullopt}, Case{"noext", std::nullopt}, Case{"dir.d/noext", std::nullopt},
                          Case{"x.ostrel/", "ostrel"}, Case{"x.ostrel/.", "ostrel"}}) {
        EXPECT_EQ(extension(c.path), c.ext) << c.path;
    }
}

TEST(Decide, WindowOrCommandLine) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> project;  // window with this project ("" = none)
        bool window;
    };
    for (const auto& c : {
             Case{{"ostrel2"}, std::nullopt, true},
             Case{{}, std::nullopt, true},
             Case{{"ostrel2", "x.ostrel"}, "x.ostrel", true},
             Case{{"ostrel2", "missing/dir/v.ostrel"}, "missing/dir/v.ostrel", true},
             Case{{"ostrel2", ".ostrel"}, std::nullopt, false},
             Case{{"ostrel2", "X.OSTREL"}, std::nullopt, false},
             Case{{"ostrel2", "x.Ostrel"}, std::nullopt, false},
             Case{{"ostrel2", "x.ostrel.bak"}, std::nullopt, false},
             Case{{"ostrel2", "x.ostrel", "extra"}, std::nullopt, false},
             Case{{"ostrel2", "defaults"}, std::nullopt, false},
             Case{{"ostrel2", "--help"}, std::nullopt, false},
         }) {
        const Decision d = decide(c.args);
        ASSERT_EQ(std::holds_alternative<Window>(d), c.window) << (c.args.size() > 1 ? c.args[1] : "");
        if (c.window) {
            Options expected;
            if (c.project) expected.project = std::filesystem::path(*c.project);
            EXPECT_EQ(std::get<Window>(d).options, expected);
        }
    }
}

// The pool keeps kReservedThreads (4) of the threads that can be started
// for the program's own; it needs none of its own to work at all.
TEST(PoolSize, FittedToTheThreadsThatCanBeStarted) {
    struct Case {
        std::size_t cores, startable;
        std::optional<std::size_t> size;
    };
    const Case cases[] = {
        {8, 11, std::nullopt}, {8, 100, std::nullopt}, {8, 10, 7}, {8, 5, 2},
        {8, 4, 1},             {8, 0, 1},              {1, 4, std::nullopt}, {1, 3, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pool_size(c.cores, c.startable), c.size) << c.cores << " " << c.startable;
}

TEST(StartableThreads, AsManyAsWantedWithoutALimit) {
    EXPECT_EQ(startable_threads(0), 0u);
    EXPECT_EQ(startable_threads(6), 6u);
}

}  // namespace
}  // namespace ostrel::startup
