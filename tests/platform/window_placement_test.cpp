#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/linux/window_placement.h"

namespace tt {
namespace {

// Two monitors side by side, each with a 32 px panel at the top.
const std::vector<MonitorArea> kTwoMonitors = {
    {{0, 0, 1920, 1080}, {0, 32, 1920, 1048}},
    {{1920, 0, 2560, 1440}, {1920, 32, 2560, 1408}},
};

TEST(WindowPlacement, APlaceOnAMonitorStaysAsItIs) {
    EXPECT_EQ(place_on_monitors({100, 80, 1240, 700}, kTwoMonitors), (ScreenPoint{100, 80}));
    // Across the two monitors, and mostly off screen but still overlapping one: left alone.
    EXPECT_EQ(place_on_monitors({1500, 200, 1240, 700}, kTwoMonitors), (ScreenPoint{1500, 200}));
    EXPECT_EQ(place_on_monitors({-1200, -600, 1240, 700}, kTwoMonitors), (ScreenPoint{-1200, -600}));
    // No monitor known: nothing to place against.
    EXPECT_EQ(place_on_monitors({-5000, -5000, 800, 600}, {}), (ScreenPoint{-5000, -5000}));
}

TEST(WindowPlacement, APlaceOnNoMonitorMovesOntoTheNearestWorkArea) {
    // Where a third monitor used to be, right of the second: onto the second, inside its work area.
    EXPECT_EQ(place_on_monitors({4600, 300, 1240, 700}, kTwoMonitors), (ScreenPoint{1920 + 2560 - 1240, 300}));
    // Left of the first and above it: the top-left corner of the first's work area, below the panel.
    EXPECT_EQ(place_on_monitors({-3000, -2000, 1240, 700}, kTwoMonitors), (ScreenPoint{0, 32}));
    // Below the second, nearer to it than to the first.
    EXPECT_EQ(place_on_monitors({3000, 1600, 1240, 700}, kTwoMonitors), (ScreenPoint{3000, 32 + 1408 - 700}));
    // Larger than the work area: its top-left corner.
    EXPECT_EQ(place_on_monitors({-4000, 10, 2400, 1300}, kTwoMonitors), (ScreenPoint{0, 32}));
}

TEST(WindowPlacement, FarAwayPlacesDoNotOverflow) {
    EXPECT_EQ(place_on_monitors({INT_MAX - 10, INT_MAX - 10, 1240, 700}, kTwoMonitors),
              (ScreenPoint{1920 + 2560 - 1240, 32 + 1408 - 700}));
    EXPECT_EQ(place_on_monitors({INT_MIN, INT_MIN, 1240, 700}, kTwoMonitors), (ScreenPoint{0, 32}));
}

}  // namespace
}  // namespace tt
