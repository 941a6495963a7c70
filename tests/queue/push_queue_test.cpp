// The push queue loop on a fake clock: when entries go out after clock-off or a failure, what it logs
// and tells the windows, and how it backs off while no session can be opened.
#include "queue/push_queue.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "store/push_schedule.h"
#include "queue/push_world.h"

namespace tt {
namespace {

using test::EntrySpec;

// A fake clock that writes down every wait begun on it, so a test knows when the queue is idle again
// and how long it means to wait.
class QueueClock final : public Clock {
public:
    std::int64_t now_ms() const override { return inner_.now_ms(); }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(duration);
        }
        changed_.notify_all();
        return inner_.sleep_for(duration, stop);
    }

    // Blocks until `count` waits have begun and the last of them is asleep (so time moved from here on
    // counts towards it); answers how long that wait is.
    std::chrono::milliseconds wait_for_wait(std::size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waits_.size() >= count; });
        const auto last = waits_[count - 1];
        lock.unlock();
        inner_.wait_for_sleepers(1);
        return last;
    }
    std::size_t waits() const {
        std::lock_guard lock(mutex_);
        return waits_.size();
    }
    void advance(std::int64_t ms) { inner_.advance(ms); }

private:
    FakeClock inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::chrono::milliseconds> waits_;
};

// "YYYY-MM-DDTHH:MM:SS" of an instant.
std::string utc(std::int64_t epoch_ms) {
    const auto seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// The queue running on its own thread, with its log lines kept.
class QueueTest : public ::testing::Test {
protected:
    ~QueueTest() override {
        queue_.request_stop();
        if (queue_.joinable()) queue_.join();
    }

    void start() {
        // A kick left over from an earlier test would start a pass at once.
        {
            std::lock_guard lock(push_queue_wakeup().mutex);
            push_queue_wakeup().kicked = false;
        }
        queue_ = std::jthread([this](std::stop_token stop) {
            const AppContext& c = w.app.context;
            run_push_queue(*c.store, *c.clock, c.credentials, *c.http, c.services, c.shell, stop, [this](std::string_view line) {
                std::lock_guard lock(log_mutex_);
                log_.emplace_back(line);
            });
        });
        idle();
    }
    // Waits until the queue has finished what it was doing and waits again; answers that wait.
    std::chrono::milliseconds idle() { return clock.wait_for_wait(++waits_seen_); }
    // Moves the clock by `ms` and lets the queue run the pass that falls due, if any.
    std::chrono::milliseconds step(std::int64_t ms) {
        clock.advance(ms);
        return idle();
    }
    void kick() {
        kick_push_queue();
        idle();
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    int passes() { return w.app.shell.count("timer-changed"); }

    QueueClock clock;
    test::PushWorld w{clock};

private:
    std::size_t waits_seen_ = 0;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::jthread queue_;
};

TEST_F(QueueTest, AnEntryStoppedWithATaskGoesOutTwoMinutesLaterWithItsRoundedMinutes) {
    w.connect_xero();
    w.set_setting("rounding_minutes", "6");
    start();
    ASSERT_TRUE(w.app.call("start_timer", fmt::format(R"({{"description":"Homepage","projectId":"{}","taskId":"{}"}})",
                                                      test::kPushProject, test::kPushTask))
                    .ok);
    const std::int64_t started = w.now();
    step(539'000);
    const std::int64_t stopped = w.now();
    const auto answer = w.app.call("stop_timer");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(idle(), kPushQueueInterval) << "the clock-off's kick ran a pass that found nothing due yet";
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(passes(), 0) << "a pass with nothing due tells nobody";

    for (int i = 0; i < 7; ++i) step(15'000);
    EXPECT_TRUE(w.xero.time_entries().empty()) << "105 s after clock-off";
    step(15'000);
    ASSERT_EQ(w.xero.time_entries().size(), 1u) << "120 s after clock-off";
    const auto remote = w.xero.time_entries()[0];
    EXPECT_EQ(remote.duration, 6) << "539 s with a 6-minute step";
    EXPECT_EQ(remote.description, "Homepage");
    EXPECT_EQ(remote.date_utc, utc(started) + "Z");
    EXPECT_EQ(remote.date_entered_utc.substr(0, 19), utc(stopped + 120'000));
    EXPECT_EQ(log(), std::vector<std::string>{"queue: pushed 1, failed 0"});
    EXPECT_EQ(passes(), 1);
    EXPECT_EQ(push_busy_count.load(), 0u);

    const auto rows = query_unsynced_entries(w.store());
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST_F(QueueTest, AFailedPushIsTriedAgainAfterThirtySecondsThenSixty) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = w.now()});
    w.xero.fail_next("POST", w.time_path(), test::CannedAnswer{500, "{}", {}, "application/json"}, 2);
    start();
    const auto posts = [&] { return w.xero.requests_to("POST", w.time_path()).size(); };

    step(15'000);
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(w.entry(id).sync_status, "failed");
    step(15'000);
    EXPECT_EQ(posts(), 1u) << "15 s into a 30 s back-off";
    step(15'000);
    EXPECT_EQ(posts(), 2u) << "30 s after the failure";
    for (int i = 0; i < 3; ++i) step(15'000);
    EXPECT_EQ(posts(), 2u) << "45 s into a 60 s back-off";
    step(15'000);
    EXPECT_EQ(posts(), 3u) << "60 s after the second failure";
    EXPECT_EQ(w.entry(id).sync_status, "synced");
    EXPECT_EQ(w.entry(id).push_attempts, 2);
    EXPECT_EQ(log(), (std::vector<std::string>{"queue: pushed 0, failed 1", "queue: pushed 0, failed 1",
                                               "queue: pushed 1, failed 0"}));
}

TEST_F(QueueTest, DueEntriesGoOutInDateStartAndIdOrder) {
    w.connect_xero();
    const std::int64_t now = w.now();
    const std::int64_t late = w.add_entry(EntrySpec{.date = "2023-11-14", .started_at = 1'699'960'000'000, .next_push_at = now});
    const std::int64_t no_start = w.add_entry(EntrySpec{.date = "2023-11-14", .started_at = std::nullopt, .next_push_at = now});
    const std::int64_t earlier_day = w.add_entry(EntrySpec{.date = "2023-11-13", .started_at = 1'699'900'000'000, .next_push_at = now});
    const std::int64_t not_due = w.add_entry(EntrySpec{.next_push_at = now + 60'000});
    const std::int64_t hidden = w.add_entry(EntrySpec{.next_push_at = now, .deleted_at = 1});
    EXPECT_EQ(*query_due_pushes(w.store(), now), (std::vector<std::int64_t>{earlier_day, no_start, late}));
    (void)not_due;
    (void)hidden;
}

TEST_F(QueueTest, WithoutAConnectionDueEntriesWaitSilently) {
    w.add_entry(EntrySpec{.next_push_at = w.now()});
    start();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(step(15'000), kPushQueueInterval);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(passes(), 0);
}

TEST_F(QueueTest, ASessionThatCannotOpenBacksOffToAnHourAndIsLoggedOncePerStep) {
    w.connect_xero(test::kPushUser, false);
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = w.now()});
    start();
    const std::string not_signed_in = "queue: push not started: Not signed in to Xero. Connect again from Settings.";

    // Each failed pass doubles the wait, up to an hour, which then stays.
    std::int64_t wait = 15'000;
    const std::int64_t expected[] = {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'600'000, 3'600'000, 3'600'000};
    for (std::int64_t next : expected) {
        EXPECT_EQ(step(wait).count(), next);
        wait = next;
    }
    EXPECT_EQ(passes(), 10) << "every pass still tells the windows";
    EXPECT_EQ(log(), std::vector<std::string>(8, not_signed_in)) << "once per step; not again at the cap";

    // A different failure is news at once.
    ASSERT_TRUE(w.app.credentials.write(kXeroTokensAccount, "not json"));
    EXPECT_EQ(step(wait).count(), 3'600'000);
    EXPECT_EQ(log().size(), 9u);
    EXPECT_NE(log().back(), not_signed_in);

    // A kick brings the wait back to 15 s and starts a pass at once.
    w.store_tokens();
    kick_push_queue();
    EXPECT_EQ(idle(), kPushQueueInterval);
    EXPECT_EQ(w.entry(id).sync_status, "synced");
    EXPECT_EQ(log().back(), "queue: pushed 1, failed 0");
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(QueueTest, AKickDuringABackOffEndsItAndASuccessKeepsFifteenSeconds) {
    w.connect_xero(test::kPushUser, false);
    w.add_entry(EntrySpec{.next_push_at = w.now()});
    start();
    EXPECT_EQ(step(15'000).count(), 30'000);
    EXPECT_EQ(step(30'000).count(), 60'000);
    kick_push_queue();
    EXPECT_EQ(idle().count(), 30'000) << "the kick's pass failed too: the back-off starts over";
    w.store_tokens();
    EXPECT_EQ(step(30'000), kPushQueueInterval);
    EXPECT_EQ(log().back(), "queue: pushed 1, failed 0");
    EXPECT_EQ(step(15'000), kPushQueueInterval);
}

TEST_F(QueueTest, ASyncThatWorksAgainEndsTheBackOffAndPushesAtOnce) {
    w.connect_xero(test::kPushUser, false);
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = w.now()});
    start();
    std::int64_t wait = 15'000;
    for (std::int64_t next : {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'600'000}) {
        EXPECT_EQ(step(wait).count(), next);
        wait = next;
    }
    const int before = passes();

    // Signed in again; the sync that follows works. The clock does not move.
    w.store_tokens();
    const Answer synced = w.app.call("xero_sync");
    ASSERT_TRUE(synced.ok) << synced.body;
    EXPECT_EQ(idle(), kPushQueueInterval);
    EXPECT_EQ(passes(), before + 1);
    EXPECT_EQ(w.entry(id).sync_status, "synced");
    EXPECT_EQ(log().back(), "queue: pushed 1, failed 0");
}

TEST_F(QueueTest, ATeamMembersEntriesGoThroughTheTeamService) {
    w.join_team();
    const std::int64_t id = w.add_entry(EntrySpec{.duration_seconds = 90, .next_push_at = w.now() + 10'000});
    start();
    step(15'000);
    ASSERT_EQ(w.team.time_entries().size(), 1u);
    EXPECT_EQ(w.team.time_entries()[0].duration, 2);
    EXPECT_EQ(w.entry(id).xero_time_entry_id, w.team.time_entries()[0].time_entry_id);
    EXPECT_TRUE(w.xero.requests().empty());
    EXPECT_EQ(log(), std::vector<std::string>{"queue: pushed 1, failed 0"});
}

TEST_F(QueueTest, StopsInsideItsWait) {
    start();
    // The destructor's stop ends the 15 s wait without the clock moving; reaching the end of the test
    // without hanging is the check.
    EXPECT_EQ(clock.waits(), 1u);
}

}  // namespace
}  // namespace tt
