#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "shell/tray_menu.h"
#include "shell/app_shell_fixture.h"
#include "store/entries.h"

namespace tt {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// --- labels and items -------------------------------------------------------------------------------

TEST(RecentLabel, JoinsTheNamesAndCutsLongLabelsByCharactersNotBytes) {
    // " · Website › Design" is 19 characters, so a description of 41 makes exactly 60.
    struct Case {
        std::string description;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "Website › Design"},
        {"Mockups", "Mockups · Website › Design"},
        {repeat("a", 41), repeat("a", 41) + " · Website › Design"},
        {repeat("a", 42), repeat("a", 42) + " · Website › Desi…"},
        {repeat("é", 42), repeat("é", 42) + " · Website › Desi…"},
        {repeat("🙂", 41), repeat("🙂", 41) + " · Website › Design"},
        {repeat("🙂", 100), repeat("🙂", 59) + "…"},
        // Bytes that are no UTF-8 show as U+FFFD and count as one character each.
        {"a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD · Website › Design"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD · Website › Design"},  // a surrogate is no scalar value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recent_label(RecentItem{c.description, "p1", "t1", "Website", "Design"}), c.expected) << c.description;
    }
}

TEST(RecentLabel, CutsTheNamesTooWhenTheyAloneAreLong) {
    const std::string label = recent_label(RecentItem{"", "p", "t", repeat("P", 40), repeat("T", 40)});
    EXPECT_EQ(label, repeat("P", 40) + " › " + repeat("T", 16) + "…");
}

TEST(TrayMenuItems, WithoutRecentsOnlyTheFixedItems) {
    const std::vector<MenuItem> expected = {
        {"workspace", "Open Ticktally Window", true, false},
        {"about", "About Ticktally", true, false},
        {"", "", true, true},
        {"quit", "Quit Ticktally", true, false},
    };
    EXPECT_EQ(tray_menu_items({}), expected);
}

// --- the menu on the tray -----------------------------------------------------------------------------

struct TrayMenuTest : test::AppShellTest {
    void SetUp() override { seed_catalogue(); }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& item : tray.menu()) out.push_back(item.id);
        return out;
    }
};

TEST_F(TrayMenuTest, BuildTraySetsTheMenuAndTheNormalImage) {
    ASSERT_TRUE(shell.build_tray());
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menu(), tray_menu_items({}));
    EXPECT_EQ(tray.images, std::vector<TrayImage>{TrayImage::Normal});
    EXPECT_TRUE(tray.titles.empty());
}

TEST_F(TrayMenuTest, BuildTrayAnswersTheMenuFailure) {
    tray.fail_menu = "no session bus";
    auto built = shell.build_tray();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "no session bus");
}

TEST_F(TrayMenuTest, FiveRecentsUnderADisabledHeaderNewestFirst) {
    for (int i = 1; i <= 6; ++i) add_entry(fmt::format("Item {}", i), "p1", i % 2 ? "t1" : "t2", i * 100);
    shell.refresh_tray();
    EXPECT_EQ(ids(), (std::vector<std::string>{"recent-header", "recent-0", "recent-1", "recent-2", "recent-3", "recent-4",
                                               "", "workspace", "about", "", "quit"}));
    const auto menu = tray.menu();
    EXPECT_EQ(menu[0], (MenuItem{"recent-header", "Clock on", false, false}));
    EXPECT_EQ(menu[1], (MenuItem{"recent-0", "Item 6 · Website › Build", true, false}));
    EXPECT_EQ(menu[5], (MenuItem{"recent-4", "Item 2 · Website › Build", true, false}));
    EXPECT_TRUE(menu[6].separator);
}

TEST_F(TrayMenuTest, ARecentsQueryThatFailsGivesTheFixedMenuAndForgetsTheOldRecents) {
    add_entry("Mockups", "p1", "t1", 100);
    shell.refresh_tray();
    ASSERT_EQ(tray.menu().size(), 7u);

    exec("ALTER TABLE task RENAME TO task_elsewhere");
    shell.refresh_tray();
    EXPECT_EQ(tray.menu(), tray_menu_items({}));
    // The menu the user may still see offered recent-0; it refers to the list built last, now empty.
    shell.on_menu_event("recent-0");
    EXPECT_FALSE(running());
    EXPECT_EQ(desktop.emitted_count("timer-changed"), 0);
}

TEST_F(TrayMenuTest, ARefreshFromAnotherThreadSetsTheMenuOnTheMainThread) {
    add_entry("Mockups", "p1", "t1", 100);
    std::thread([&] { shell.refresh_tray(); }).join();
    EXPECT_TRUE(tray.menus.empty());
    EXPECT_EQ(desktop.run_pending(), 1);
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menu()[1].text, "Mockups · Website › Design");
    EXPECT_EQ(tray.calls_off_main, 0);
}

// --- menu items ---------------------------------------------------------------------------------------

TEST_F(TrayMenuTest, ChoosingARecentWhileATimerRunsStopsItAndStartsTheRecentNow) {
    add_entry("Fieldwork notes", "p2", "t3", 300);
    add_entry("Mockups", "p1", "t1", 200);
    shell.refresh_tray();
    const std::int64_t started = now();
    put_timer(started, "Running");
    app.clock.advance(10 * 60'000);

    shell.on_menu_event("recent-1");
    auto timer = running();
    ASSERT_TRUE(timer);
    EXPECT_EQ(*timer, (Timer{"Mockups", "p1", "t1", now(), 1}));
    // The stopped timer became an entry that ends now.
    auto stopped = store.with([](Db& db) {
        auto s = db.prepare("SELECT description, started_at, duration_seconds FROM entry WHERE description = 'Running'");
        EXPECT_TRUE(s.step());
        return std::tuple{s.text(0), s.i64(1), s.i64(2)};
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, std::tuple(std::string("Running"), started, std::int64_t{600}));
    EXPECT_EQ(tray.menus.size(), 2u);
    EXPECT_EQ(desktop.emitted, (std::vector<std::pair<std::string, std::string>>{{"timer-changed", "null"}}));
    EXPECT_TRUE(log.empty());
}

TEST_F(TrayMenuTest, OnlyAnIndexInTheMenuBuiltLastStartsARecent) {
    add_entry("Second", "p1", "t2", 100);
    add_entry("First", "p1", "t1", 200);
    shell.refresh_tray();
    struct Case {
        std::string id;
        std::optional<std::string> starts;
    };
    const std::vector<Case> cases = {
        {"recent-0", "First"},
        {"recent-1", "Second"},
        {"recent-+1", "Second"},
        {"recent-01", "Second"},
        {"recent-2", std::nullopt},
        {"recent-", std::nullopt},
        {"recent-+", std::nullopt},
        {"recent-++1", std::nullopt},
        {"recent--1", std::nullopt},
        {"recent-1x", std::nullopt},
        {"recent- 1", std::nullopt},
        {"recent-0x1", std::nullopt},
        {"recent-18446744073709551617", std::nullopt},
        {"recent-header", std::nullopt},
        {"Recent-0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM timer");
        desktop.emitted.clear();
        const auto menus = tray.menus.size();
        shell.on_menu_event(c.id);
        auto timer = running();
        EXPECT_EQ(timer ? std::optional(timer->description) : std::nullopt, c.starts) << c.id;
        // A started recent refreshes the tray and tells the windows; an id that is no recent does nothing.
        EXPECT_EQ(tray.menus.size(), menus + (c.starts ? 1 : 0)) << c.id;
        EXPECT_EQ(desktop.emitted_count("timer-changed"), c.starts ? 1 : 0) << c.id;
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(TrayMenuTest, AnIndexBeyondARebuiltShorterMenuDoesNothing) {
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(add_entry(fmt::format("Item {}", i), "p1", i % 2 ? "t1" : "t2", i * 100));
    shell.refresh_tray();
    ASSERT_EQ(tray.menu().size(), 11u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(soft_delete_entry(store, ids[static_cast<std::size_t>(i)], 5));
    shell.refresh_tray();  // now two recents

    shell.on_menu_event("recent-3");
    EXPECT_FALSE(running());
    EXPECT_EQ(desktop.emitted_count("timer-changed"), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(TrayMenuTest, ARecentThatCannotStartIsLoggedAndTheTrayStillRefreshed) {
    add_entry("Mockups", "p1", "t1", 100);
    shell.refresh_tray();
    exec("CREATE TRIGGER no_timer BEFORE INSERT ON timer BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    shell.on_menu_event("recent-0");
    EXPECT_FALSE(running());
    EXPECT_EQ(log, std::vector<std::string>{"tray: starting recent failed: disk says no"});
    EXPECT_EQ(tray.menus.size(), 2u);
    EXPECT_EQ(desktop.emitted_count("timer-changed"), 1);
}

TEST_F(TrayMenuTest, WorkspaceAboutAndQuitItems) {
    shell.on_menu_event("workspace");
    EXPECT_TRUE(desktop.windows.contains("workspace"));
    shell.on_menu_event("about");
    EXPECT_TRUE(desktop.windows.contains("about"));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(desktop.exit_codes.empty());

    shell.on_menu_event("quit");
    EXPECT_TRUE(quit_requested.load());
    EXPECT_EQ(desktop.exit_codes, std::vector<int>{0});
}

TEST_F(TrayMenuTest, AWorkspaceWindowThatCannotOpenIsLoggedAnAboutWindowIsNot) {
    desktop.failures["create_window"] = "no display";
    shell.on_menu_event("workspace");
    shell.on_menu_event("about");
    EXPECT_EQ(log, std::vector<std::string>{"workspace: couldn't open: no display"});
}

// --- placing the popover ------------------------------------------------------------------------------

TEST(PlaceWindow, CentresUnderTheIconInPhysicalPixels) {
    struct Case {
        const char* what;
        double scale;
        PhysicalSize outer;
        TrayRect rect;
        PhysicalPosition expected;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"physical rect", 1, {380, 720}, {1000, 0, true, 24, 24, true}, {1000 + 12 - 190, 24}},
        {"logical rect at scale 2", 2, {760, 1440}, {500, 0, false, 24, 24, false}, {1000 + 24 - 380, 48}},
        {"physical position, logical size", 2, {760, 1440}, {500, 10, true, 24, 24, false}, {500 + 24 - 380, 10 + 48}},
        {"halves round away from zero", 2, {0, 0}, {10.25, -10.25, false, 0, 0, true}, {21, -21}},
        {"just under a half rounds down", 2, {0, 0}, {10.2, -10.2, false, 0, 0, true}, {20, -20}},
        {"odd widths halve by integer division", 1, {381, 10}, {100, 5, true, 25, 25, true}, {100 + 12 - 190, 30}},
        {"icon left of the screen", 1, {380, 720}, {-50, 0, true, 20, 20, true}, {-50 + 10 - 190, 20}},
        {"huge logical position clamps", 2, {380, 720}, {2e9, -2e9, false, 0, 0, true},
         {std::numeric_limits<std::int32_t>::max() - 190, std::numeric_limits<std::int32_t>::min()}},
        {"huge size clamps and the sum stays in range", 1, {0, 0}, {2e9, 2e9, true, 1e12, 1e12, true},
         {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
        {"negative size counts as 0", 1, {380, 720}, {400, 30, true, -40, -40, true}, {400 - 190, 30}},
        {"no number counts as 0", 1, {380, 720}, {nan, nan, false, nan, nan, false}, {-190, 0}},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        desktop.scale = c.scale;
        WindowOptions main;
        main.label = "main";
        ASSERT_TRUE(desktop.create_window(main));
        desktop.windows["main"].outer = c.outer;
        EXPECT_EQ(place_window(desktop, "main", c.rect), std::optional(c.expected)) << c.what;
    }
}

TEST(PlaceWindow, NothingWhenTheWindowCannotSayItsScaleOrSize) {
    for (const char* failing : {"scale_factor", "outer_size"}) {
        FakeDesktop desktop;
        WindowOptions main;
        main.label = "main";
        ASSERT_TRUE(desktop.create_window(main));
        desktop.failures[failing] = "gone";
        EXPECT_EQ(place_window(desktop, "main", TrayRect{100, 0, true, 20, 20, true}), std::nullopt) << failing;
    }
}

// --- the left click -----------------------------------------------------------------------------------

struct TrayClickTest : test::AppShellTest {
    const TrayRect icon{1000, 0, true, 24, 24, true};
    const PhysicalPosition under_icon{1000 + 12 - 190, 24};
    bool main_visible() { return desktop.window("main").visible; }
};

TEST_F(TrayClickTest, AClickShowsTheHiddenPopoverUnderTheIconAndTheNextHidesIt) {
    app.clock.set(1'000'000);
    shell.on_tray_activate(icon);
    EXPECT_TRUE(main_visible());
    EXPECT_EQ(desktop.window("main").position, under_icon);
    EXPECT_EQ(desktop.focused, "main");
    ASSERT_TRUE(shell.tray_icon_rect());
    EXPECT_EQ(shell.tray_icon_rect()->x, 1000);

    shell.on_tray_activate(TrayRect{1200, 0, true, 24, 24, true});
    EXPECT_FALSE(main_visible());
    EXPECT_EQ(desktop.window("main").position, under_icon);  // hiding does not move it
    EXPECT_EQ(shell.tray_icon_rect()->x, 1200);
}

TEST_F(TrayClickTest, AClickWithin300MsOfTheFocusLossThatHidItKeepsThePopoverHidden) {
    struct Case {
        std::int64_t after_ms;
        bool shows;
    };
    for (const Case c : {Case{0, false}, Case{120, false}, Case{300, false}, Case{301, true}, Case{5000, true}}) {
        desktop.windows["main"].visible = true;
        app.clock.set(2'000'000);
        shell.on_window_event("main", WindowEvent::FocusLost);
        ASSERT_FALSE(main_visible());
        app.clock.advance(c.after_ms);
        shell.on_tray_activate(icon);
        EXPECT_EQ(main_visible(), c.shows) << c.after_ms;
    }
}

TEST_F(TrayClickTest, AFocusLossWhileHiddenDoesNotCountAsHiding) {
    app.clock.set(3'000'000);
    shell.on_window_event("main", WindowEvent::FocusLost);
    EXPECT_EQ(desktop.count("hide_window main"), 0);
    app.clock.advance(10);
    shell.on_tray_activate(icon);
    EXPECT_TRUE(main_visible());
}

TEST_F(TrayClickTest, AClockSetBackBeforeTheHideKeepsThePopoverHidden) {
    desktop.windows["main"].visible = true;
    app.clock.set(4'000'000);
    shell.on_window_event("main", WindowEvent::FocusLost);
    app.clock.set(3'000'000);
    shell.on_tray_activate(icon);
    EXPECT_FALSE(main_visible());
}

TEST_F(TrayClickTest, UnknownVisibilityCountsAsHiddenAndAnUnplaceableWindowShowsWhereItIs) {
    desktop.failures["is_window_visible"] = "no answer";
    desktop.failures["scale_factor"] = "no answer";
    const auto before = desktop.window("main").position;
    shell.on_tray_activate(icon);
    EXPECT_TRUE(main_visible());
    EXPECT_EQ(desktop.window("main").position, before);
}

TEST_F(TrayClickTest, WithoutThePopoverWindowAClickDoesNothing) {
    desktop.windows.clear();
    shell.on_tray_activate(icon);
    EXPECT_FALSE(shell.tray_icon_rect());
    EXPECT_EQ(desktop.count("show_window main"), 0);
}

TEST_F(TrayClickTest, ShowPopoverUsesTheRememberedIconAndRunsOnTheMainThread) {
    shell.show_popover();  // no click yet: shown where it is
    EXPECT_TRUE(main_visible());
    EXPECT_EQ(desktop.count("set_outer_position main"), 0);
    ASSERT_TRUE(desktop.hide_window("main"));

    shell.on_tray_activate(icon);
    ASSERT_TRUE(desktop.hide_window("main"));
    desktop.windows["main"].position = {0, 0};
    // The idle watcher asks from its own thread.
    std::thread([&] { shell.show_popover(); }).join();
    EXPECT_FALSE(main_visible());
    desktop.run_pending();
    EXPECT_TRUE(main_visible());
    EXPECT_EQ(desktop.window("main").position, under_icon);
    EXPECT_EQ(desktop.focused, "main");
    EXPECT_EQ(desktop.calls_off_main, 0);
}

}  // namespace
}  // namespace tt
