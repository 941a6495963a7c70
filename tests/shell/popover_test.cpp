/*
 * Checks where the popover stands and how large it is, first through the pure function
 * fit_to_work_area(), then through the shell with a fake desktop and tray. The frame expected
 * after each activation follows from the tray rectangle, the window's scale and the work area set
 * just before it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "shell/app_shell_fixture.h"
#include "shell/popover.h"

namespace tt {
namespace {

// --- the popover on the screen's work area ----------------------------------------------------------

TEST(FitToWorkArea, KeepsThePopoverWithinTheWorkAreaAndMakesItNoLowerThanItMust) {
    struct Case {
        const char* what;
        PhysicalPosition wanted;
        PhysicalSize full;
        PhysicalRect area;
        PopoverFrame expected;
    };
    // The size is cut to the area first, then the position is moved so that the frame ends inside
    // it. With a 1024 wide area and a 380 wide popover, x can be at most 1024 - 380 = 644, so a
    // wanted 710 becomes 644. On the monitor that starts at 1920 the limit is 1920 + 2560 - 760 =
    // 3720. In the last case x + width exceeds a signed 32-bit integer, so the sums need a wider
    // type.
    const std::vector<Case> cases = {
        {"fits as it is", {700, 24}, {380, 720}, {0, 24, 1920, 1056}, {{700, 24}, {380, 720}}},
        {"a low screen with a panel at the top: as high as the area, under the panel",
         {710, 24}, {380, 720}, {0, 24, 1024, 576}, {{644, 24}, {380, 576}}},
        {"a panel at the bottom: the click is below the area, the popover stands on the panel",
         {710, 590}, {380, 720}, {0, 0, 1024, 576}, {{644, 0}, {380, 576}}},
        {"room below the icon but not enough: moved up, not cut", {100, 400}, {380, 720}, {0, 0, 1440, 900},
         {{100, 180}, {380, 720}}},
        {"left of the area", {-150, 30}, {380, 720}, {0, 30, 1440, 870}, {{0, 30}, {380, 720}}},
        {"a second monitor to the right", {3000, 0}, {760, 1440}, {1920, 0, 2560, 1600}, {{3000, 0}, {760, 1440}}},
        {"a second monitor's right edge", {4300, 0}, {760, 1440}, {1920, 0, 2560, 1600}, {{3720, 0}, {760, 1440}}},
        {"an area narrower than the popover", {50, 0}, {380, 720}, {10, 0, 300, 500}, {{10, 0}, {300, 500}}},
        {"far edges beyond 32 bits", {std::numeric_limits<std::int32_t>::max(), 0}, {380, 720},
         {std::numeric_limits<std::int32_t>::max() - 100, 0, 4000000000u, 800},
         {{std::numeric_limits<std::int32_t>::max(), 0}, {380, 720}}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_to_work_area(c.wanted, c.full, c.area), c.expected) << c.what;
}

struct PopoverPlacementTest : test::AppShellTest {
    const WindowOptions made = popover_window_options();
    bool visible() { return desktop.window("main").visible; }
    // Pairs the position with the inner size, the two values that fit_to_work_area() also answers
    // with.
    PopoverFrame frame() {
        const auto& w = desktop.window("main");
        return {w.position, w.inner};
    }
};

TEST_F(PopoverPlacementTest, TheSizeItIsMadeAtIsTheOneItGrowsBackTo) {
    EXPECT_EQ(made.width, kPopoverWidth);
    EXPECT_EQ(made.height, kPopoverHeight);
    EXPECT_FALSE(made.resizable);
}

TEST_F(PopoverPlacementTest, OnASmallScreenItFitsTheWorkAreaUnderTheIconAndGrowsBackOnALargeOne) {
    app.clock.set(1'000'000);
    // 1024 x 600 with a 24 px panel at the top, clicked at its right.
    desktop.work_area_rect = PhysicalRect{0, 24, 1024, 576};
    // Centred under the icon, x would be 900 + 12 - 190 = 722; that passes the limit of 644, so
    // the popover moves left. The height is cut from 720 to 576.
    shell.on_tray_activate(TrayRect{900, 0, true, 24, 24, true});
    ASSERT_TRUE(visible());
    EXPECT_EQ(frame(), (PopoverFrame{{644, 24}, {380, 576}}));

    // Then on a large screen: the whole height again, under the icon.
    shell.on_tray_activate(TrayRect{900, 0, true, 24, 24, true});
    ASSERT_FALSE(visible());
    app.clock.advance(1000);
    desktop.work_area_rect = PhysicalRect{0, 24, 1920, 1056};
    shell.on_tray_activate(TrayRect{1500, 0, true, 24, 24, true});
    // The height returns to 720, so the full size must not be taken from the window as it was last
    // cut.
    EXPECT_EQ(frame(), (PopoverFrame{{1500 + 12 - 190, 24}, {380, 720}}));
}

TEST_F(PopoverPlacementTest, AtScaleTwoTheWholeSizeIsInPhysicalPixels) {
    // At scale 2 the 380 x 720 popover measures 760 x 1440 physical pixels. Centred on 1800 it
    // would start at 1420, but 2048 - 760 = 1288 is the limit. The click at y 1200 lies below the
    // area, and as the cut height fills it, y becomes 0.
    desktop.windows["main"].scale = 2;
    desktop.windows["main"].inner = desktop.windows["main"].outer = {760, 1440};
    desktop.work_area_rect = PhysicalRect{0, 0, 2048, 1152};
    shell.on_tray_activate(TrayRect{1800, 1200, true, 0, 0, true});
    EXPECT_EQ(frame(), (PopoverFrame{{1288, 0}, {760, 1152}}));
}

TEST_F(PopoverPlacementTest, ShownWithoutAClickItIsMovedOnlyIntoTheWorkArea) {
    desktop.work_area_rect = PhysicalRect{0, 0, 1024, 600};
    // With no icon to centre on, the window's own position is the wanted one: x 770 is pulled back
    // to 644 and y -60 to 0.
    desktop.windows["main"].position = {770, -60};
    shell.show_popover();
    EXPECT_TRUE(visible());
    EXPECT_EQ(frame(), (PopoverFrame{{644, 0}, {380, 600}}));
}

}  // namespace
}  // namespace tt
