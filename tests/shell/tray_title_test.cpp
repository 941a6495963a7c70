#include <gtest/gtest.h>

#include <thread>

#include "store/push_schedule.h"
#include "shell/app_shell_fixture.h"
#include "shell/tray_title.h"

namespace tt {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;

struct TrayTitleTest : test::AppShellTest {
    void add_unpushed(int n, const std::string& status = "pending") {
        for (int i = 0; i < n; ++i) add_entry("Unpushed", std::nullopt, std::nullopt, 100, 1, status);
    }
};

TEST_F(TrayTitleTest, TheTitleShowsTheTimersHoursAndMinutesAndTheUnpushedCountAsAsked) {
    struct Case {
        const char* what;
        bool show_elapsed;
        bool count_unpushed;
        std::optional<std::int64_t> running_for_ms;  // none: no timer
        int unpushed;
        std::optional<std::string> title;
    };
    const std::int64_t one_05_59 = kHour + 5 * 60 * kSecond + 59 * kSecond;
    const std::vector<Case> cases = {
        {"both parts", true, true, one_05_59, 3, "1:05 ↑3"},
        {"nothing unpushed", true, true, one_05_59, 0, "1:05"},
        {"no timer", true, true, std::nullopt, 2, "↑2"},
        {"both settings off", false, false, one_05_59, 2, std::nullopt},
        {"elapsed only when asked", false, true, one_05_59, 1, "↑1"},
        {"count only when asked", true, false, 59 * kSecond, 4, "0:00"},
        {"minutes keep their leading zero", true, false, 10 * 60 * kSecond + 999, 0, "0:10"},
        {"hours do not wrap at a day", true, false, 27 * kHour, 0, "27:00"},
        {"a start in the future", true, false, -5 * 60 * kSecond, 0, "0:00"},
        {"nothing at all", true, true, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM timer; DELETE FROM entry;");
        put_setting("show_elapsed", c.show_elapsed ? "1" : "0");
        put_setting("count_unpushed", c.count_unpushed ? "1" : "0");
        if (c.running_for_ms) put_timer(now() - *c.running_for_ms);
        add_unpushed(c.unpushed);

        FakeTrayIcon fresh_tray;
        AppShell fresh{*app.store, *app.context.clock, desktop, fresh_tray, shortcuts, {}, [](std::string_view) {}};
        fresh.tray_updater_pass();
        // The thread starts with no title, so only a title is ever set here.
        const auto expected = c.title ? std::vector<std::optional<std::string>>{c.title}
                                      : std::vector<std::optional<std::string>>{};
        EXPECT_EQ(fresh_tray.titles, expected) << c.what;
    }
}

TEST_F(TrayTitleTest, TheTooltipNamesTheAppAndWhileATimerRunsItsTimeAndDescription) {
    const std::string long_text = std::string(79, 'a') + "\u00e9\u00e9";  // 81 characters, 83 bytes
    struct Case {
        const char* what;
        bool show_elapsed;
        std::optional<std::string> description;  // none: no timer
        std::int64_t running_for_ms;
        std::vector<std::string> tooltips;  // as handed to the tray; it starts as "Ticktally"
    };
    const std::vector<Case> cases = {
        {"running", true, "Homepage copy", kHour + 15 * 60 * kSecond, {"Ticktally · 1:15 · Homepage copy"}},
        {"the title's time switched off", false, "Homepage copy", 5 * 60 * kSecond, {"Ticktally · 0:05 · Homepage copy"}},
        {"no description", true, "", 90 * kSecond, {"Ticktally · 0:01"}},
        {"a long description is cut", true, long_text, 0, {"Ticktally · 0:00 · " + std::string(79, 'a') + "\u00e9…"}},
        // 👩‍💻 is three characters (woman, joiner, laptop) that a reader sees as one: never cut inside it.
        {"a cut never splits what reads as one character", true, std::string(79, 'a') + "\U0001F469\u200D\U0001F4BB!", 0,
         {"Ticktally · 0:00 · " + std::string(79, 'a') + "…"}},
        {"no timer", true, std::nullopt, 0, {}},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM timer;");
        put_setting("show_elapsed", c.show_elapsed ? "1" : "0");
        if (c.description) put_timer(now() - c.running_for_ms, *c.description);

        FakeTrayIcon fresh_tray;
        AppShell fresh{*app.store, *app.context.clock, desktop, fresh_tray, shortcuts, {}, [](std::string_view) {}};
        fresh.tray_updater_pass();
        EXPECT_EQ(fresh_tray.tooltips, c.tooltips) << c.what;
    }
}

TEST_F(TrayTitleTest, TheTooltipFollowsTheTimerAndIsHandedOverOnlyWhenItChanges) {
    put_timer(now(), "Review");
    shell.tray_updater_pass();
    app.clock.advance(30 * kSecond);
    shell.tray_updater_pass();
    app.clock.advance(30 * kSecond);
    shell.tray_updater_pass();
    exec("DELETE FROM timer;");
    shell.tray_updater_pass();
    EXPECT_EQ(tray.tooltips, (std::vector<std::string>{"Ticktally · 0:00 · Review", "Ticktally · 0:01 · Review",
                                                       "Ticktally"}));
}

TEST_F(TrayTitleTest, DraftsPendingAndFailedEntriesCountSyncedAndDeletedOnesDoNot) {
    add_unpushed(1, "draft");
    add_unpushed(2, "pending");
    add_unpushed(1, "failed");
    add_unpushed(3, "synced");
    add_entry("Hidden", std::nullopt, std::nullopt, 100, 1, "pending", 5);
    add_entry("Hidden failure", std::nullopt, std::nullopt, 100, 1, "failed", 5);
    auto count = count_unpushed_entries(store);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 4);

    put_setting("count_unpushed", "1");
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"↑4"}));
}

TEST_F(TrayTitleTest, TheTitleIsHandedOverOnlyWhenItChanges) {
    put_setting("count_unpushed", "1");
    put_timer(now());
    shell.tray_updater_pass();
    app.clock.advance(59 * kSecond);
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00"}));

    app.clock.advance(kSecond);
    shell.tray_updater_pass();
    add_unpushed(1);
    shell.tray_updater_pass();
    exec("DELETE FROM timer; DELETE FROM entry;");
    shell.tray_updater_pass();
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00", "0:01", "0:01 ↑1", std::nullopt}));
}

TEST_F(TrayTitleTest, CountingUnpushedCanBeSwitchedOffByTheCommand) {
    add_unpushed(2);
    app.ok("set_count_unpushed", R"({"on":true})");
    shell.tray_updater_pass();
    app.ok("set_count_unpushed", R"({"on":false})");
    EXPECT_EQ(setting("count_unpushed"), "0");
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"↑2", std::nullopt}));
}

// Statements the store's connection runs, counted while it lives.
struct StatementCount {
    explicit StatementCount(Store& store) : store_(store) {
        (void)store_.with([&](Db& db) {
            sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT,
                             [](unsigned, void* self, void*, void*) {
                                 ++static_cast<StatementCount*>(self)->count;
                                 return 0;
                             },
                             this);
        });
    }
    ~StatementCount() {
        (void)store_.with([](Db& db) { sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr); });
    }
    Store& store_;
    int count = 0;
};

// A change by another process also tells the windows, which hear of the app's own changes otherwise.
TEST_F(TrayTitleTest, APassReadsTheTitleAgainOnlyAfterAChangeByTheAppOrByAnotherProcess) {
    put_setting("count_unpushed", "1");
    put_timer(now());
    shell.tray_updater_pass();
    const int at_start = desktop.emitted_count("timer-changed");
    {
        StatementCount statements(store);
        app.clock.advance(60 * kSecond);
        shell.tray_updater_pass();
        EXPECT_EQ(statements.count, 1);  // the change check, and the minute from the clock
    }
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00", "0:01"}));
    EXPECT_EQ(desktop.emitted_count("timer-changed"), at_start);

    // Another connection to the file, as the sqlite3 tool or a second process would write it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "INSERT INTO entry (source, description, date, duration_seconds, sync_status, created_at,"
                           " updated_at) VALUES ('manual', 'Elsewhere', '2026-12-14', 60, 'pending', 1, 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    shell.tray_updater_pass();
    EXPECT_EQ(desktop.emitted_count("timer-changed"), at_start + 1);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE timer SET started_at = started_at - 3600000", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    shell.tray_updater_pass();
    EXPECT_EQ(desktop.emitted_count("timer-changed"), at_start + 2);
    // And a change of the app's own, which its command tells the windows of.
    put_setting("count_unpushed", "0");
    shell.tray_updater_pass();
    EXPECT_EQ(desktop.emitted_count("timer-changed"), at_start + 2);
    EXPECT_EQ(tray.titles,
              (std::vector<std::optional<std::string>>{"0:00", "0:01", "0:01 ↑1", "1:01 ↑1", "1:01"}));
}

TEST_F(TrayTitleTest, UnreadableSettingsFallBackToTheDefaultsAndAFailedCountIsLeftOut) {
    put_timer(now() - 2 * kHour);
    add_unpushed(2);
    put_setting("show_elapsed", "0");
    put_setting("count_unpushed", "1");
    exec("ALTER TABLE setting RENAME TO setting_elsewhere");
    shell.tray_updater_pass();  // defaults: elapsed on, count off
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"2:00"}));

    exec("ALTER TABLE setting_elsewhere RENAME TO setting; ALTER TABLE entry RENAME TO entry_elsewhere");
    put_setting("show_elapsed", "1");
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles.size(), 1u);  // still "2:00": the count could not be had
}

TEST_F(TrayTitleTest, TheIconBlinksWhileBusyAndReturnsToNormalOnceAfter) {
    std::vector<TrayImage> expected;
    {
        PushBusy busy;
        shell.tray_updater_pass();  // pass 1
        shell.tray_updater_pass();  // pass 2
        shell.tray_updater_pass();  // pass 3
        expected = {TrayImage::Blink1, TrayImage::Blink0, TrayImage::Blink1};
        EXPECT_EQ(tray.images, expected);
    }
    shell.tray_updater_pass();
    shell.tray_updater_pass();
    expected.push_back(TrayImage::Normal);
    EXPECT_EQ(tray.images, expected);
    {
        PushBusy first;
        PushBusy second;  // any number above 0 is busy
        shell.tray_updater_pass();  // pass 6
        expected.push_back(TrayImage::Blink0);
        EXPECT_EQ(tray.images, expected);
    }
}

TEST_F(TrayTitleTest, TheTitleKeepsUpdatingWhileTheIconBlinks) {
    put_timer(now());
    PushBusy busy;
    shell.tray_updater_pass();
    app.clock.advance(60 * kSecond);
    shell.tray_updater_pass();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00", "0:01"}));
    EXPECT_EQ(tray.images.size(), 2u);
}

TEST_F(TrayTitleTest, TheThreadPassesEvery400MsAndChangesTheTrayOnlyOnTheMainThread) {
    put_timer(now());
    std::jthread updater([&](std::stop_token stop) { shell.run_tray_updater(stop); });
    app.clock.wait_for_sleepers(1);
    // The first pass handed its title over; nothing reached the tray from the updater's thread.
    EXPECT_TRUE(tray.titles.empty());
    EXPECT_EQ(desktop.run_pending(), 1);
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00"}));

    app.clock.advance(60 * kSecond);
    while (desktop.pending() == 0) std::this_thread::yield();
    desktop.run_pending();
    EXPECT_EQ(tray.titles, (std::vector<std::optional<std::string>>{"0:00", "0:01"}));

    updater.request_stop();
    updater.join();
    desktop.run_pending();
    EXPECT_EQ(tray.titles.size(), 2u);
    EXPECT_EQ(tray.calls_off_main, 0);
}

}  // namespace
}  // namespace tt
