/*
 * Runs the timer commands by name with JSON arguments through a test app, then compares the JSON
 * answer with the rows left in the store. Time comes from the app's settable clock, so starts,
 * durations and push times are checked to the millisecond, and a counter in the test shell shows
 * how often the tray was rebuilt. Failures are provoked in SQLite itself: triggers that abort a
 * statement, a dropped table, or a second connection holding the write lock. Tests that need
 * states the commands would not produce write the rows directly. The last group adds cached
 * projects and tasks, against which recent entries are matched.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include <fmt/format.h>

#include "store/push_schedule.h"
#include "store/entries.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "timer/timer.h"
#include "store/timer_store.h"

namespace tt {
namespace {

constexpr std::int64_t kMinute = 60'000;
// 720 minutes, or 43,200,000 ms: the furthest back a start may lie. Older starts are moved up to
// this limit, not refused.
constexpr std::int64_t kTwelveHours = 720 * kMinute;

// The fixture gives each test its own app. `store` is bound from `app`, and members are
// initialized in the order they are declared, so `app` has to stay first.
struct TimerTest : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;

    std::int64_t now() const { return app.clock.now_ms(); }
    static Json parse(const std::string& text) { return Json::parse(text); }

    // No timer and a failed load both come back as nullopt, but a failed load also fails the test.
    // Comparing with nullopt is therefore a real check that nothing runs.
    std::optional<Timer> running() {
        auto t = load_timer(store);
        EXPECT_TRUE(t) << t.error().message;
        return t ? *t : std::nullopt;
    }
    // A missing entry fails the test but still yields an empty Entry, so the remaining
    // expectations run instead of dereferencing nothing.
    Entry entry(std::int64_t local_id) {
        auto e = load_entry(store, local_id);
        EXPECT_TRUE(e && *e) << "entry " << local_id;
        return e && *e ? **e : Entry{};
    }
    // Counts the whole table, including entries hidden by `deleted_at`, which the visible-entry
    // queries leave out.
    std::int64_t entry_count() {
        return *store.with([](Db& db) {
            auto s = db.prepare("SELECT COUNT(*) FROM entry");
            s.step();
            return s.i64(0);
        });
    }
    // created_at and updated_at, which the Entry record leaves out.
    std::pair<std::int64_t, std::int64_t> stamps(std::int64_t local_id) {
        return *store.with([&](Db& db) {
            auto s = db.prepare("SELECT created_at, updated_at FROM entry WHERE local_id = ?1");
            s.bind_all(local_id);
            s.step();
            return std::pair{s.i64(0), s.i64(1)};
        });
    }
    // ASSERT_TRUE returns from this helper only, which is why it must be void. If the SQL fails,
    // the test is marked as failed but the caller carries on.
    void fail_with_trigger(const std::string& sql) {
        ASSERT_TRUE(store.with([&](Db& db) { db.exec(sql); }));
    }
};

// The description is escaped as JSON, so tabs and line breaks can be passed as they are. `extra`
// is pasted in raw and has to bring its own leading comma: "Plan" with `,"minutesAgo":4` gives
// `{"description":"Plan","minutesAgo":4}`. update_timer takes the same shape.
std::string start_args(std::string_view description, std::string_view extra = "") {
    return fmt::format("{{\"description\":{}{}}}", dump_json(Json(std::string(description))), extra);
}

// --- starting ---------------------------------------------------------------------------------------

TEST(StartTimer, BackDatesByMinutesAgoWithinTwelveHours) {
    struct Case {
        const char* minutes_ago;  // the argument's JSON, or nullptr for an absent one
        // How far before now the start must land. 721 minutes would be 43,260,000 ms and is cut to
        // 43,200,000, while zero, negative, null and absent values all mean now. The two 64-bit
        // extremes are there because multiplying them by 60,000 does not fit in 64 bits.
        std::int64_t back_ms;
    } cases[] = {
        {nullptr, 0},
        {"null", 0},
        {"0", 0},
        {"-5", 0},
        {"1", kMinute},
        {"30", 1'800'000},
        {"720", kTwelveHours},
        {"721", kTwelveHours},
        {"1000", kTwelveHours},
        {"9223372036854775807", kTwelveHours},
        {"-9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes_ago ? c.minutes_ago : "absent");
        // A new app for each case keeps the refresh count at exactly one, and no timer from the
        // previous case has to be stopped first.
        test::TestApp app;
        const std::int64_t now = app.clock.now_ms();
        const std::string extra = c.minutes_ago ? fmt::format(",\"minutesAgo\":{}", c.minutes_ago) : "";
        auto answer = Json::parse(app.ok("start_timer", start_args("Plan", extra)));
        EXPECT_EQ(answer["startedAt"], now - c.back_ms);
        auto timer = load_timer(*app.store);
        ASSERT_TRUE(timer && *timer);
        EXPECT_EQ((*timer)->started_at, now - c.back_ms);
        EXPECT_EQ(app.shell.tray_refreshes, 1);
    }
}

TEST(StartTimer, RefusesMistypedArgumentsBeforeAnythingRuns) {
    test::TestApp app;
    for (const std::string args : {"{}", R"({"description":3})", R"({"description":"x","minutesAgo":1.5})",
                                   R"({"description":"x","minutesAgo":"30"})", R"({"description":"x","projectId":7})"}) {
        SCOPED_TRACE(args);
        app.error("start_timer", args);
    }
    // The app is shared by all the refused calls, so this one check after the loop shows that none
    // of them stored a timer. The refresh count below works the same way.
    EXPECT_EQ(*load_timer(*app.store), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 0);
}

// When starting, a project without a task, or a task without a project, is dropped without an
// error. An explicit null counts as missing.
TEST_F(TimerTest, StartAnswersTheTimerAndTakesProjectAndTaskOnlyTogether) {
    struct Case {
        const char* extra;
        std::optional<std::string> project, task;
    } cases[] = {
        {R"(,"projectId":"p1","taskId":"t1")", "p1", "t1"},
        {R"(,"projectId":"p1")", std::nullopt, std::nullopt},
        {R"(,"projectId":"p1","taskId":null)", std::nullopt, std::nullopt},
        {R"(,"taskId":"t1")", std::nullopt, std::nullopt},
    };
    std::int64_t serial = 0;  // each timer started gets the next
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // Nothing runs on the first pass, and discarding then still succeeds. On later passes it
        // clears the previous timer, yet the serial keeps rising: deleting the timer row does not
        // restart the numbering.
        app.ok("discard_timer");
        const std::string answer = app.ok("start_timer", start_args("Plan", c.extra));
        ++serial;
        EXPECT_EQ(answer, serialize_timer(Timer{"Plan", c.project, c.task, now(), serial}));
        EXPECT_EQ(running(), (Timer{"Plan", c.project, c.task, now(), serial}));
    }
}

TEST_F(TimerTest, DescriptionsAreTrimmedOfWhiteSpace) {
    struct Case {
        // Trimming goes beyond ASCII: the no-break space U+00A0 and the em space U+2003 are
        // removed at the ends. White space inside the text stays, both the double space and the
        // ideographic space U+3000. A text of nothing but spaces becomes empty and is accepted.
        std::string given, stored;
    } cases[] = {
        {"  Write report \t\n", "Write report"},
        {"   ", ""},
        {"", ""},
        {"\u00A0Plan  the\u3000week\u2003", "Plan  the\u3000week"},
        {"\r\nCall Ana", "Call Ana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        app.ok("discard_timer");
        auto answer = parse(app.ok("start_timer", start_args(c.given)));
        EXPECT_EQ(answer["description"], c.stored);
        EXPECT_EQ(running()->description, c.stored);
        // The text is changed to something else first. Otherwise an update that did nothing would
        // pass the check below, because the start had already stored the same description.
        app.ok("update_timer", start_args("changed"));
        app.ok("update_timer", start_args(c.given));
        EXPECT_EQ(running()->description, c.stored);
    }
}

TEST_F(TimerTest, StartingWhileRunningStopsTheOldTimerAtTheNewStart) {
    struct Case {
        const char* name;
        const char* minutes_ago;
        std::int64_t entry_start_back;  // ms before now
        // Length of the old entry, from its start to the new timer's start. The old timer began
        // 600 s ago, so a new start 240 s ago leaves 360 s. A new start 20 minutes ago would give
        // a negative length, which becomes 0.
        std::int64_t entry_seconds;
        std::int64_t new_start_back;
    } cases[] = {
        // Ends four minutes ago, and the new timer begins at that same instant.
        {"four minutes ago", ",\"minutesAgo\":4", 10 * kMinute, 360, 4 * kMinute},
        // The new start lies before the old one: the old timer stops at its own start, 0 s.
        {"before the old start", ",\"minutesAgo\":20", 10 * kMinute, 0, 20 * kMinute},
        {"now", "", 10 * kMinute, 600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty store, because exactly one entry and a second serial of 2 are
        // expected. The fixture's own app is not used here.
        test::TestApp fresh;
        const std::int64_t t0 = fresh.clock.now_ms();
        fresh.ok("start_timer", start_args("Old", R"(,"projectId":"p1","taskId":"t1")"));
        fresh.clock.advance(10 * kMinute);
        const std::int64_t now = fresh.clock.now_ms();
        auto answer = Json::parse(fresh.ok("start_timer", start_args("New", c.minutes_ago)));
        EXPECT_EQ(answer["startedAt"], now - c.new_start_back);

        // The date lies before any entry made here, so the query returns every visible entry.
        auto entries = query_entries_since(*fresh.store, "1970-01-01");
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        const Entry& e = entries->front();
        EXPECT_EQ(e.description, "Old");
        EXPECT_EQ(e.started_at, t0);
        EXPECT_EQ(e.started_at, now - c.entry_start_back);
        EXPECT_EQ(e.duration_seconds, c.entry_seconds);
        // The stop instant is worked out from the entry itself. In the first case t0 + 360,000 ms
        // equals now - 240,000 ms, the new timer's start; in the second it is t0.
        const std::int64_t stop = t0 + c.entry_seconds * 1000;
        auto stamps = *fresh.store->with([&](Db& db) {
            auto s = db.prepare("SELECT created_at, updated_at FROM entry WHERE local_id = ?1");
            s.bind_all(e.local_id);
            s.step();
            return std::pair{s.i64(0), s.i64(1)};
        });
        // Both stamps carry the stop instant, even when the command ran minutes later.
        EXPECT_EQ(stamps, std::pair(stop, stop));
        // The push is due two minutes after the stop, not after the command: possibly already past.
        if (c.entry_seconds >= 60) EXPECT_EQ(e.next_push_at, stop + kAutoPushDelayMs);
        else EXPECT_EQ(e.next_push_at, std::nullopt);

        auto timer = load_timer(*fresh.store);
        ASSERT_TRUE(timer && *timer);
        EXPECT_EQ(**timer, (Timer{"New", std::nullopt, std::nullopt, now - c.new_start_back, 2}));
    }
}

TEST_F(TimerTest, AFutureStartBecomesNow) {
    // Calls insert_timer directly, because the command cannot ask for a future start: a negative
    // `minutesAgo` counts as 0.
    auto timer = insert_timer(store, "x", std::nullopt, now() + 5 * kMinute, now());
    ASSERT_TRUE(timer) << timer.error();
    EXPECT_EQ(timer->started_at, now());
    // One millisecond beyond the limit is moved up to it. The next line checks that a start
    // exactly twelve hours old is left alone.
    EXPECT_EQ(clamp_timer_start(now() - kTwelveHours - 1, now()), now() - kTwelveHours);
    EXPECT_EQ(clamp_timer_start(now() - kTwelveHours, now()), now() - kTwelveHours);
}

TEST(TimerArithmetic, ExtremeInstantsNeverOverflow) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // Twelve hours before `lo + 5` cannot be expressed in 64 bits, so a plain `now - kTwelveHours`
    // would overflow here. The start is within the limit and must come back unchanged.
    EXPECT_EQ(clamp_timer_start(lo, lo + 5), lo);
    EXPECT_EQ(clamp_timer_start(hi, lo), lo);
    EXPECT_EQ(clamp_timer_start(lo, hi), hi - kTwelveHours);

    // A hand-edited row with the earliest possible start, stopped at the latest possible instant.
    test::TestApp app;
    ASSERT_TRUE(app.store->with([&](Db& db) {
        // Written straight into the table, since the start command would have moved so old a start
        // up to the twelve-hour limit.
        db.run("INSERT INTO timer (id, description, started_at) VALUES (1, 'x', ?1)", lo);
    }));
    auto entry = stop_timer_into_entry(*app.store, hi);
    ASSERT_TRUE(entry && *entry) << (entry ? "" : entry.error());
    // The span in milliseconds is 18,446,744,073,709,551,615, too large for a signed 64-bit
    // number. It fits only after the division by 1000, so the subtraction must not be done in
    // plain signed arithmetic.
    EXPECT_EQ((*entry)->duration_seconds, 18'446'744'073'709'551);  // (2^64 - 1) ms in whole seconds
}

// --- the failure paths ------------------------------------------------------------------------------

TEST_F(TimerTest, AFailedInsertAfterTheStopLeavesNoTimerAndKeepsTheEntry) {
    app.ok("start_timer", start_args("Old"));
    app.clock.advance(5 * kMinute);
    // Created after "Old" was started, so it hits only the second insert. The text given to RAISE
    // comes back unchanged as the command's error.
    fail_with_trigger("CREATE TRIGGER no_timer BEFORE INSERT ON timer BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    EXPECT_EQ(app.error("start_timer", start_args("New")), "disk says no");
    // Stopping the old timer and inserting the new one are not a single transaction. The stop is
    // already committed when the insert fails, so the tracked time survives as an entry and no
    // timer is left.
    EXPECT_EQ(running(), std::nullopt);
    EXPECT_EQ(entry_count(), 1);
    EXPECT_EQ(app.shell.tray_refreshes, 2) << "rebuilt whatever insert_timer answered";
}

TEST_F(TimerTest, AFailedStopLeavesTheRunningTimerAndStartsNothing) {
    app.ok("start_timer", start_args("Old"));
    const Timer before = *running();
    // Gives the row an away period, so that the check further down can tell a full rollback from a
    // timer that was merely put back.
    ASSERT_TRUE(store.with([](Db& db) { db.run("UPDATE timer SET idle_from = 1, idle_to = 2"); }));
    app.clock.advance(5 * kMinute);
    fail_with_trigger("CREATE TRIGGER no_entry BEFORE INSERT ON entry BEGIN SELECT RAISE(ABORT, 'full'); END");

    EXPECT_EQ(app.error("start_timer", start_args("New")), "full");
    EXPECT_EQ(running(), before);
    EXPECT_EQ(app.error("stop_timer"), "full");
    // Discarding first stops the timer into an entry and then hides that entry, so the same
    // trigger blocks it.
    EXPECT_EQ(app.error("discard_timer"), "full");
    EXPECT_EQ(running(), before);
    EXPECT_EQ(*query_idle_span(store), (IdleSpan{1, 2})) << "the rolled-back stop keeps the away period";
    EXPECT_EQ(entry_count(), 0);
    // One for the successful start and one for each of the three failed commands.
    EXPECT_EQ(app.shell.tray_refreshes, 4);
}

TEST_F(TimerTest, AFailedHideAfterADiscardKeepsTheEntryVisibleAndUnscheduled) {
    app.ok("start_timer", start_args("Old", R"(,"projectId":"p1","taskId":"t1")"));
    app.clock.advance(30 * kMinute);
    // The trigger fires on UPDATE only. Inserting the entry succeeds, and the later step that sets
    // `deleted_at` is the one refused.
    fail_with_trigger("CREATE TRIGGER no_hide BEFORE UPDATE ON entry BEGIN SELECT RAISE(ABORT, 'locked'); END");
    EXPECT_EQ(app.error("discard_timer"), "locked");
    EXPECT_EQ(running(), std::nullopt);
    auto visible = query_entries_since(store, "1970-01-01");
    ASSERT_TRUE(visible);
    ASSERT_EQ(visible->size(), 1u);
    EXPECT_EQ(visible->front().deleted_at, std::nullopt);
    // With a project, a task and 30 minutes, an ordinary stop would schedule a push. A discard
    // never sets one, so an entry that could not be hidden is not sent by itself either.
    EXPECT_EQ(visible->front().next_push_at, std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 2);
}

TEST_F(TimerTest, TimerCommandsAnswerTheEnginesMessageWhenTheTableIsGone) {
    ASSERT_TRUE(store.with([](Db& db) { db.exec("DROP TABLE timer"); }));
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"start_timer", start_args("x")},
             {"stop_timer", "{}"},
             {"discard_timer", "{}"},
             {"update_timer", start_args("x")},
             {"timer_state", R"({"since":"2026-01-01"})"}}) {
        SCOPED_TRACE(name);
        // Looks for the engine's message anywhere in the error, so text around it does not matter.
        EXPECT_NE(app.error(name, args).find("no such table: timer"), std::string::npos);
    }
    EXPECT_EQ(app.shell.tray_refreshes, 3) << "start, stop and discard rebuild the tray even on failure";
}

// --- stopping and the push rule ---------------------------------------------------------------------

// Another process (the sqlite3 tool, a backup, ttinvoke) holds the file's write lock for a second while
// the timer stops: the stop reads before it writes, and still waits for the lock instead of failing.
TEST_F(TimerTest, StopWaitsForAnotherProcessesWriteLock) {
    app.ok("start_timer", start_args("Held"));
    app.clock.advance(30 * kMinute);
    // The child writes one byte here once it holds the write lock. The parent waits for that byte,
    // so the stop is sure to meet a locked file without relying on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child leaves through _exit on every path, so it does not run the destructors or test
    // teardown it inherited from the parent. Its exit codes 2 to 5 tell which step failed.
    if (holder == 0) {
        ::close(ready[0]);
        // The child opens its own connection, because an SQLite connection must not be used across
        // a fork.
        sqlite3* db = nullptr;
        if (sqlite3_open(store.path().c_str(), &db) != SQLITE_OK) _exit(2);
        // BEGIN IMMEDIATE takes the write lock at once instead of waiting for the first write.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE setting SET value = value", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            _exit(3);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) _exit(4);
        ::usleep(1'000'000);
        _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 5);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its copy of the write end by now. If the child dies early, read
    // returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other process did not take the lock";
    ::close(ready[0]);

    // Uses `call`, which hands back the outcome whether it succeeded or not. The child is then
    // waited for before an assertion can end the test and leave it behind.
    const Answer stopped = app.call("stop_timer");
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(stopped.ok) << stopped.body;
    EXPECT_EQ(parse(stopped.body)["description"], "Held");
    EXPECT_FALSE(running());
    EXPECT_EQ(entry_count(), 1);
}

// Past the busy timeout the engine's own "database is locked" would tell the user nothing: the answer
// says what is going on, and the timer runs on.
TEST_F(TimerTest, AStopPastTheBusyTimeoutKeepsTheTimerAndSaysAnotherProgramHasTheData) {
    app.ok("start_timer", start_args("Held"));
    const Timer before = *running();
    app.clock.advance(30 * kMinute);
    // Cuts the wait for a lock to 50 ms, so the three refused commands below finish quickly.
    ASSERT_TRUE(store.with([](Db& db) { sqlite3_busy_timeout(db.raw(), 50); }));
    // A second connection in the same process is enough here: SQLite's locks hold between
    // connections, not only between processes.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE setting SET value = value", nullptr, nullptr, nullptr),
              SQLITE_OK);

    const std::string busy = "Another program is using Ticktally's data. Try again in a moment.";
    EXPECT_EQ(app.error("stop_timer"), busy);
    EXPECT_EQ(app.error("discard_timer"), busy);
    // Starting needs the running timer stopped first, so it meets the same lock and must not
    // replace the timer.
    EXPECT_EQ(app.error("start_timer", start_args("Next")), busy);

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(running(), before);
    EXPECT_EQ(entry_count(), 0);
    // Once the lock is released, the same stop succeeds: the refused attempts left nothing behind
    // that blocks it.
    EXPECT_EQ(parse(app.ok("stop_timer"))["description"], "Held");
}

TEST_F(TimerTest, StopWithNoTimerAnswersNullAndStillRebuildsTheTray) {
    EXPECT_EQ(app.ok("stop_timer"), "null");
    EXPECT_EQ(app.ok("discard_timer"), "null");
    EXPECT_EQ(app.shell.tray_refreshes, 2);
    EXPECT_EQ(entry_count(), 0);
}

TEST_F(TimerTest, StopAnswersTheNewPendingEntry) {
    const std::int64_t start = now();
    app.ok("start_timer", start_args("Review", R"(,"projectId":"p1","taskId":"t1")"));
    app.clock.advance(59'999);
    auto answer = parse(app.ok("stop_timer"));
    EXPECT_EQ(answer["source"], "manual");
    EXPECT_EQ(answer["description"], "Review");
    EXPECT_EQ(answer["projectId"], "p1");
    EXPECT_EQ(answer["taskId"], "t1");
    EXPECT_EQ(answer["startedAt"], start);
    EXPECT_EQ(answer["durationSeconds"], 59) << "59,999 ms is 59 whole seconds";
    EXPECT_EQ(answer["syncStatus"], "pending");
    EXPECT_EQ(answer["deletedAt"], nullptr);
    EXPECT_EQ(running(), std::nullopt);
    // Project and task are set, so the length alone holds the push back.
    EXPECT_EQ(entry(answer["localId"].get<std::int64_t>()).next_push_at, std::nullopt) << "below the 60 s threshold";
    EXPECT_EQ(stamps(answer["localId"].get<std::int64_t>()), std::pair(now(), now()));
    EXPECT_EQ(app.shell.tray_refreshes, 2);
}

TEST_F(TimerTest, AStopNamingTheShownTimerNeverStopsAnotherOne) {
    // A window still shows the first timer after another window stopped it and clocked on again.
    const std::int64_t first = now();
    app.ok("start_timer", start_args("Homepage", ""));
    app.clock.advance(90'000);
    app.ok("stop_timer");
    app.clock.advance(1'000);
    const std::int64_t second = now();
    app.ok("start_timer", start_args("Invoices", ""));
    app.clock.advance(73'000);
    const std::int64_t entries = entry_count();

    // The start given does not match the running timer's, so the stop is refused as an error
    // rather than ignored. The checks that follow show that the timer and the entries are
    // unchanged.
    EXPECT_EQ(app.error("stop_timer", fmt::format(R"({{"startedAt":{}}})", first)), kOtherTimerRuns);
    ASSERT_NE(running(), std::nullopt);
    EXPECT_EQ(running()->started_at, second);
    EXPECT_EQ(running()->description, "Invoices");
    EXPECT_EQ(entry_count(), entries);

    // The timer it shows, by its start: stopped as any stop does.
    auto answer = parse(app.ok("stop_timer", fmt::format(R"({{"startedAt":{}}})", second)));
    EXPECT_EQ(answer["description"], "Invoices");
    EXPECT_EQ(answer["durationSeconds"], 73);
    EXPECT_EQ(running(), std::nullopt);
    // Nothing running: nothing to stop, as without the start; without it, whatever runs is stopped.
    EXPECT_EQ(app.ok("stop_timer", fmt::format(R"({{"startedAt":{}}})", second)), "null");
    app.ok("start_timer", start_args("Call", ""));
    // A null start counts as no start at all, so whichever timer runs is stopped.
    EXPECT_EQ(parse(app.ok("stop_timer", R"({"startedAt":null})"))["description"], "Call");
}

TEST_F(TimerTest, AStopNamingTheShownTimerStopsItAfterAnAwayPeriodMovedItsStart) {
    // A window shows a timer started an hour ago; while it is stale, the away period is resolved and the
    // start moves. Its Clock off still names that timer, and another window's new timer stays untouched.
    for (const char* choice : {"discard", "split"}) {
        SCOPED_TRACE(choice);
        const auto shown = parse(app.ok("start_timer", start_args("Deep work", R"(,"minutesAgo":60)")));
        ASSERT_TRUE(shown["serial"].is_number());
        ASSERT_TRUE(store.with([&](Db& db) {
            // Away from 40 to 10 minutes ago within a timer of 60 minutes. Both choices move the
            // running timer's start to the end of that period, 10 minutes ago.
            db.run("UPDATE timer SET idle_from = ?1, idle_to = ?2", now() - 40 * kMinute, now() - 10 * kMinute);
        }));
        app.ok("resolve_idle", fmt::format(R"({{"choice":"{}"}})", choice));
        ASSERT_NE(running(), std::nullopt);
        ASSERT_EQ(running()->started_at, now() - 10 * kMinute);

        // Built from the answer to the original start, so `startedAt` is 60 minutes old and no
        // longer matches the row. Only the serial still identifies the timer, and it has to take
        // precedence over the start.
        const auto stop = fmt::format(R"({{"serial":{},"startedAt":{}}})", shown["serial"].dump(), shown["startedAt"].dump());
        EXPECT_EQ(parse(app.ok("stop_timer", stop))["description"], "Deep work");
        EXPECT_EQ(running(), std::nullopt);

        // The same stale stop once another timer runs: refused, and that one runs on.
        app.ok("start_timer", start_args("Invoices"));
        EXPECT_EQ(app.error("stop_timer", stop), kOtherTimerRuns);
        ASSERT_NE(running(), std::nullopt);
        EXPECT_EQ(running()->description, "Invoices");
        // Both choices share one app, so the next pass must begin with no timer running.
        app.ok("stop_timer");
    }
}

TEST(StopTimer, SchedulesThePushExactlyWhenTheRuleSays) {
    struct Case {
        const char* name;
        bool auto_push;
        const char* rounding;  // set_rounding's minutes
        // Tracked length, set on either side of the threshold. Without a rounding step that is 60
        // s; in the rows with a step it is two thirds of the step: 15 minutes are 900 s and give
        // 600, 6 minutes give 240, 30 minutes give 1200.
        std::int64_t seconds;
        bool with_task;
        bool scheduled;
    } cases[] = {
        {"no step, 60 s", true, "null", 60, true, true},
        {"no step, 59 s", true, "null", 59, true, false},
        {"auto push off", false, "null", 3600, true, false},
        {"step 15, 599 s", true, "15", 599, true, false},
        {"step 15, 600 s", true, "15", 600, true, true},
        {"step 6, 239 s", true, "6", 239, true, false},
        {"step 6, 240 s", true, "6", 240, true, true},
        {"step 30, 1199 s", true, "30", 1199, true, false},
        {"step 30, 1200 s", true, "30", 1200, true, true},
        {"no project or task", true, "null", 3600, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp app;
        app.ok("set_auto_push", fmt::format("{{\"on\":{}}}", c.auto_push));
        app.ok("set_rounding", fmt::format("{{\"minutes\":{}}}", c.rounding));
        app.ok("start_timer", start_args("Work", c.with_task ? R"(,"projectId":"p1","taskId":"t1")" : ""));
        app.clock.advance(c.seconds * 1000);
        {
            // The wakeup state does not belong to the app, so a flag set by an earlier case would
            // still be there. It is cleared under its mutex, and the inner block releases that
            // mutex before the stop command runs.
            std::lock_guard lock(push_queue_wakeup().mutex);
            push_queue_wakeup().kicked = false;
        }
        auto answer = Json::parse(app.ok("stop_timer"));
        EXPECT_EQ(answer["durationSeconds"], c.seconds);
        auto saved = load_entry(*app.store, answer["localId"].get<std::int64_t>());
        ASSERT_TRUE(saved && *saved);
        // The clock has not moved since the stop, so now is also the stop instant from which the
        // delay counts.
        EXPECT_EQ((*saved)->next_push_at,
                  c.scheduled ? std::optional(app.clock.now_ms() + kAutoPushDelayMs) : std::nullopt);
        std::lock_guard lock(push_queue_wakeup().mutex);
        EXPECT_EQ(push_queue_wakeup().kicked, c.scheduled) << "the queue is woken only for a scheduled push";
    }
}

TEST_F(TimerTest, AnEntryIsDatedOnTheLocalDayItStarted) {
    test::ZoneGuard zone("America/New_York");
    app.clock.set(1'768'452'600'000);  // 2026-01-14 23:50 in New York, already 01-15 in UTC
    app.ok("start_timer", start_args("Late"));
    app.clock.advance(30 * kMinute);  // 00:20 the next day
    auto answer = parse(app.ok("stop_timer"));
    EXPECT_EQ(answer["durationSeconds"], 1800);
    // Only the start taken in local time gives the 14th. The UTC day of the start and the local
    // day of the stop are both the 15th.
    EXPECT_EQ(answer["date"], "2026-01-14");
}

TEST_F(TimerTest, TheWholeSpanIsKeptAndAnUnresolvedAwayPeriodGoesWithTheRow) {
    app.ok("start_timer", start_args("Deep work"));
    ASSERT_TRUE(store.with([&](Db& db) {
        // An away period of 19 minutes inside a timer of 45. It is still unresolved at the stop,
        // so nothing is subtracted from the entry.
        db.run("UPDATE timer SET idle_from = ?1, idle_to = ?2", now() + kMinute, now() + 20 * kMinute);
    }));
    app.clock.advance(45 * kMinute);
    auto answer = parse(app.ok("stop_timer"));
    EXPECT_EQ(answer["durationSeconds"], 45 * 60);
    EXPECT_EQ(*query_idle_span(store), std::nullopt);
    // A new timer starts without the old away period.
    app.ok("start_timer", start_args("Next"));
    EXPECT_EQ(*query_idle_span(store), std::nullopt);
}

TEST_F(TimerTest, DiscardHidesTheNewEntryAndSchedulesNoPush) {
    app.ok("start_timer", start_args("Oops", R"(,"projectId":"p1","taskId":"t1")"));
    app.clock.advance(30 * kMinute);
    const std::string answer = app.ok("discard_timer");
    const std::int64_t id = std::stoll(answer);
    // stoll ignores anything after the digits, so the number is turned back into text to show that
    // the answer is the bare id and nothing more.
    EXPECT_EQ(answer, std::to_string(id));
    const Entry e = entry(id);
    EXPECT_EQ(e.deleted_at, now());
    EXPECT_EQ(e.next_push_at, std::nullopt);
    EXPECT_EQ(e.duration_seconds, 1800);
    EXPECT_EQ(e.sync_status, "pending");
    EXPECT_EQ(running(), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 2);
    auto state = parse(app.ok("timer_state", R"({"since":"1970-01-01"})"));
    // The entry is still pending, but being hidden keeps it out of both lists, the unsynced one
    // included.
    EXPECT_TRUE(state["entries"].empty());
    EXPECT_TRUE(state["unsynced"].empty());
}

// --- update and state -------------------------------------------------------------------------------

TEST_F(TimerTest, UpdateWithoutATimerAnswersFalseAndCreatesNothing) {
    // Updating with no timer running is not an error: it answers false and does not start one.
    EXPECT_EQ(app.ok("update_timer", start_args("x", R"(,"projectId":"p1","taskId":"t1")")), "false");
    EXPECT_EQ(running(), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 0);
}

TEST_F(TimerTest, UpdateReplacesTheTextsAndKeepsTheStartAndTheAwayPeriod) {
    // The start is put ten minutes back so that it differs from now. An update that reset it to
    // the current time would be noticed.
    app.ok("start_timer", start_args("First", R"(,"projectId":"p1","taskId":"t1","minutesAgo":10)"));
    const std::int64_t start = running()->started_at;
    const std::int64_t serial = running()->serial;
    ASSERT_TRUE(store.with([&](Db& db) { db.run("UPDATE timer SET idle_from = 5, idle_to = 6"); }));
    const int refreshes = app.shell.tray_refreshes;
    struct Case {
        const char* extra;
        std::optional<std::string> project, task;
    } cases[] = {
        {R"(,"projectId":"p2")", "p2", std::nullopt},  // unlike starting, either may stand alone
        {R"(,"taskId":"t9")", std::nullopt, "t9"},
        {R"(,"projectId":"p3","taskId":"t3")", "p3", "t3"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // An update replaces project and task as a whole. Leaving a key out clears the old value,
        // as the last case shows by ending with neither.
        EXPECT_EQ(app.ok("update_timer", start_args(" Second ", c.extra)), "true");
        EXPECT_EQ(running(), (Timer{"Second", c.project, c.task, start, serial}));
    }
    EXPECT_EQ(*query_idle_span(store), (IdleSpan{5, 6}));
    EXPECT_EQ(app.shell.tray_refreshes, refreshes) << "updating does not rebuild the tray";
}

TEST_F(TimerTest, StateOfAnEmptyStore) {
    // Compares the whole text, so an empty state must still carry all four keys, in this order,
    // with null and empty lists.
    EXPECT_EQ(app.ok("timer_state", R"({"since":"2026-12-14"})"),
              R"({"timer":null,"idle":null,"entries":[],"unsynced":[]})");
    app.error("timer_state", "{}");
}

TEST_F(TimerTest, StateHoldsTimerAwayPeriodEntriesSinceTheDayAndUnsyncedOnes) {
    test::ZoneGuard zone("UTC");
    // Inserts a row with a chosen day and sync status and returns its id. Rows that must appear in
    // neither list are added below without keeping the id.
    auto add = [&](const char* date, const char* status, std::optional<std::int64_t> deleted_at = std::nullopt) {
        return *store.with([&](Db& db) {
            db.run("INSERT INTO entry (source, description, date, started_at, duration_seconds, sync_status,"
                   " created_at, updated_at, deleted_at) VALUES ('manual', 'e', ?1, 0, 60, ?2, 1, 1, ?3)",
                   date, status, deleted_at);
            return db.last_insert_rowid();
        });
    };
    const auto old_pending = add("2026-12-01", "pending");
    add("2026-12-02", "synced");
    const auto old_failed = add("2026-12-03", "failed");
    const auto this_week_synced = add("2026-12-14", "synced");
    const auto this_week_pending = add("2026-12-15", "pending");
    add("2026-12-15", "pending", 99);
    // A draft from before the requested day: too old for `entries`, and its status is neither
    // pending nor failed, so it is not in `unsynced` either.
    add("2026-12-13", "draft");

    app.ok("start_timer", start_args("Now", R"(,"projectId":"p1","taskId":"t1")"));
    ASSERT_TRUE(store.with([&](Db& db) { db.run("UPDATE timer SET idle_from = 10, idle_to = 20"); }));
    const std::string text = app.ok("timer_state", R"({"since":"2026-12-14"})");
    const std::string head = "{\"timer\":" + serialize_timer(*running()) + ",\"idle\":{\"from\":10,\"to\":20},";
    // Compares raw text at the front, so the order of the keys and the exact form of the timer are
    // checked as well as the values.
    EXPECT_EQ(text.substr(0, head.size()), head);

    auto state = parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"timer", "idle", "entries", "unsynced"}));
    auto ids = [](const Json& list) {
        std::vector<std::int64_t> out;
        for (const auto& e : list) out.push_back(e["localId"].get<std::int64_t>());
        return out;
    };
    EXPECT_EQ(ids(state["entries"]), (std::vector<std::int64_t>{this_week_pending, this_week_synced}));
    // Unsynced entries are listed whatever their day, pending and failed alike. A recent pending
    // one therefore appears in both lists.
    EXPECT_EQ(ids(state["unsynced"]), (std::vector<std::int64_t>{this_week_pending, old_failed, old_pending}));
    EXPECT_EQ(state["entries"][0], entry_json(entry(this_week_pending)));
}

// --- recents ----------------------------------------------------------------------------------------

struct RecentsTest : TimerTest {
    // Seeds the cached projects and tasks. The statuses matter: t3 is LOCKED and must not be
    // offered, while t2 has no status and still counts as active.
    void SetUp() override {
        ASSERT_TRUE(store.with([](Db& db) {
            db.exec("INSERT INTO project (project_id, name, status) VALUES"
                    " ('p1', 'Website', 'INPROGRESS'), ('p2', 'Audit', 'INPROGRESS');"
                    "INSERT INTO task (task_id, project_id, name, status) VALUES"
                    " ('t1', 'p1', 'Design', 'ACTIVE'), ('t2', 'p1', 'Build', NULL),"
                    " ('t3', 'p1', 'Old phase', 'LOCKED'), ('t4', 'p2', 'Fieldwork', 'ACTIVE'),"
                    " ('t5', 'p2', 'Report', 'ACTIVE');");
        }));
    }
    // Writes entries directly, so project, task, start and status can take combinations the
    // commands would not store. `created_at` fills both stamps and stands in for the rank when
    // there is no start.
    void add(const char* description, std::optional<std::string> project, std::optional<std::string> task,
             std::optional<std::int64_t> started_at, std::int64_t created_at = 1, const char* status = "pending",
             std::optional<std::int64_t> deleted_at = std::nullopt) {
        ASSERT_TRUE(store.with([&](Db& db) {
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, created_at, updated_at, deleted_at)"
                   " VALUES ('manual', ?1, ?2, ?3, '2026-12-14', ?4, 60, ?5, ?6, ?6, ?7)",
                   project, task, description, started_at, status, created_at, deleted_at);
        }));
    }
    // Descriptions in the order the query ranks them. A failed query fails the test and gives an
    // empty list.
    std::vector<std::string> descriptions() {
        auto items = query_recents(store);
        EXPECT_TRUE(items) << items.error().message;
        std::vector<std::string> out;
        if (items)
            for (const auto& i : *items) out.push_back(i.description);
        return out;
    }
};

TEST_F(RecentsTest, OneRowPerCombinationNewestFirstWithItsNames) {
    add("Mockups", "p1", "t1", 100);
    add("Mockups", "p1", "t1", 900);  // the same combination: once, ranked by its latest use
    add("Mockups", "p1", "t2", 500);  // another task: another combination
    add("Pushed", "p2", "t4", 700, 1, "synced");
    add("No start", "p2", "t5", std::nullopt, 800);  // ranks by its created_at
    // The ranks are 900, 800, 700 and 500. The repeated "Mockups" on t1 keeps only its 900, and
    // the one on t2 is a row of its own at the end.
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Mockups", "No start", "Pushed", "Mockups"}));
    auto all = parse(app.ok("recents"));
    EXPECT_EQ(all[0].dump(),
              R"({"description":"Mockups","projectId":"p1","taskId":"t1","projectName":"Website","taskName":"Design"})");
    EXPECT_EQ(all[3]["taskName"], "Build");
}

TEST_F(RecentsTest, OnlyCombinationsWhoseTaskIsStillCachedAndActive) {
    add("Locked task", "p1", "t3", 900);
    // t1 is cached under p1, so the pair p2 and t1 matches nothing. Both ids must belong together,
    // not merely exist.
    add("Task of another project", "p2", "t1", 900);
    add("Uncached task", "p1", "gone", 900);
    add("Uncached project", "p9", "t1", 900);
    add("No task", "p1", std::nullopt, 900);
    add("No project", std::nullopt, "t1", 900);
    add("Deleted", "p1", "t1", 900, 1, "pending", 5);
    // The oldest entry here. All the others have 900, so any that slipped through would rank ahead
    // of it.
    add("Kept", "p1", "t2", 10);
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(app.ok("recents"),
              R"([{"description":"Kept","projectId":"p1","taskId":"t2","projectName":"Website","taskName":"Build"}])");
}

TEST_F(RecentsTest, ASixthCombinationIsCutOff) {
    // The starts rise from 100 to 600, so "Item 1" is the least recent and the one that falls
    // outside the five.
    for (int i = 1; i <= 6; ++i) add(fmt::format("Item {}", i).c_str(), "p1", "t1", i * 100);
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Item 6", "Item 5", "Item 4", "Item 3", "Item 2"}));
    EXPECT_EQ(parse(app.ok("recents")).size(), 5u);
}

TEST_F(RecentsTest, AnEmptyStoreOffersNothing) {
    EXPECT_EQ(app.ok("recents"), "[]");
}

}  // namespace
}  // namespace tt
