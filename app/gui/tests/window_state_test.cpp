// Fitting a window geometry remembered from an earlier run to the screens
// there are now.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ostrel/gui/window_state.hpp"

namespace ostrel::gui {
namespace {

// The minimum outranks the screen: on the 800 × 600 area the expected size is still 980 × 620,
// placed at the area's origin and running past its right and bottom edges.
constexpr int kMinWidth = 980, kMinHeight = 620;

TEST(FitToScreen, ShrinksAndMovesARememberedWindowOntoItsMonitor) {
    const ScreenArea primary{0, 0, 1600, 1000};
    const ScreenArea right{1600, 0, 1920, 1080};  // a second monitor to the right
    struct Case {
        const char* what;
        WindowGeometry saved;
        // An empty list leaves the geometry as saved; a window that touches none of the areas is
        // expected on the first one.
        std::vector<ScreenArea> areas;
        // Room taken around the window, which the geometry itself leaves out: in the area {0, 32,
        // 1600, 968}, extents {2, 30, 2, 2} give x 0 + 2, y 32 + 30 = 62, width 1600 - 4 and
        // height 968 - 32.
        FrameExtents frame;
        WindowGeometry fitted;
    };
    // A size that fits is kept and only the position moves: at x 700 a width of 1200 would end at
    // 1900, so x becomes 1600 - 1200 = 400. The window from 1400 to 2600 has 200 columns on the
    // first monitor and 1000 on the second, so it goes to the second.
    const Case cases[] = {
        {"larger than the screen", {0, 0, 2560, 1440}, {primary}, {}, {0, 0, 1600, 1000}},
        {"larger and moved", {100, 80, 2560, 1440}, {primary}, {}, {0, 0, 1600, 1000}},
        {"already inside", {100, 50, 1200, 800}, {primary}, {}, {100, 50, 1200, 800}},
        {"filling the screen exactly", {0, 0, 1600, 1000}, {primary}, {}, {0, 0, 1600, 1000}},
        {"hanging over the bottom right", {700, 500, 1200, 800}, {primary}, {}, {400, 200, 1200, 800}},
        {"hanging over the top left", {-300, -50, 1200, 800}, {primary}, {}, {0, 0, 1200, 800}},
        {"on the second monitor", {1700, 100, 1200, 800}, {primary, right}, {}, {1700, 100, 1200, 800}},
        {"too large for the second monitor", {1700, 100, 2560, 1440}, {primary, right}, {}, {1600, 0, 1920, 1080}},
        {"mostly on the second monitor", {1400, 100, 1200, 800}, {primary, right}, {}, {1600, 100, 1200, 800}},
        {"on a monitor that is gone", {5000, 3000, 1200, 800}, {primary, right}, {}, {400, 200, 1200, 800}},
        {"below a panel, with a frame", {0, 0, 2560, 1440}, {{0, 32, 1600, 968}}, {2, 30, 2, 2}, {2, 62, 1596, 936}},
        {"a screen below the minimum size", {50, 50, 1200, 800}, {{0, 0, 800, 600}}, {}, {0, 0, kMinWidth, kMinHeight}},
        {"sizes at the end of the integers", {INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX}, {primary}, {},
         {0, 0, 1600, 1000}},
        {"no monitors", {5000, 3000, 2560, 1440}, {}, {}, {5000, 3000, 2560, 1440}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_to_screen(c.saved, c.areas, c.frame, kMinWidth, kMinHeight), c.fitted) << c.what;
}

}  // namespace
}  // namespace ostrel::gui
