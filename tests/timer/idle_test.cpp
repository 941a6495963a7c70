/*
 * Plays out a user's absences against the idle watcher, then answers recorded ones through the
 * `resolve_idle` command. In the watcher cases an idle time and an instant go into `tick`, which
 * opens a candidate, closes it on the user's return and writes the span into the timer's row, with
 * a log line, an event and a popover. The resolve cases turn such a span into entries and a new
 * timer start. Both use one fixture, where a timer must be started before a span can be stored.
 * The thread case instead runs the watcher's loop, kept in step by a controllable clock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "platform/fake/fake_idle_source.h"
#include "store/settings.h"
#include "support/test_app.h"
#include "timer/idle.h"
#include "store/timer_store.h"

namespace tt {

// Readable failure messages for the records compared below.
[[maybe_unused]] static void PrintTo(const IdleSpan& span, std::ostream* out) {
    *out << fmt::format("[{}, {}]", span.from, span.to);
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in `tt` and not move into
// the unnamed namespace below. Missing ids print as a dash.
[[maybe_unused]] static void PrintTo(const Timer& t, std::ostream* out) {
    *out << fmt::format("timer {{{:?}, {}, {}, {}}}", t.description, t.project_id.value_or("-"), t.task_id.value_or("-"),
                        t.started_at);
}

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
// 2026-03-02 00:00:00 UTC; instants below are this day's clock times.
constexpr std::int64_t kDay = 1'772'409'600'000;
// The parts are simply added and not checked against a range, so `at(9, 30, 0, 1999)` is
// 09:30:01.999. A case below relies on that.
constexpr std::int64_t at(int h, int m, int s = 0, int ms = 0) {
    return kDay + h * kHour + m * kMinute + s * kSecond + ms;
}

// Inputs of the user as stretches of activity (input at every instant inside them).
struct Activity {
    std::vector<std::pair<std::int64_t, std::int64_t>> active;
    // The latest input at or before `now`.
    std::int64_t last_input(std::int64_t now) const {
        // Stays at this minimum when no stretch has begun by `now`. The subtraction in `tick_at`
        // would then overflow, so a test must start its ticks inside or after the first stretch.
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        // With stretches 08:00 to 10:00 and 10:25 to 12:00, `now` at 10:10 gives 10:00, as the
        // second has not begun. At 10:30 the end is cut to `now`, so the idle time is 0.
        for (auto [from, to] : active)
            if (from <= now) last = std::max(last, std::min(to, now));
        return last;
    }
};

// An idle source that runs a hook at each reading: lets a test act between the watcher's reads.
class HookedIdleSource final : public IdleSource {
public:
    std::expected<std::uint64_t, std::string> idle_seconds() override {
        // The hook runs before the reading is taken, so whatever it changes happens after the
        // watcher's earlier steps in that tick and before its later ones.
        if (on_read) on_read();
        return inner.idle_seconds();
    }
    FakeIdleSource inner;
    std::function<void()> on_read;
};

struct IdleFixture : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;
    HookedIdleSource idle;
    FakeIdleSource& reading = idle.inner;
    std::vector<std::string> log;
    // Declared last because it is built from the members above, which must exist before it and
    // outlive it.
    IdleWatcher watcher{store, idle, &app.shell, [this](std::string_view line) { log.emplace_back(line); }};

    void start_timer(std::int64_t started_at, std::optional<std::string> project = "P1",
                     std::optional<std::string> task = "T1", std::string description = "Writing") {
        ASSERT_TRUE(store.with([&](Db& db) {
            db.run("INSERT INTO timer (id, project_id, task_id, description, started_at) VALUES (1, ?1, ?2, ?3, ?4)",
                   project, task, description, started_at);
        }));
    }
    // The span is stored in columns of the timer's row, so deleting the timer drops the span with
    // it.
    void stop_timer() {
        ASSERT_TRUE(store.with([](Db& db) { db.run("DELETE FROM timer"); }));
    }
    // Takes text and not a number, so that a test can also store `off` or something unreadable.
    void set_idle_minutes(std::string_view value) { ASSERT_TRUE(set_setting(store, "idle_minutes", value)); }
    // Updates the existing timer row. Without a started timer it changes nothing and still
    // succeeds.
    void store_span(std::int64_t from, std::int64_t to) {
        ASSERT_TRUE(store.with([&](Db& db) { db.run("UPDATE timer SET idle_from = ?1, idle_to = ?2", from, to); }));
    }
    std::optional<IdleSpan> span() { return query_idle_span(store).value(); }
    // Back to a fresh store and shell, for the next case of a table.
    void reset() {
        // The fixture's own watcher keeps its last tick and its candidate through a reset, which
        // is why the tables that use it also take a `fresh_watcher()`.
        ASSERT_TRUE(store.with([](Db& db) { db.exec("DELETE FROM timer; DELETE FROM entry; DELETE FROM setting;"); }));
        log.clear();
        app.shell.events.clear();
        app.shell.popover_shows = 0;
        app.shell.tray_refreshes = 0;
    }
    // Shares the store, idle source, shell and log with the fixture's watcher, but remembers no
    // earlier tick.
    IdleWatcher fresh_watcher() {
        return IdleWatcher{store, idle, &app.shell, [this](std::string_view line) { log.emplace_back(line); }};
    }
    std::optional<Timer> timer() { return load_timer(store).value(); }

    // One tick at `now` with the idle time the user's activity gives (whole seconds, truncated).
    void tick_at(std::int64_t now, const Activity& user) {
        reading.set(static_cast<std::uint64_t>((now - user.last_input(now)) / kSecond));
        watcher.tick(now);
    }
    // Ticks every 5 s from `from` through `to`.
    void ticks(std::int64_t from, std::int64_t to, const Activity& user) {
        for (std::int64_t now = from; now <= to; now += kIdleTickMs) tick_at(now, user);
    }
};

// --- The watcher ------------------------------------------------------------------------------------

using IdleWatcherTest = IdleFixture;

TEST_F(IdleWatcherTest, RecordsAnAwayPeriodOnceTheUserIsBack) {
    start_timer(at(9, 0));
    const Activity user{{{at(8, 0), at(10, 0)}, {at(10, 25), at(12, 0)}}};

    ticks(at(9, 59), at(10, 9, 55), user);
    EXPECT_EQ(watcher.away_from(), std::nullopt) << "599 s idle is below the ten minutes";
    // The threshold is inclusive: 600 s of idle time is enough, and the start is this tick minus
    // the idle time, 10:00.
    tick_at(at(10, 10), user);
    EXPECT_EQ(watcher.away_from(), at(10, 0)) << "opens at the last input once the idle time reaches 600 s";
    ticks(at(10, 10, 5), at(10, 24, 55), user);
    EXPECT_EQ(watcher.away_from(), at(10, 0));
    EXPECT_EQ(span(), std::nullopt) << "nothing is recorded while the user is still away";
    EXPECT_EQ(app.shell.popover_shows, 0);

    tick_at(at(10, 25), user);
    EXPECT_EQ(watcher.away_from(), std::nullopt);
    EXPECT_EQ(span(), (IdleSpan{at(10, 0), at(10, 25)}));
    // 25 minutes, from the last input at 10:00 to the return at 10:25.
    EXPECT_EQ(log, std::vector<std::string>{"idle: away 1500s"});
    EXPECT_EQ(app.shell.count("timer-changed"), 1);
    EXPECT_EQ(app.shell.events.back().second, "null");
    EXPECT_EQ(app.shell.popover_shows, 1);
    EXPECT_EQ(timer()->started_at, at(9, 0)) << "nothing is taken off until the user answers";

    ticks(at(10, 25, 5), at(10, 40), user);
    EXPECT_EQ(app.shell.popover_shows, 1) << "a recorded period is offered once";
}

TEST_F(IdleWatcherTest, TheUserIsBackWithinFiveSecondsOfInput) {
    start_timer(at(9, 0));
    struct Case {
        std::uint64_t idle;
        std::optional<IdleSpan> recorded;
    };
    // Five seconds idle still counts as back, six does not. The second tick is moved by the same
    // number of seconds, so the return itself falls at 10:30:00.
    for (const Case& c : {Case{5, IdleSpan{at(10, 0), at(10, 30, 0)}}, Case{6, std::nullopt}}) {
        SCOPED_TRACE(c.idle);
        // A span left by the case before would otherwise still be there for the next one, which
        // expects none.
        ASSERT_TRUE(clear_idle_span(store));
        IdleWatcher fresh = fresh_watcher();
        reading.set(600);
        // 600 s idle at 10:10 opens a candidate at 10:00. The long step to the next tick is a gap
        // as well, but the candidate keeps its earlier start.
        fresh.tick(at(10, 10));
        reading.set(c.idle);
        fresh.tick(at(10, 30) + static_cast<std::int64_t>(c.idle) * kSecond);
        EXPECT_EQ(span(), c.recorded);
        EXPECT_EQ(fresh.away_from(), c.recorded ? std::nullopt : std::optional(at(10, 0)));
    }
}

TEST_F(IdleWatcherTest, PeriodsShorterThanTheSettingAreNotRecorded) {
    start_timer(at(9, 0));
    set_idle_minutes("30");
    // The absence lasts 25 minutes, enough for the ten used elsewhere but short of the 30 set
    // here.
    ticks(at(9, 59), at(10, 30), Activity{{{at(8, 0), at(10, 0)}, {at(10, 25), at(12, 0)}}});
    EXPECT_EQ(span(), std::nullopt);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(app.shell.popover_shows, 0);
    EXPECT_TRUE(app.shell.events.empty());
}

TEST_F(IdleWatcherTest, ASleepOfTheMachineIsAGap) {
    struct Case {
        std::int64_t wake;
        std::optional<IdleSpan> recorded;
    };
    // Waking at 12:40 makes 40 minutes, which is recorded; waking at 12:08 makes only 8, under the
    // ten.
    for (const Case& c : {Case{at(12, 40), IdleSpan{at(12, 0), at(12, 40)}}, Case{at(12, 8), std::nullopt}}) {
        SCOPED_TRACE(c.wake);
        reset();
        IdleWatcher fresh = fresh_watcher();
        start_timer(at(11, 0));
        // The lid closes right after the 12:00:00 tick; the user types at once after opening it.
        reading.set(0);
        fresh.tick(at(11, 59, 55));
        fresh.tick(at(12, 0));
        reading.set(0);
        // The idle time is 0 after waking, so only the jump between ticks shows the absence. This
        // one tick opens the candidate at the last tick, 12:00, and closes it again.
        fresh.tick(c.wake);
        EXPECT_EQ(span(), c.recorded);
        EXPECT_EQ(log.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(log[0], "idle: away 2400s");
        }
    }
}

TEST_F(IdleWatcherTest, OnlyAForwardJumpOfMoreThan35SecondsIsAGap) {
    start_timer(at(9, 0));
    struct Case {
        std::int64_t step;
        bool away;
    };
    // 35,000 ms is still a late tick and 35,001 ms is a gap. Steps back, as when the clock is set
    // back an hour or a month, open nothing.
    for (const Case& c : {Case{5'000, false}, Case{35'000, false}, Case{35'001, true}, Case{90 * kMinute, true},
                          Case{-kHour, false}, Case{-30 * 24 * kHour, false}}) {
        SCOPED_TRACE(c.step);
        IdleWatcher fresh{store, idle, &app.shell, [](std::string_view) {}};
        // Idle 10 s: not back, not yet idle by the setting; only a gap can open a candidate.
        reading.set(10);
        fresh.tick(at(10, 0));
        fresh.tick(at(10, 0) + c.step);
        EXPECT_EQ(fresh.away_from(), c.away ? std::optional(at(10, 0)) : std::nullopt);
        // The last tick follows the clock backwards too. If it kept the later instant, a real gap
        // after the change would go unseen until the clock had caught up.
        EXPECT_EQ(fresh.last_tick_at(), at(10, 0) + c.step);
    }
}

TEST_F(IdleWatcherTest, ATimerStartedDuringTheAbsenceCountsFromItsStart) {
    struct Case {
        std::int64_t back;
        std::optional<IdleSpan> recorded;
    };
    // Away from 10:00; the timer starts 10:03 (three minutes in).
    for (const Case& c : {Case{at(10, 25), IdleSpan{at(10, 3), at(10, 25)}},
                          Case{at(10, 12), std::nullopt}}) {  // 12 minutes away, but only 9 of them timed
        SCOPED_TRACE(c.back);
        reset();
        IdleWatcher fresh = fresh_watcher();
        const Activity user{{{at(9, 0), at(10, 0)}, {c.back, at(11, 0)}}};
        // Written out because `ticks` drives the fixture's watcher, and because the timer has to
        // start midway. Five-second steps from 09:58 land exactly on 10:03.
        for (std::int64_t now = at(9, 58); now <= c.back; now += kIdleTickMs) {
            if (now == at(10, 3)) start_timer(at(10, 3));
            reading.set(static_cast<std::uint64_t>((now - user.last_input(now)) / kSecond));
            fresh.tick(now);
        }
        EXPECT_EQ(span(), c.recorded);
        // 1320 s is the 22 minutes from 10:03 and not the 25 since the last input.
        EXPECT_EQ(log, c.recorded ? std::vector<std::string>{"idle: away 1320s"} : std::vector<std::string>{});
    }
}

TEST_F(IdleWatcherTest, TwoPeriodsBeforeAnAnswerMergeIntoOne) {
    start_timer(at(9, 0));
    const Activity user{{{at(9, 0), at(10, 0)}, {at(10, 20), at(11, 0)}, {at(11, 15), at(12, 0)}}};
    ticks(at(9, 55), at(11, 20), user);
    // The merged span runs from the earlier start to the later end, so it also takes in the 40
    // minutes of activity from 10:20 to 11:00.
    EXPECT_EQ(span(), (IdleSpan{at(10, 0), at(11, 15)}));
    // The log gives each absence its own length, 20 and 15 minutes, and not the merged one.
    EXPECT_EQ(log, (std::vector<std::string>{"idle: away 1200s", "idle: away 900s"}));
    EXPECT_EQ(app.shell.popover_shows, 2);
}

TEST_F(IdleWatcherTest, NothingIsFollowedWithoutATimerOrWithIdleDetectionOff) {
    const Activity user{{{at(9, 0), at(10, 0)}, {at(10, 25), at(12, 0)}}};
    struct Case {
        const char* name;
        bool timer;
        std::optional<std::string> setting;
    };
    // A setting that can't be read as a number turns detection off, just like `off`; it does not
    // fall back to a default length.
    for (const Case& c : {Case{"no timer", false, std::nullopt}, Case{"off", true, "off"},
                          Case{"not a number", true, "ten"}}) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.timer) start_timer(at(9, 0));
        if (c.setting) set_idle_minutes(*c.setting);
        IdleWatcher fresh = fresh_watcher();
        for (std::int64_t now = at(9, 55); now <= at(10, 30); now += kIdleTickMs) {
            reading.set(static_cast<std::uint64_t>((now - user.last_input(now)) / kSecond));
            fresh.tick(now);
            // Checked at each tick, because a candidate that opened and was dropped again would
            // leave no trace in the checks after the loop.
            EXPECT_EQ(fresh.away_from(), std::nullopt);
        }
        EXPECT_EQ(span(), std::nullopt);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(app.shell.popover_shows, 0);
    }
}

TEST_F(IdleWatcherTest, StoppingTheTimerDropsTheCandidate) {
    start_timer(at(9, 0));
    reading.set(700);
    // 700 s idle at 10:20 opens a candidate at 10:08:20.
    watcher.tick(at(10, 20));
    ASSERT_TRUE(watcher.away_from());
    stop_timer();
    // The tick that finds no timer has to forget the candidate, or it would be carried over to the
    // next timer.
    watcher.tick(at(10, 20, 5));
    EXPECT_EQ(watcher.away_from(), std::nullopt);
    start_timer(at(10, 21));
    reading.set(0);
    // Counted from the new timer's start at 10:21, no more than nine minutes have passed, so a gap
    // between the ticks can't be recorded either.
    watcher.tick(at(10, 30));
    EXPECT_EQ(span(), std::nullopt) << "the period seen under the old timer is not offered to the new one";
}

TEST_F(IdleWatcherTest, AFailedReadingKeepsTheCandidateAndAGapStillOpensOne) {
    start_timer(at(9, 0));
    reading.fail("no display");
    watcher.tick(at(10, 0));
    // The failed readings still leave a last tick, 10:00:05, from which the next jump is measured.
    watcher.tick(at(10, 0, 5));
    EXPECT_EQ(watcher.away_from(), std::nullopt);
    watcher.tick(at(10, 30));  // the machine slept
    EXPECT_EQ(watcher.away_from(), at(10, 0, 5));
    watcher.tick(at(10, 30, 5));
    EXPECT_EQ(watcher.away_from(), at(10, 0, 5)) << "a failed reading never closes a candidate";
    EXPECT_EQ(span(), std::nullopt);

    reading.set(2);
    watcher.tick(at(10, 30, 10));
    // The end is the last input and not the tick: two seconds idle at 10:30:10 gives 10:30:08.
    EXPECT_EQ(span(), (IdleSpan{at(10, 0, 5), at(10, 30, 8)}));
}

TEST_F(IdleWatcherTest, ATimerStoppedDuringTheTickIsLoggedButNotOffered) {
    start_timer(at(9, 0));
    reading.set(700);
    watcher.tick(at(10, 20));
    // The user stops the timer between the watcher's read of it and its write.
    idle.on_read = [this] { stop_timer(); };
    // The candidate from 10:08:20 closes at 10:30, which is the 1300 s in the log. By then the row
    // is gone, so the write finds no timer and neither the event nor the popover may follow.
    reading.set(0);
    watcher.tick(at(10, 30));
    EXPECT_EQ(log, std::vector<std::string>{"idle: away 1300s"});
    EXPECT_EQ(timer(), std::nullopt);
    EXPECT_TRUE(app.shell.events.empty());
    EXPECT_EQ(app.shell.popover_shows, 0);
    EXPECT_EQ(watcher.away_from(), std::nullopt);
}

TEST_F(IdleWatcherTest, ExtremeReadingsAndSettingsDoNotOverflow) {
    start_timer(at(9, 0));
    // An idle time beyond any instant: the period reaches back before the timer and is clamped to it.
    reading.set(std::numeric_limits<std::uint64_t>::max());
    watcher.tick(at(10, 0));
    reading.set(0);
    watcher.tick(at(10, 0, 5));
    // The first reading would put the start far before the timer; it is cut to 09:00, and the next
    // tick closes the period at 10:00:05.
    EXPECT_EQ(span(), (IdleSpan{at(9, 0), at(10, 0, 5)}));

    ASSERT_TRUE(clear_idle_span(store));
    log.clear();
    // This many minutes doesn't fit in 64 bits once turned into seconds, so the threshold has to
    // saturate. Were it to wrap round, it could become small or negative and have periods
    // recorded.
    set_idle_minutes("9223372036854775807");
    reading.set(std::numeric_limits<std::uint64_t>::max());
    watcher.tick(std::numeric_limits<std::int64_t>::max());
    reading.set(0);
    // Stepping from the largest instant to the smallest and back makes differences that don't fit
    // in 64 bits, in both directions.
    watcher.tick(std::numeric_limits<std::int64_t>::min());
    watcher.tick(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(span(), std::nullopt);
    EXPECT_TRUE(log.empty());
}

// --- The thread body --------------------------------------------------------------------------------

// Counts readings, so a test can wait for the watcher thread's tick without sleeping.
class CountingIdleSource final : public IdleSource {
public:
    // Reports 0 s idle, so the watcher sees an active user and only the number of ticks matters.
    std::expected<std::uint64_t, std::string> idle_seconds() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        changed_.notify_all();
        return 0;
    }
    void wait_for_reads(int n) {
        std::unique_lock lock(mutex_);
        // The predicate looks at the count under the lock, so readings made before the wait began
        // are counted and none is missed. There is no timeout: if the thread never ticks, the test
        // hangs here.
        changed_.wait(lock, [&] { return reads_ >= n; });
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reads_ = 0;
};

TEST(IdleWatcherThread, TicksEveryFiveSecondsAndStopsWhenAsked) {
    test::TestApp app;
    ASSERT_TRUE(app.store->with([&](Db& db) {
        db.run("INSERT INTO timer (id, description, started_at) VALUES (1, '', ?1)", app.clock.now_ms());
    }));
    // Declared before the thread, so it is destroyed after it. The `jthread` destructor asks for a
    // stop and joins, so even an early return never leaves the loop with a dead source.
    CountingIdleSource source;
    std::jthread thread([&](std::stop_token stop) { run_idle_watcher(*app.store, app.clock, &app.shell, source, stop); });

    // The clock may move only once the thread is asleep. Advanced earlier, it would have passed
    // before the thread set its deadline, and the thread would wait for a further five seconds
    // that never come.
    app.clock.wait_for_sleepers(1);
    EXPECT_EQ(source.reads(), 0) << "the first tick comes 5 s after the start";
    app.clock.advance(kIdleTickMs);
    source.wait_for_reads(1);
    // The reading happens in the middle of a tick, so the thread has to be back in its wait before
    // the clock moves again.
    app.clock.wait_for_sleepers(1);
    app.clock.advance(kIdleTickMs);
    source.wait_for_reads(2);

    // Ends inside its 5 s wait without the clock moving.
    app.clock.wait_for_sleepers(1);
    thread.request_stop();
    thread.join();
    // The stop ends the loop without one more tick.
    EXPECT_EQ(source.reads(), 2);
}

// --- resolve_idle -----------------------------------------------------------------------------------

struct ResolveIdleTest : IdleFixture {
    // Expected entries are computed from this value while the command reads the app's clock, so a
    // test that changes one has to set the other too.
    std::int64_t now = at(10, 30);
    void SetUp() override { app.clock.set(now); }

    // The members stand in the order of the query's columns below, and the expected tables fill
    // them by position.
    struct Made {
        std::int64_t started_at;
        std::int64_t duration_seconds;
        std::optional<std::string> project_id;
        std::optional<std::string> task_id;
        std::string description;
        std::optional<std::int64_t> next_push_at;
        std::int64_t created_at;
        bool operator==(const Made&) const = default;
        friend void PrintTo(const Made& m, std::ostream* out) {
            *out << fmt::format("entry {{{}, {} s, {}, {}, {:?}, push {}, created {}}}", m.started_at, m.duration_seconds,
                                m.project_id.value_or("-"), m.task_id.value_or("-"), m.description,
                                m.next_push_at ? fmt::format("{}", *m.next_push_at) : "-", m.created_at);
        }
    };
    std::vector<Made> entries() {
        // Orders by `local_id`, so a test can expect the work first and the absence after it.
        return *store.with([](Db& db) {
            auto stmt = db.prepare("SELECT started_at, duration_seconds, project_id, task_id, description,"
                                   " next_push_at, created_at, source, sync_status FROM entry ORDER BY local_id");
            std::vector<Made> out;
            while (stmt.step()) {
                // Source and sync status are the same for the entries made here, so they are
                // checked per row and kept out of `Made`.
                EXPECT_EQ(stmt.text(7), "manual");
                EXPECT_EQ(stmt.text(8), "pending");
                out.push_back(Made{stmt.i64(0), stmt.i64(1), stmt.opt_text(2), stmt.opt_text(3), stmt.text(4),
                                   stmt.opt_i64(5), stmt.i64(6)});
            }
            return out;
        });
    }
    std::string resolve(std::string_view choice) {
        // The doubled braces are `fmt`'s escape for single ones: `keep` is sent as
        // `{"choice":"keep"}`.
        return app.ok("resolve_idle", fmt::format(R"({{"choice":"{}"}})", choice));
    }
};

TEST_F(ResolveIdleTest, DiscardKeepsTheWorkBeforeAndRestartsTheTimerAfterTheAbsence) {
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));
    EXPECT_EQ(resolve("discard"), "null");
    // The hour from 09:00 to 10:00 is saved and due for a push two minutes after `now`. The 25
    // minutes away appear neither here nor in the timer, which restarts at their end.
    EXPECT_EQ(entries(), (std::vector<Made>{{at(9, 0), 3600, "P1", "T1", "Writing", now + 120'000, now}}));
    EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(10, 25)}));
    EXPECT_EQ(span(), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 1);
}

TEST_F(ResolveIdleTest, SplitAlsoSavesTheAbsenceUnassignedAndUnscheduled) {
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));
    EXPECT_EQ(resolve("split"), "null");
    // The absence keeps the description but has no project, no task and no push time, so it isn't
    // scheduled to be sent.
    EXPECT_EQ(entries(), (std::vector<Made>{{at(9, 0), 3600, "P1", "T1", "Writing", now + 120'000, now},
                                            {at(10, 0), 1500, std::nullopt, std::nullopt, "Writing", std::nullopt, now}}));
    EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(10, 25)}));
    EXPECT_EQ(span(), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 1);
}

TEST_F(ResolveIdleTest, KeepLeavesTheTimeInTheTimer) {
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));
    EXPECT_EQ(resolve("keep"), "null");
    // The timer already covers the absence, so keeping it only means clearing the span.
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(9, 0)}));
    EXPECT_EQ(span(), std::nullopt);
    EXPECT_EQ(app.shell.tray_refreshes, 1);
}

TEST_F(ResolveIdleTest, PiecesOfUnderASecondMakeNoEntryButTheTimerStillMoves) {
    struct Case {
        const char* name;
        std::string choice;
        IdleSpan span;
        std::vector<Made> made;
        std::int64_t timer_start;
    };
    // The span is first cut to the timer's start, then each piece is truncated to whole seconds
    // and dropped if that gives 0. In the last row 1801.999 s of work becomes 1801 and 598.501 s
    // away becomes 598, while the timer restarts at the exact millisecond. A span that ends before
    // the start moves nothing.
    const std::vector<Case> cases = {
        {"999 ms of work before", "discard", {at(9, 0, 0, 999), at(10, 0)}, {}, at(10, 0)},
        {"999 ms of work before, split", "split", {at(9, 0, 0, 999), at(10, 0)},
         {{at(9, 0, 0, 999), 3599, std::nullopt, std::nullopt, "Writing", std::nullopt, now}}, at(10, 0)},
        {"a second each", "split", {at(9, 0, 1), at(9, 0, 2)},
         {{at(9, 0), 1, "P1", "T1", "Writing", std::nullopt, now},  // too short for an automatic push
          {at(9, 0, 1), 1, std::nullopt, std::nullopt, "Writing", std::nullopt, now}},
         at(9, 0, 2)},
        {"span from before the start", "split", {at(8, 50), at(9, 20)},
         {{at(9, 0), 1200, std::nullopt, std::nullopt, "Writing", std::nullopt, now}}, at(9, 20)},
        {"span from before the start, discard", "discard", {at(8, 50), at(9, 20)}, {}, at(9, 20)},
        {"span wholly before the start", "split", {at(8, 0), at(8, 30)}, {}, at(9, 0)},
        {"999 ms away", "split", {at(9, 30), at(9, 30, 0, 999)},
         {{at(9, 0), 1800, "P1", "T1", "Writing", now + 120'000, now}}, at(9, 30, 0, 999)},
        {"fractions truncated", "split", {at(9, 30, 0, 1999), at(9, 40, 0, 500)},
         {{at(9, 0), 1801, "P1", "T1", "Writing", now + 120'000, now},
          {at(9, 30, 0, 1999), 598, std::nullopt, std::nullopt, "Writing", std::nullopt, now}},
         at(9, 40, 0, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.with([](Db& db) { db.exec("DELETE FROM entry; DELETE FROM timer;"); }));
        start_timer(at(9, 0));
        // The span goes in raw, even when it begins before the timer, so the cut is left to the
        // command.
        store_span(c.span.from, c.span.to);
        EXPECT_EQ(resolve(c.choice), "null");
        EXPECT_EQ(entries(), c.made);
        EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", c.timer_start}));
        EXPECT_EQ(span(), std::nullopt);
    }
}

TEST_F(ResolveIdleTest, WithoutATimerOrASpanOnlyTheTrayIsRebuilt) {
    // Runs on across the choices, since the shell's counter isn't reset between them.
    int refreshes = 0;
    for (const std::string choice : {"keep", "discard", "split"}) {
        SCOPED_TRACE(choice);
        ASSERT_TRUE(store.with([](Db& db) { db.exec("DELETE FROM timer;"); }));
        EXPECT_EQ(resolve(choice), "null");
        EXPECT_EQ(app.shell.tray_refreshes, ++refreshes);

        // Now there is a timer, but its row has no span.
        start_timer(at(9, 0));
        EXPECT_EQ(resolve(choice), "null");
        EXPECT_EQ(app.shell.tray_refreshes, ++refreshes);
        EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(9, 0)}));

        // Half a span is no span.
        ASSERT_TRUE(store.with([](Db& db) { db.run("UPDATE timer SET idle_from = ?1", at(10, 0)); }));
        EXPECT_EQ(resolve(choice), "null");
        EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(9, 0)}));
        EXPECT_TRUE(entries().empty());
        // Counts the third call of this pass. Its refresh shows up in the first check of the next
        // pass, which would be off by one otherwise.
        ++refreshes;
    }
}

TEST_F(ResolveIdleTest, AFailureInsideTheTransactionChangesNothing) {
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));
    ASSERT_TRUE(store.with([](Db& db) {
        // Fails the step that moves the timer, which comes after the entries have been inserted,
        // so their absence afterwards proves the rollback.
        db.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF started_at ON timer"
                " BEGIN SELECT RAISE(ABORT, 'timer is read-only'); END;");
    }));
    EXPECT_EQ(app.error("resolve_idle", R"({"choice":"split"})"), "timer is read-only");
    EXPECT_TRUE(entries().empty()) << "the entries made before the failure are rolled back";
    EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(9, 0)}));
    // The span is still there, so the user can answer again.
    EXPECT_EQ(span(), (IdleSpan{at(10, 0), at(10, 25)}));
    EXPECT_EQ(app.shell.tray_refreshes, 0);
}

// A period the watcher merges after the command's first reads, just before its transaction begins, is
// acted on together with the rest: the timer moves past all of it and nothing is cleared unseen.
TEST_F(ResolveIdleTest, APeriodMergedMeanwhileIsResolvedWithTheRest) {
    // Later than in the other tests, because the merged period runs until 11:10 and has to lie in
    // the past.
    now = at(11, 30);
    app.clock.set(now);
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));

    // The watcher's write, from a connection of its own, at the moment the transaction starts.
    struct Watcher {
        // A connection of its own is needed: a write through the store's connection would belong
        // to the command's own work and not act as a rival.
        sqlite3* db = nullptr;
        bool merged = false;
    } other;
    ASSERT_EQ(sqlite3_open(store.path().c_str(), &other.db), SQLITE_OK);
    auto on_statement = [](unsigned, void* ctx, void*, void* sql) -> int {
        auto* w = static_cast<Watcher*>(ctx);
        // SQLite calls this as the statement starts, before `BEGIN IMMEDIATE` has taken the write
        // lock, so the other connection can still write. Once the lock is held, its update would
        // be refused as busy. The flag keeps a later transaction from merging again.
        if (!w->merged && std::string_view(static_cast<const char*>(sql)) == "BEGIN IMMEDIATE") {
            w->merged = true;
            sqlite3_stmt* merge = nullptr;
            sqlite3_prepare_v2(w->db, "UPDATE timer SET idle_from = MIN(idle_from, ?1), idle_to = MAX(idle_to, ?2)",
                               -1, &merge, nullptr);
            // 10:05 to 11:10 joined with the stored 10:00 to 10:25 gives 10:00 to 11:10.
            sqlite3_bind_int64(merge, 1, at(10, 5));
            sqlite3_bind_int64(merge, 2, at(11, 10));
            EXPECT_EQ(sqlite3_step(merge), SQLITE_DONE) << sqlite3_errmsg(w->db);
            sqlite3_finalize(merge);
        }
        return 0;
    };
    ASSERT_TRUE(store.with([&](Db& db) { sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, on_statement, &other); }));
    EXPECT_EQ(resolve("split"), "null");
    // The trace points at a local variable, so it is removed before that goes out of scope.
    ASSERT_TRUE(store.with([](Db& db) { sqlite3_trace_v2(db.raw(), 0, nullptr, nullptr); }));
    sqlite3_close(other.db);

    // Without this, a transaction begun by other SQL text would skip the merge and the real cause
    // would be hard to see.
    ASSERT_TRUE(other.merged);
    // 4200 s is the 70 minutes of the merged span. Working from the span read before the
    // transaction would give 1500 s and lose the rest when the span is cleared.
    EXPECT_EQ(entries(), (std::vector<Made>{{at(9, 0), 3600, "P1", "T1", "Writing", now + 120'000, now},
                                            {at(10, 0), 4200, std::nullopt, std::nullopt, "Writing", std::nullopt, now}}));
    EXPECT_EQ(timer(), (Timer{"Writing", "P1", "T1", at(11, 10)}));
    EXPECT_EQ(span(), std::nullopt);
}

TEST_F(ResolveIdleTest, RefusesAnUnknownChoiceAndChangesNothing) {
    start_timer(at(9, 0));
    store_span(at(10, 0), at(10, 25));
    EXPECT_EQ(app.error("resolve_idle", R"({"choice":"drop"})"),
              "invalid args `choice` for command `resolve_idle`: unknown variant `drop`, expected one of `keep`, "
              "`discard`, `split`");
    // A missing key is refused with an error of its own; no choice is assumed.
    EXPECT_EQ(app.error("resolve_idle", "{}"), "command resolve_idle missing required key choice");
    EXPECT_EQ(span(), (IdleSpan{at(10, 0), at(10, 25)}));
    EXPECT_EQ(app.shell.tray_refreshes, 0);
}

TEST_F(ResolveIdleTest, ARecordedPeriodCanBeResolvedEndToEnd) {
    start_timer(at(9, 0), "P1", "T1", "Report");
    const Activity user{{{at(9, 0), at(10, 0)}, {at(10, 25), at(12, 0)}}};
    // These instants go straight to the watcher, while the app's clock stays at 10:30 for the
    // command. The last tick, at 10:25, is the one that records the span.
    ticks(at(9, 55), at(10, 25), user);
    ASSERT_EQ(span(), (IdleSpan{at(10, 0), at(10, 25)}));
    EXPECT_EQ(resolve("split"), "null");
    EXPECT_EQ(entries(), (std::vector<Made>{{at(9, 0), 3600, "P1", "T1", "Report", now + 120'000, now},
                                            {at(10, 0), 1500, std::nullopt, std::nullopt, "Report", std::nullopt, now}}));
    // The watcher goes on with the moved timer and offers nothing again.
    ticks(at(10, 25, 5), at(10, 35), user);
    // The watcher closed its candidate when it recorded the period, so the cleared span isn't
    // written again.
    EXPECT_EQ(span(), std::nullopt);
}

}  // namespace
}  // namespace tt
