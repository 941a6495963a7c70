#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/fake/fake_idle_source.h"
#include "platform/fake/fake_window_source.h"
#include "platform/shell.h"
#include "store/local_days.h"
#include "store/settings.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "tracking/apps.h"
#include "tracking/sampler.h"

namespace tt {
namespace {

TEST(Schedule, WorkingHoursOfTheDayAndOvernight) {
    Schedule office;  // Monday to Friday, 09:00 to 17:30
    office.on = true;
    EXPECT_TRUE(in_schedule(office, 0, 17 * 60 + 29));
    EXPECT_FALSE(in_schedule(office, 0, 17 * 60 + 30));
    EXPECT_TRUE(in_schedule(office, 0, 9 * 60));
    EXPECT_FALSE(in_schedule(office, 0, 9 * 60 - 1));
    EXPECT_FALSE(in_schedule(office, 5, 12 * 60));  // Saturday

    Schedule whole_day = office;
    whole_day.start_minute = whole_day.end_minute = 600;
    EXPECT_TRUE(in_schedule(whole_day, 2, 0));
    EXPECT_TRUE(in_schedule(whole_day, 2, 1439));
    EXPECT_FALSE(in_schedule(whole_day, 6, 600));

    Schedule night;  // 22:00 to 06:00, only Friday set
    night.on = true;
    night.days = {false, false, false, false, true, false, false};
    night.start_minute = 22 * 60;
    night.end_minute = 6 * 60;
    EXPECT_TRUE(in_schedule(night, 4, 23 * 60));
    EXPECT_TRUE(in_schedule(night, 5, 5 * 60 + 59));  // Saturday morning: yesterday was Friday
    EXPECT_FALSE(in_schedule(night, 5, 6 * 60));
    EXPECT_FALSE(in_schedule(night, 4, 5 * 60));  // Thursday night is not set
    Schedule sunday_night = night;
    sunday_night.days = {false, false, false, false, false, false, true};
    EXPECT_TRUE(in_schedule(sunday_night, 0, 60));  // the day before Monday is Sunday
}

TEST(Schedule, AtAnInstantInTheLocalZone) {
    test::ZoneGuard zone("Australia/Sydney");
    Schedule office;
    const std::int64_t monday = local_day_start_ms(*parse_day("2026-12-14"));
    EXPECT_TRUE(in_schedule_at(office, monday + 3 * 3'600'000));  // off: always inside
    office.on = true;
    EXPECT_FALSE(in_schedule_at(office, monday + 3 * 3'600'000));
    EXPECT_TRUE(in_schedule_at(office, monday + 9 * 3'600'000 + 59'999));
    EXPECT_FALSE(in_schedule_at(office, monday + 5 * 86'400'000 + 12 * 3'600'000));  // Saturday noon
}

TEST(TitleRule, PasswordManagersAndTitlesOffStoreNoTitle) {
    EXPECT_EQ(title_to_store(true, "Code", "  main.rs  "), "  main.rs  ");
    EXPECT_EQ(title_to_store(false, "Code", "main.rs"), "");
    for (const char* name : {" 1PASSWORD 7 ", "1Password", "Keychain Access", "System Settings", "KeePassXC",
                             "Bitwarden", "Passwords and Keys", "seahorse"})
        EXPECT_EQ(title_to_store(true, name, "secret vault"), "") << name;
    EXPECT_EQ(title_to_store(true, "1Password 8", "vault"), "vault");
}

struct SamplerTest : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;
    SamplerState state;
    FakeWindowSource windows;
    FakeIdleSource idle;
    ActivitySampler sampler{store, state, windows, idle, app.clock};
    std::int64_t now = app.clock.now_ms();

    SamplerTest() {
        app.context.sampler = &state;
        app.context.idle_source = &idle;
        app.context.window_source = &windows;
    }

    void tick_at(std::int64_t at) {
        now = at;
        app.clock.set(at);
        sampler.tick(at);
    }
    void tick_after(std::int64_t ms) { tick_at(now + ms); }
    void show(std::string app_name, std::string title) { windows.set({std::move(app_name), std::move(title), "/usr/bin/x"}); }
    std::vector<Activity> rows() { return *query_activity_between(store, INT64_MIN, INT64_MAX); }
    void tracking(const std::string& json) { app.ok("set_tracking", fmt::format(R"({{"settings":{}}})", json)); }
};

TEST_F(SamplerTest, OneRowPerStretchOfTheSameWindow) {
    const std::int64_t t0 = now;
    show("Code", "main.rs — shop");
    tick_at(t0);
    tick_after(3'000);
    tick_after(10'000);  // exactly 10 s after the row's end: still the same stretch
    show("Firefox", "Docs");
    tick_after(3'000);
    show("Code", "main.rs — shop");
    tick_after(3'000);  // back to the first window: a new row, only the newest row grows
    tick_after(10'001);  // a gap over 10 s: a new row
    tick_at(now - 5'000);  // a clock set back before the newest row's end: a new row
    EXPECT_EQ(rows(), (std::vector<Activity>{{"Code", "main.rs — shop", t0, t0 + 13'000},
                                             {"Firefox", "Docs", t0 + 16'000, t0 + 16'000},
                                             {"Code", "main.rs — shop", t0 + 19'000, t0 + 19'000},
                                             {"Code", "main.rs — shop", t0 + 24'001, t0 + 24'001},
                                             {"Code", "main.rs — shop", t0 + 29'001, t0 + 29'001}}));
}

TEST_F(SamplerTest, TitlesOffMergeAnAppsWindowsAndPasswordManagersKeepTheirsOut) {
    tracking(R"({"readTitles":false})");
    show("Code", "a.rs");
    tick_at(now);
    show("Code", "b.rs");
    tick_after(3'000);
    tracking("{}");
    show(" 1Password 7 ", "Bank login");
    tick_after(3'000);
    show("KeePassXC", "Passwords.kdbx");
    tick_after(3'000);
    auto got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].title, "");
    EXPECT_EQ(got[0].ended_at - got[0].started_at, 3'000);
    EXPECT_EQ(got[1].title, "");
    EXPECT_EQ(got[2].title, "");
    EXPECT_EQ(state.samples()[0].title, "");
}

TEST_F(SamplerTest, IdleOutsideTheScheduleAndWatchingOffSampleNothing) {
    show("Code", "x");
    idle.set(600);  // the default threshold of 10 minutes, reached
    tick_at(now);
    EXPECT_TRUE(state.samples().empty());
    idle.set(599);
    tick_after(3'000);
    EXPECT_EQ(state.samples().size(), 1u);
    // Idle detection off: sampling still stops after 5 minutes without input.
    app.ok("set_idle_minutes", "{}");
    idle.set(300);
    tick_after(3'000);
    idle.set(299);
    tick_after(3'000);
    EXPECT_EQ(state.samples().size(), 2u);
    // A failed idle read counts as at the machine.
    idle.fail("no X");
    tick_after(3'000);
    EXPECT_EQ(state.samples().size(), 3u);

    idle.set(0);
    tracking(R"({"watching":false})");
    tick_after(3'000);
    // A schedule that never holds (no day set).
    tracking(R"({"schedule":{"on":true,"days":[false,false,false,false,false,false,false]}})");
    tick_after(3'000);
    EXPECT_EQ(state.samples().size(), 3u);
    EXPECT_EQ(windows.reads(), 3);
}

TEST_F(SamplerTest, ReadsWithoutAWindowOrWithAFailureWriteNothingButAreKept) {
    show("", "");
    tick_at(now);
    windows.fail("can't open the X display \":9\"");
    tick_after(3'000);
    EXPECT_TRUE(rows().empty());
    auto samples = state.samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].error, "can't open the X display \":9\"");
    EXPECT_EQ(samples[1], (WindowSample{now - 3'000, "", "", "/usr/bin/x", std::nullopt}));
}

TEST_F(SamplerTest, LongTitlesAndAppNamesAreStoredCutOnACharacterBoundary) {
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    // A title of a million characters that changes only at its end: the stored text is the same each time.
    show(repeat("\xC3\xBC", 3'000), "a" + repeat(emoji, 1'000'000) + "1");
    tick_at(now);
    show(repeat("\xC3\xBC", 3'000), "a" + repeat(emoji, 1'000'000) + "2");
    tick_after(3'000);
    // Invalid bytes count as characters too, so they cannot stretch the cut.
    show("Code", repeat("\x80", 5'000));
    tick_after(3'000);

    auto got = rows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app_name, repeat("\xC3\xBC", 1'024));
    EXPECT_EQ(got[0].title, "a" + repeat(emoji, 1'023));
    EXPECT_EQ(got[0].ended_at - got[0].started_at, 3'000);
    EXPECT_EQ(got[1].title.size(), 1'024u);
    EXPECT_EQ(state.samples()[1].title, "a" + repeat(emoji, 1'023));
}

TEST_F(SamplerTest, KeepsTheLatestTwentySamplesNewestFirst) {
    for (int i = 0; i < 21; ++i) {
        show(fmt::format("App {}", i), "");
        tick_after(3'000);
    }
    auto samples = state.samples();
    ASSERT_EQ(samples.size(), 20u);
    EXPECT_EQ(samples.front().app_name, "App 20");
    EXPECT_EQ(samples.back().app_name, "App 1");
    EXPECT_EQ(samples.front().at_ms, now);
}

TEST_F(SamplerTest, PrunesStretchesOlderThanThirtyDaysOncePerDayEvenWithWatchingOff) {
    constexpr std::int64_t kDay = 86'400'000;
    auto add = [&](std::int64_t ended) {
        ASSERT_TRUE(store.with([&](Db& db) {
            db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES ('Old', '', ?1, ?1)", ended);
        }));
    };
    tracking(R"({"watching":false})");
    add(now - 30 * kDay - 1);
    add(now - 30 * kDay);
    tick_at(now);
    EXPECT_EQ(rows().size(), 1u);  // the row that ended exactly 30 days ago stays
    EXPECT_EQ(sampler.last_prune_at(), now);
    const std::int64_t pruned_at = now;
    add(now - 30 * kDay - 1);
    tick_at(pruned_at + kDay);  // a day later exactly: not yet
    EXPECT_EQ(rows().size(), 2u);
    tick_at(pruned_at + kDay + 1);
    EXPECT_EQ(rows().size(), 0u);
    EXPECT_TRUE(state.samples().empty());
}

TEST_F(SamplerTest, SpikeStatusShowsWhatTheSamplerSees) {
    idle.set(42);
    auto empty = app.ok("spike_status");
    EXPECT_EQ(empty, R"({"screenRecordingGranted":true,"idleSeconds":42,"idleError":null,)"
                     R"("shortcut":"CommandOrControl+Alt+Shift+P","shortcutHits":)" +
                         std::to_string(shortcut_hits.load()) + R"(,"windows":[]})");
    tracking(R"({"readTitles":false})");
    show("Code", "main.rs");
    tick_at(now);
    idle.fail("the X server did not answer the idle time");
    windows.set_granted(false);
    auto body = app.ok("spike_status");
    EXPECT_NE(body.find(R"("screenRecordingGranted":false,"idleSeconds":null,"idleError":"the X server did not answer the idle time")"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(fmt::format(R"("windows":[{{"atMs":{},"appName":"Code","title":"","processPath":"/usr/bin/x","error":null}}])", now)),
              std::string::npos)
        << body;
    EXPECT_EQ(app.ok("request_screen_recording"), "false");
    EXPECT_EQ(app.ok("spike_request_screen_recording"), "false");
    EXPECT_EQ(windows.requests(), 2);
}

TEST(SpikeStatus, NeedsTheSamplerState) {
    test::TestApp app;
    EXPECT_EQ(app.error("spike_status"), "state `sampler` is not available to command `spike_status`");
}

}  // namespace
}  // namespace tt
