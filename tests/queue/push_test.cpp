// One push batch against the fake Xero and the fake team service: what is sent for each entry, what its
// row records afterwards, and the cases where an entry changes while its push is out.
#include "queue/push.h"

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "queue/push_now.h"
#include "queue/push_queue.h"
#include "store/push_schedule.h"
#include "support/stepping_clock.h"
#include "store/entry_edits.h"
#include "queue/push_world.h"
#include "store/settings.h"

namespace tt {
namespace {

using test::CannedAnswer;
using test::EntrySpec;

// Every canned reply claims to be JSON, even when its body is plain text or HTML, and carries no
// extra headers, so a reply that needs Retry-After is built by `rate_limited` instead.
CannedAnswer answer(int status, std::string body) {
    return CannedAnswer{status, std::move(body), {}, "application/json"};
}

// Steps over every wait at once; a test may run something at the start of the next wait, which is
// "while a request is out" for a sender waiting on Xero's rate limit.
class HookedClock final : public Clock {
public:
    std::int64_t now_ms() const override { return inner_.now_ms(); }
    // The hook is taken out under the lock but run after the lock is released, so it may call
    // `on_next_sleep` itself without deadlocking on the mutex. Swapping in null makes it run once:
    // a second wait finds nothing to run.
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = std::exchange(on_next_sleep_, nullptr);
        }
        if (hook) hook();
        return inner_.sleep_for(duration, stop);
    }
    void on_next_sleep(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_next_sleep_ = std::move(hook);
    }
    // Moves time without going through `sleep_for`, so a hook that is set stays set.
    void advance(std::int64_t ms) { inner_.advance(ms); }

private:
    test::SteppingClock inner_;
    // Mutable because `sleep_for` is const in the interface and still has to lock and clear the
    // hook.
    mutable std::mutex mutex_;
    mutable std::function<void()> on_next_sleep_;
};

class PushBatchTest : public ::testing::Test {
protected:
    // An error here means the batch as a whole could not run. Failures of single entries come back
    // inside the summary, next to the ids that were pushed.
    std::expected<PushSummary, std::string> push(std::vector<std::int64_t> ids) {
        return push_ids(w.store(), *w.app.context.clock, &w.app.credentials, *w.app.context.http, w.app.context.services, ids);
    }
    // For batches that are expected to open. It uses EXPECT because ASSERT cannot be used in a
    // function that returns a value. After an error the test goes on with an empty summary, which
    // also equals "everything was skipped", but the failure is already recorded.
    PushSummary push_ok(std::vector<std::int64_t> ids) {
        auto summary = push(std::move(ids));
        EXPECT_TRUE(summary) << summary.error();
        return summary ? *summary : PushSummary{};
    }
    // A 429 that asks for a one-second wait, so the sender waits on the clock before it tries again.
    static CannedAnswer rate_limited() {
        CannedAnswer answer{429, R"({"Title":"Too Many Requests"})", {{"Retry-After", "1"}}, "application/json"};
        return answer;
    }

    // Declared before `w`, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its user.
    HookedClock clock;
    test::PushWorld w{clock};
};

TEST_F(PushBatchTest, CreatesTheTimeEntryThenAnEditGoesOutAsAnUpdateOfIt) {
    w.connect_xero();
    w.set_setting("rounding_minutes", "15");
    // 1,349 s is 22 min 29 s, one second short of the midpoint between 15 and 30 minutes, so it
    // has to land on 15.
    const std::int64_t id = w.add_entry(EntrySpec{.duration_seconds = 1'349, .next_push_at = 5});

    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    // A copy, so the id and fields seen here stay as they were after the first push, whatever the
    // later update does to the fake's entry.
    const auto created = w.xero.time_entries()[0];
    EXPECT_EQ(created.duration, 15) << "1,349 s with a 15-minute step";
    EXPECT_EQ(created.date_utc, "2023-11-14T08:20:00Z");
    EXPECT_EQ(created.description, "Homepage layout");
    EXPECT_EQ(created.task_id, test::kPushTask);
    EXPECT_EQ(created.user_id, test::kPushUser);
    const auto post = w.xero.requests_to("POST", w.time_path()).at(0);
    EXPECT_EQ(post.headers.at("xero-tenant-id"), test::kPushTenant);
    // Compared as text, so field order and spacing count as well as the values. Doubled braces are
    // how fmt writes a literal brace.
    EXPECT_EQ(post.body, fmt::format(R"({{"dateUtc":"2023-11-14T08:20:00Z","description":"Homepage layout",)"
                                     R"("duration":15,"taskId":"{}","userId":"{}"}})",
                                     test::kPushTask, test::kPushUser));

    Entry synced = w.entry(id);
    EXPECT_EQ(synced.sync_status, "synced");
    EXPECT_EQ(synced.xero_time_entry_id, created.time_entry_id);
    EXPECT_EQ(synced.xero_project_id, test::kPushProject);
    // The entry started with a push time of 5, so null here shows that success cleared the
    // schedule, not that none was ever set.
    EXPECT_EQ(synced.next_push_at, std::nullopt);
    EXPECT_EQ(synced.last_error, std::nullopt);

    // Pushed again untouched: skipped, nothing sent.
    EXPECT_EQ(push_ok({id}), PushSummary{});
    EXPECT_EQ(w.xero.requests_to("PUT", w.time_path(created.time_entry_id)).size(), 0u);

    // The edit sends it back to pending with its push re-armed; the next push updates the same entry.
    ASSERT_TRUE(retime_entry(w.store(), clock, id, *synced.started_at, 2'000));
    Entry edited = w.entry(id);
    EXPECT_EQ(edited.sync_status, "pending");
    // An edit puts the automatic push two minutes ahead. Pushing by id does not wait for that
    // time, which is why the next line can send it at once.
    EXPECT_EQ(edited.next_push_at, w.now() + 120'000);
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    EXPECT_EQ(w.xero.requests_to("PUT", w.time_path(created.time_entry_id)).size(), 1u);
    ASSERT_EQ(w.xero.time_entries().size(), 1u) << "updated, not created a second time";
    EXPECT_EQ(w.xero.time_entries()[0].duration, 30) << "2,000 s with a 15-minute step";
    EXPECT_EQ(w.entry(id).sync_status, "synced");
}

// The remote entry id alone decides between create and update. When the row has that id but no
// remote project, the update's path is built from the entry's own project.
TEST_F(PushBatchTest, AnUpdateWithoutAKnownXeroProjectGoesToTheEntrysProject) {
    w.connect_xero();
    const std::int64_t first = w.add_entry();
    push_ok({first});
    const std::string remote = *w.entry(first).xero_time_entry_id;
    ASSERT_TRUE(w.store().with([&](Db& db) {
        // Written in SQL to blank the remote project while leaving the remote entry id in place,
        // which is what keeps the next push a PUT.
        db.run("UPDATE entry SET sync_status = 'pending', xero_project_id = NULL, description = 'Later' WHERE local_id = ?1",
               first);
    }));
    EXPECT_EQ(push_ok({first}), (PushSummary{{first}, {}}));
    EXPECT_EQ(w.xero.requests_to("PUT", w.time_path(remote)).size(), 1u);
    EXPECT_EQ(w.xero.time_entries().at(0).description, "Later");
    // A successful update fills the missing remote project in again.
    EXPECT_EQ(w.entry(first).xero_project_id, test::kPushProject);
}

// The wait after failure n is 30,000 ms times 2 to the power n-1, capped at 3,600,000. The eighth
// failure would give 3,840,000 and is cut to the hour, and the ninth stays there.
TEST_F(PushBatchTest, AFailureIsRecordedAndBacksOffThirtySecondsDoublingToAnHour) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    // Each round fails once more; the wait before the next automatic attempt grows with the count.
    const std::int64_t waits[] = {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'600'000, 3'600'000};
    for (std::size_t round = 0; round < std::size(waits); ++round) {
        SCOPED_TRACE(round);
        // Answers one request only, so it is set again in each round. A 500 is not retried inside
        // the batch: a second try would have met the fake's normal answer and succeeded.
        w.xero.fail_next("POST", w.time_path(), answer(500, "Xero had a moment"));
        const auto summary = push_ok({id});
        const std::string text = fmt::format("POST {} failed (500 Internal Server Error): Xero had a moment", w.time_url());
        EXPECT_EQ(summary, (PushSummary{{}, {{id, text}}}));
        const Entry e = w.entry(id);
        EXPECT_EQ(e.sync_status, "failed");
        EXPECT_EQ(e.last_error, text);
        EXPECT_EQ(e.push_attempts, static_cast<std::int64_t>(round) + 1);
        EXPECT_EQ(e.next_push_at, w.now() + waits[round]);
        // Gives each round its own start time, so the expected push time has to be worked out
        // afresh. One second is far less than the shortest wait, so these pushes also show that a
        // push by id ignores the schedule.
        clock.advance(1'000);
    }
    // A success clears the failure but keeps the count.
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    const Entry e = w.entry(id);
    EXPECT_EQ(e.sync_status, "synced");
    EXPECT_EQ(e.last_error, std::nullopt);
    EXPECT_EQ(e.next_push_at, std::nullopt);
    // Nine failures were counted, and the successful tenth push adds nothing.
    EXPECT_EQ(e.push_attempts, 9);
}

TEST_F(PushBatchTest, SkipsWhatIsGoneHiddenOrPushedAndRefusesWhatCannotGo) {
    w.connect_xero();
    const std::int64_t synced = w.add_entry(EntrySpec{.sync_status = "synced", .xero_time_entry_id = "x-1"});
    const std::int64_t hidden = w.add_entry(EntrySpec{.next_push_at = 5, .deleted_at = 7});
    // Starts as failed with two attempts and a push time, so the checks below can tell what a
    // refusal touches: the schedule is cleared, while the status and the count stay.
    const std::int64_t no_task =
        w.add_entry(EntrySpec{.task_id = std::nullopt, .sync_status = "failed", .next_push_at = 5, .push_attempts = 2});
    const std::int64_t good = w.add_entry();
    // Skipped ids appear in neither list: 404,404 matches no row, one entry is already synced and
    // one is hidden. A refusal is listed as failed although no request was made for it.
    const auto summary = push_ok({404'404, synced, hidden, no_task, good, good});
    EXPECT_EQ(summary, (PushSummary{{good}, {{no_task, std::string(kPickTaskText)}}}))
        << "the second `good` is synced by then";
    EXPECT_EQ(w.xero.requests_to("POST", w.time_path()).size(), 1u);
    EXPECT_EQ(w.entry(hidden).sync_status, "pending");
    const Entry refused = w.entry(no_task);
    EXPECT_EQ(refused.next_push_at, std::nullopt) << "not retried until an edit schedules it again";
    EXPECT_EQ(refused.sync_status, "failed");
    EXPECT_EQ(refused.push_attempts, 2);
}

// An entry lacking both a task and a matched user is told to pick a task, so the task is checked
// before the user.
TEST_F(PushBatchTest, WithoutAProjectsUserEveryEntryWithATaskIsRefused) {
    w.connect_xero(std::nullopt);
    const std::int64_t with_task = w.add_entry(EntrySpec{.next_push_at = 5});
    const std::int64_t without = w.add_entry(EntrySpec{.project_id = std::nullopt, .task_id = std::nullopt});
    EXPECT_EQ(push_ok({with_task, without}),
              (PushSummary{{}, {{with_task, std::string(kStaffMatchText)}, {without, std::string(kPickTaskText)}}}));
    EXPECT_TRUE(w.xero.requests_to("POST", w.time_path()).empty());
    EXPECT_EQ(w.entry(with_task).next_push_at, std::nullopt);
    // A refusal before sending leaves a pending entry pending. Only its push time is removed.
    EXPECT_EQ(w.entry(with_task).sync_status, "pending");
}

// These replies have a success status, so the create cannot be treated like a 500, which is
// scheduled again. The failure is recorded and counted, but no next push is set.
TEST_F(PushBatchTest, ACreateXeroAcceptedButWhoseAnswerCannotBeReadIsNotRetriedOnItsOwn) {
    w.connect_xero();
    struct Case {
        std::string reply;
        std::string error;
    };
    const Case cases[] = {
        {R"({"id":"abc"})", "missing field `timeEntryId`"},
        {R"({"timeEntryId":42})", "invalid type: integer `42`, expected a string"},
        {R"(["timeEntryId"])", "expected struct CreatedTimeEntry"},
        {"<html>busy</html>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A new entry for each reply, since the earlier ones stay in the store as failed.
        const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
        w.xero.fail_next("POST", w.time_path(), answer(201, c.reply));
        const auto summary = push_ok({id});
        ASSERT_EQ(summary.failed.size(), 1u);
        EXPECT_NE(summary.failed[0].error.find(c.error), std::string::npos) << summary.failed[0].error;
        const Entry e = w.entry(id);
        EXPECT_EQ(e.sync_status, "failed");
        EXPECT_EQ(e.last_error, summary.failed[0].error);
        EXPECT_EQ(e.push_attempts, 1);
        EXPECT_EQ(e.next_push_at, std::nullopt) << "the time entry may exist: a second create would bill twice";
        // With the largest possible time as "now", a scheduled entry of any date would be due. The
        // empty result therefore covers the entries left by earlier rounds too.
        EXPECT_EQ(query_due_pushes(w.store(), INT64_MAX)->size(), 0u);
    }
}

// The batch sends the content it read before the wait, but looks at the row again before recording
// success. The edit must survive that, and so must the new remote id.
TEST_F(PushBatchTest, AnEditWhileTheCreateIsOutKeepsTheNewIdAndGoesOutAsAnUpdate) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    // Placed second in the batch so that it is deleted before its turn comes. Being skipped shows
    // that its row is read at that point, not when the batch starts.
    const std::int64_t later = w.add_entry(EntrySpec{.description = "Footer", .next_push_at = 5});
    // The first POST meets the rate limit; while the sender waits, the user edits the entry and deletes
    // the next one.
    w.xero.fail_next("POST", w.time_path(), rate_limited());
    // A failed ASSERT in here leaves only the lambda. The push carries on, and the test still
    // reports the failure.
    clock.on_next_sleep([&] {
        ASSERT_TRUE(describe_entry(w.store(), clock, id, "Homepage layout and nav"));
        ASSERT_TRUE(soft_delete_entry(w.store(), later, w.now()));
    });
    // The first id counts as pushed because its create succeeded, even though the row stays
    // pending for the edit.
    EXPECT_EQ(push_ok({id, later}), (PushSummary{{id}, {}})) << "the hidden entry is skipped";

    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    const auto remote = w.xero.time_entries()[0];
    EXPECT_EQ(remote.description, "Homepage layout") << "what the batch read went out";
    Entry e = w.entry(id);
    EXPECT_EQ(e.sync_status, "pending") << "the edit is not in Xero yet";
    // Without this id on the row, the next push would create a second time entry instead of
    // updating this one.
    EXPECT_EQ(e.xero_time_entry_id, remote.time_entry_id);
    EXPECT_EQ(e.xero_project_id, test::kPushProject);
    EXPECT_EQ(e.next_push_at, w.now() + 120'000);
    EXPECT_EQ(e.description, "Homepage layout and nav");

    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    EXPECT_EQ(w.xero.time_entries()[0].description, "Homepage layout and nav");
    EXPECT_EQ(w.entry(id).sync_status, "synced");
}

// The create succeeds for a row that has been hidden meanwhile, so the push follows it with a
// DELETE and ends with nothing to report: neither pushed nor failed.
TEST_F(PushBatchTest, AnEntryDeletedWhileItsCreateIsOutIsTakenOutOfXeroAgain) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    // A never-pushed entry is hidden without waiting for the push lock, so this can happen.
    w.xero.fail_next("POST", w.time_path(), rate_limited());
    clock.on_next_sleep([&] { ASSERT_TRUE(w.app.call("delete_entry", fmt::format(R"({{"localId":{}}})", id)).ok); });
    EXPECT_EQ(push_ok({id}), PushSummary{});
    // One POST met the 429 and one was the retry after the wait.
    EXPECT_EQ(w.xero.requests_to("POST", w.time_path()).size(), 2u);
    EXPECT_TRUE(w.xero.time_entries().empty()) << "created, then deleted again";
    const Entry e = w.entry(id);
    EXPECT_TRUE(e.deleted_at);
    EXPECT_EQ(e.sync_status, "pending");
    EXPECT_EQ(e.xero_time_entry_id, std::nullopt) << "a restore pushes it as new";
}

TEST_F(PushBatchTest, AnEntryDeletedWhileItsCreateIsOutWhoseXeroDeleteFailsIsNotReportedPushed) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    w.xero.fail_next("POST", w.time_path(), rate_limited());
    // The wildcard is needed because the id in the DELETE path does not exist until the create has
    // been answered.
    w.xero.fail_next("DELETE", w.time_path() + "/*", answer(503, R"({"Message":"Try later"})"));
    clock.on_next_sleep([&] { ASSERT_TRUE(w.app.call("delete_entry", fmt::format(R"({{"localId":{}}})", id)).ok); });
    const PushSummary summary = push_ok({id});
    EXPECT_TRUE(summary.pushed.empty());
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].local_id, id);
    EXPECT_TRUE(summary.failed[0].error.starts_with("Deleted here while it was being sent, but Xero kept its time entry ("))
        << summary.failed[0].error;
    EXPECT_NE(summary.failed[0].error.find("(503 Service Unavailable)"), std::string::npos);
    // The single 503 settles it: the batch sends no second DELETE, so the entry stays in the fake
    // and the failure goes to the caller.
    EXPECT_EQ(w.xero.time_entries().size(), 1u);
    const Entry e = w.entry(id);
    EXPECT_TRUE(e.deleted_at);
    EXPECT_EQ(e.xero_time_entry_id, w.xero.time_entries()[0].time_entry_id) << "still linked: a restore shows it pushed";
}

// Contrast with a 201 that cannot be read: here no answer arrived at all, so the create is
// scheduled again. The repeated idempotency key is what keeps that second POST from filing another
// entry.
TEST_F(PushBatchTest, ACreateWhoseAnswerWasLostIsSentAgainWithItsKeyAndFiledOnce) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    w.xero.cut_next_answer("POST", w.time_path());
    const PushSummary lost = push_ok({id});
    ASSERT_EQ(lost.failed.size(), 1u);
    EXPECT_EQ(w.entry(id).sync_status, "failed");
    EXPECT_EQ(w.entry(id).next_push_at, w.now() + 30'000) << "a lost answer is tried again on its own";
    ASSERT_EQ(w.xero.time_entries().size(), 1u) << "Xero did file it";

    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    ASSERT_EQ(w.xero.time_entries().size(), 1u) << "the second try is answered, not filed again";
    // Counts the requests the fake answered from its record of an earlier key rather than by
    // filing something new.
    EXPECT_EQ(w.xero.idempotent_replay_count(), 1);
    EXPECT_EQ(w.entry(id).xero_time_entry_id, w.xero.time_entries()[0].time_entry_id);
    const auto posts = w.xero.requests_to("POST", w.time_path());
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].headers.at("idempotency-key"), posts[1].headers.at("idempotency-key"));
}

TEST_F(PushBatchTest, AKeyRepeatsOnlyWhileItsRequestsOutcomeIsOpen) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    // Picks a request by its zero-based place in sending order. A request that was never sent
    // gives a placeholder, so the comparison fails with readable text instead of an exception.
    const auto key_of = [&](const std::string& method, std::size_t nth) {
        const auto sent = w.xero.requests_to(method, w.time_path());
        return sent.size() > nth ? sent[nth].headers.at("idempotency-key") : std::string("(none)");
    };
    // A server fault leaves it open; a refusal and a success close it.
    w.xero.fail_next("POST", w.time_path(), answer(503, "{}"));
    w.xero.fail_next("POST", w.time_path(), answer(400, R"({"Message":"The request is invalid."})"));
    push_ok({id});
    push_ok({id});
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    EXPECT_EQ(key_of("POST", 0), key_of("POST", 1));
    EXPECT_NE(key_of("POST", 1), key_of("POST", 2));

    const auto stored = get_setting(w.store(), "install_id");
    ASSERT_TRUE(stored && *stored);
    // Points into `stored`, which wraps the text twice: once for a store error and once for a
    // setting that is absent.
    const std::string* install = &**stored;
    EXPECT_EQ(install->size(), 43u);
    EXPECT_EQ(key_of("POST", 0), fmt::format("{}-{}-0", *install, id));
    EXPECT_EQ(key_of("POST", 2), fmt::format("{}-{}-1", *install, id));

    // Updates carry keys too: a new one after each answer and for each new content.
    ASSERT_TRUE(describe_entry(w.store(), clock, id, "Homepage layout and nav"));
    push_ok({id});
    ASSERT_TRUE(describe_entry(w.store(), clock, id, "Homepage layout"));
    push_ok({id});
    const std::string first_put = key_of("PUT", 0);
    // An update's key has a further part after the counter, where a create's key ends.
    EXPECT_TRUE(first_put.starts_with(fmt::format("{}-{}-2-", *install, id))) << first_put;
    EXPECT_NE(first_put, key_of("PUT", 1));
    EXPECT_LE(first_put.size(), 128u);
    // The second edit went back to the wording of the create. Finding it in the fake shows that
    // the PUT was applied and not answered from an earlier key.
    EXPECT_EQ(w.xero.time_entries().at(0).description, "Homepage layout");
    EXPECT_EQ(w.xero.idempotent_replay_count(), 0);
}

// It takes three pushes: a POST that is filed but unanswered, a POST with the same key that
// returns the filed entry, and a PUT that carries the edit.
TEST_F(PushBatchTest, AnEditAfterALostCreateAnswerGoesOutAsAnUpdateOfTheFiledEntry) {
    w.connect_xero();
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    w.xero.cut_next_answer("POST", w.time_path());
    push_ok({id});
    ASSERT_TRUE(describe_entry(w.store(), clock, id, "Homepage layout and nav"));

    // Xero answers the second try with the entry the first one filed, which has the old description.
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    // The second push yields the remote id and counts as pushed, but the row may not become
    // synced, or the new description would never be sent.
    Entry e = w.entry(id);
    EXPECT_EQ(e.sync_status, "pending") << "Xero does not hold the edit yet";
    EXPECT_EQ(e.xero_time_entry_id, w.xero.time_entries().at(0).time_entry_id);
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    EXPECT_EQ(w.xero.time_entries()[0].description, "Homepage layout and nav");
    EXPECT_EQ(w.entry(id).sync_status, "synced");
}

TEST_F(PushBatchTest, XerosRefusalsOfLockedEntriesAndClosedProjectsAreRecordedWithItsMessage) {
    w.connect_xero();
    w.xero.create_status = 201;
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}})) << "a 201 is a success too";
    const std::string remote = w.xero.time_entries().at(0).time_entry_id;

    for (const char* status : {"LOCKED", "INVOICED"}) {
        w.xero.set_time_entry_status(remote, status);
        // The edit is needed in each round: a synced entry would be skipped, and no refusal would
        // come back.
        ASSERT_TRUE(describe_entry(w.store(), clock, id, std::string("Edited while ") + status));
        const PushSummary refused = push_ok({id});
        ASSERT_EQ(refused.failed.size(), 1u);
        EXPECT_NE(refused.failed[0].error.find("(400 Bad Request)"), std::string::npos) << refused.failed[0].error;
        // The reply's JSON is kept in the error text as it arrived, quotes included.
        EXPECT_NE(refused.failed[0].error.find(R"("Message":"The request is invalid.")"), std::string::npos);
        EXPECT_EQ(w.entry(id).sync_status, "failed");
    }

    w.xero.set_project_status(test::kPushProject, "CLOSED");
    // A new entry, because adding time to the closed project needs a create rather than an update.
    const std::int64_t late = w.add_entry(EntrySpec{.description = "After the close", .next_push_at = 5});
    const PushSummary closed = push_ok({late});
    ASSERT_EQ(closed.failed.size(), 1u);
    EXPECT_NE(closed.failed[0].error.find("Time cannot be added to a closed project."), std::string::npos);
    EXPECT_EQ(w.xero.time_entries().size(), 1u);
}

// The update counterpart of an edit during a create: the retried PUT still carries the old task,
// and the row stays pending until another push sends the new one.
TEST_F(PushBatchTest, AnEditWhileAnUpdateIsOutStaysPendingForTheNextUpdate) {
    w.connect_xero();
    const std::int64_t id = w.add_entry();
    push_ok({id});
    const std::string remote = *w.entry(id).xero_time_entry_id;
    ASSERT_TRUE(describe_entry(w.store(), clock, id, "Second pass"));
    w.xero.fail_next("PUT", w.time_path(remote), rate_limited());
    // Changes the task rather than the description, so the fake's `task_id` shows which version of
    // the entry was sent.
    clock.on_next_sleep([&] { ASSERT_TRUE(assign_entry(w.store(), clock, id, test::kPushProject, test::kPushOtherTask)); });
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    EXPECT_EQ(w.entry(id).sync_status, "pending");
    EXPECT_EQ(w.entry(id).xero_time_entry_id, remote);
    EXPECT_EQ(w.xero.time_entries().at(0).task_id, test::kPushTask);

    push_ok({id});
    EXPECT_EQ(w.xero.time_entries().at(0).task_id, test::kPushOtherTask);
    EXPECT_EQ(w.entry(id).sync_status, "synced");
    EXPECT_EQ(w.xero.time_entries().size(), 1u);
}

TEST_F(PushBatchTest, TheTeamRouteCreatesUpdatesAndRecordsTheServicesMessages) {
    w.join_team();
    // No rounding step is set here, and 150 s, or 2.5 minutes, goes out as 3.
    const std::int64_t id = w.add_entry(EntrySpec{.duration_seconds = 150, .next_push_at = 5});
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    ASSERT_EQ(w.team.time_entries().size(), 1u);
    const auto created = w.team.time_entries()[0];
    EXPECT_EQ(created.duration, 3);
    EXPECT_EQ(created.member_token, test::kMemberToken);
    // Unlike the direct route, the body has no `userId`. The fake ties the entry to a member
    // through the token checked above.
    EXPECT_EQ(w.team.requests().back().body,
              fmt::format(R"({{"dateUtc":"2023-11-14T08:20:00Z","description":"Homepage layout","duration":3,)"
                          R"("taskId":"{}"}})",
                          test::kPushTask));
    EXPECT_EQ(w.entry(id).xero_time_entry_id, created.time_entry_id);
    EXPECT_TRUE(w.xero.requests().empty()) << "nothing goes to Xero directly on a team";

    ASSERT_TRUE(describe_entry(w.store(), clock, id, "Changed"));
    const std::string entry_path = team_time_entry_path(test::kPushProject, created.time_entry_id);
    w.team.fail_next("PUT", entry_path, answer(503, ""));
    const std::string busy = "Ticktally's team service couldn't do that (503). Try again shortly.";
    EXPECT_EQ(push_ok({id}), (PushSummary{{}, {{id, busy}}}));
    // The shortest wait, because this is the entry's first failure. The successful create before
    // it did not count as one.
    EXPECT_EQ(w.entry(id).next_push_at, w.now() + 30'000);
    EXPECT_EQ(push_ok({id}), (PushSummary{{id}, {}}));
    EXPECT_EQ(w.team.time_entries().at(0).description, "Changed");

    // A create the service accepted but whose answer cannot be read: recorded, not retried on its own.
    const std::int64_t other = w.add_entry(EntrySpec{.next_push_at = 5});
    // A success status without the id, which leads to the same outcome as on the direct route: the
    // failure is recorded and no push time is left.
    w.team.fail_next("POST", team_time_path(test::kPushProject), answer(200, R"({"ok":true})"));
    const auto summary = push_ok({other});
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].error,
              "Ticktally's team service sent something unexpected: missing field `timeEntryId`");
    EXPECT_EQ(w.entry(other).next_push_at, std::nullopt);
}

TEST_F(PushBatchTest, AnAccessTokenAboutToExpireIsRefreshedOnceForTheWholeBatch) {
    // Connects without tokens so that the test can store a pair with an expiry of its own.
    w.connect_xero(test::kPushUser, false);
    const auto grant = w.xero.issue_tokens();
    ASSERT_TRUE(w.app.credentials.write(kXeroTokensAccount,
                                        token_set_json({grant.access_token, grant.refresh_token, w.now() + 60'000})));
    const std::int64_t a = w.add_entry();
    const std::int64_t b = w.add_entry(EntrySpec{.description = "Second"});
    const std::int64_t c = w.add_entry(EntrySpec{.description = "Third"});
    EXPECT_EQ(push_ok({a, b, c}), (PushSummary{{a, b, c}, {}}));
    EXPECT_EQ(w.xero.token_refresh_count(), 1);
    const auto saved = parse_token_set(*w.app.credentials.read(kXeroTokensAccount));
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->access_token, grant.access_token);
    // The third and last create carries the token found in the credential store, so the refreshed
    // pair was both used and saved.
    EXPECT_EQ(w.xero.requests_to("POST", w.time_path()).at(2).headers.at("authorization"),
              "Bearer " + saved->access_token);
}

// Two stages are checked: first there is no connection row, then there is a row without tokens.
// Each gives an error for the whole call, and the entry keeps its schedule and status.
TEST_F(PushBatchTest, ASessionThatCannotOpenIsTheAnswerAndChangesNothing) {
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    EXPECT_EQ(push({id}).error(), "Not connected to Xero.");
    w.connect_xero(test::kPushUser, false);
    EXPECT_EQ(push({id}).error(), "Not signed in to Xero. Connect again from Settings.");
    EXPECT_EQ(w.entry(id).next_push_at, 5);
    EXPECT_EQ(w.entry(id).sync_status, "pending");
    // The counter is shared outside the fixture, so an early return must bring it back to zero as
    // well.
    EXPECT_EQ(push_busy_count.load(), 0u);
}

}  // namespace
}  // namespace tt
