// delete_entry and restore_entry: the local hide, and for a pushed entry the remote delete through the
// user's Xero connection or the team service before it.
#include <gtest/gtest.h>

#include <future>

#include "store/push_schedule.h"
#include "queue/push_world.h"
#include "support/stepping_clock.h"
#include "team/team_client.h"

namespace tt {
namespace {

using test::EntrySpec;

class DeleteEntryTest : public ::testing::Test {
protected:
    static std::string id_arg(std::int64_t id) { return fmt::format(R"({{"localId":{}}})", id); }
    std::string remove(std::int64_t id) { return w.app.ok("delete_entry", id_arg(id)); }
    std::string remove_error(std::int64_t id) { return w.app.error("delete_entry", id_arg(id)); }

    // An entry already in Xero: pushed for real, so the fake holds its time entry.
    std::int64_t pushed_entry() {
        const std::int64_t id = w.add_entry();
        EXPECT_TRUE(w.app.call("push_entries", fmt::format(R"({{"localIds":[{}]}})", id)).ok);
        EXPECT_EQ(w.entry(id).sync_status, "synced");
        return id;
    }
    void expect_hidden_and_local(std::int64_t id) {
        const Entry e = w.entry(id);
        EXPECT_TRUE(e.deleted_at);
        EXPECT_EQ(e.xero_time_entry_id, std::nullopt);
        EXPECT_EQ(e.xero_project_id, std::nullopt);
        EXPECT_EQ(e.sync_status, "pending");
        EXPECT_EQ(e.push_attempts, 0);
        EXPECT_EQ(e.last_error, std::nullopt);
        EXPECT_EQ(e.next_push_at, std::nullopt);
    }
    void expect_visible_and_linked(std::int64_t id, const std::string& remote) {
        const Entry e = w.entry(id);
        EXPECT_EQ(e.deleted_at, std::nullopt);
        EXPECT_EQ(e.xero_time_entry_id, remote);
        EXPECT_EQ(e.sync_status, "synced");
    }

    test::SteppingClock clock;
    test::PushWorld w{clock};
};

TEST_F(DeleteEntryTest, ANeverPushedEntryIsHiddenWithoutAskingAnyone) {
    const std::int64_t id = w.add_entry(EntrySpec{.next_push_at = 5});
    EXPECT_EQ(remove(id), "null");
    const Entry e = w.entry(id);
    EXPECT_EQ(e.deleted_at, w.now());
    EXPECT_EQ(e.next_push_at, std::nullopt);
    clock.advance(1'000);
    EXPECT_EQ(remove(id), "null") << "twice: still null";
    EXPECT_EQ(w.entry(id).deleted_at, e.deleted_at) << "the first deletion time stays";
    EXPECT_TRUE(w.xero.requests().empty());
    EXPECT_EQ(remove_error(424'242), "That entry no longer exists.");
}

TEST_F(DeleteEntryTest, APushThatLandsWhileANeverPushedEntryIsDeletedIsDeletedInXeroToo) {
    w.connect_xero();
    const std::int64_t id = pushed_entry();
    const Entry pushed = w.entry(id);
    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    // Back to the moment before the push wrote down its success.
    ASSERT_TRUE(w.store().with([&](Db& db) {
        db.run("UPDATE entry SET sync_status = 'pending', xero_time_entry_id = NULL, xero_project_id = NULL"
               " WHERE local_id = ?1",
               id);
    }));
    // The push's own connection to the file writes the success while the delete has already read the
    // entry without a Xero id.
    auto other = open_store(w.app.dir.path() / "ticktally.sqlite");
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE((*other)->with([&](Db& db) {
        db.exec("BEGIN IMMEDIATE");
        db.run("UPDATE entry SET sync_status = 'synced', xero_time_entry_id = ?1, xero_project_id = project_id"
               " WHERE local_id = ?2",
               pushed.xero_time_entry_id, id);
    }));
    auto deleting = std::async(std::launch::async, [&] { return w.app.call("delete_entry", id_arg(id)); });
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the delete waits for the push's write";
    ASSERT_TRUE((*other)->with([](Db& db) { db.exec("COMMIT"); }));
    const Answer answer = deleting.get();

    EXPECT_TRUE(answer.ok) << answer.body;
    EXPECT_TRUE(w.xero.time_entries().empty()) << "the time the user deleted is not billed";
    expect_hidden_and_local(id);
}

TEST_F(DeleteEntryTest, APushedEntryIsDeletedInXeroFirstAndRestoredAsANewLocalEntry) {
    w.connect_xero();
    const std::int64_t id = pushed_entry();
    const std::string remote = *w.entry(id).xero_time_entry_id;
    EXPECT_EQ(remove(id), "null");
    EXPECT_TRUE(w.xero.time_entries().empty());
    const auto deletes = w.xero.requests_to("DELETE", w.time_path(remote));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].headers.at("xero-tenant-id"), test::kPushTenant);
    expect_hidden_and_local(id);
    EXPECT_EQ(push_busy_count.load(), 0u);

    clock.advance(5'000);
    EXPECT_EQ(w.app.ok("restore_entry", id_arg(id)), "true");
    const Entry restored = w.entry(id);
    EXPECT_EQ(restored.deleted_at, std::nullopt);
    EXPECT_EQ(restored.sync_status, "pending");
    EXPECT_EQ(restored.xero_time_entry_id, std::nullopt);
    EXPECT_EQ(restored.next_push_at, w.now() + 120'000) << "re-armed: it goes out again as a new time entry";
    EXPECT_EQ(w.app.ok("restore_entry", id_arg(id)), "false");
    EXPECT_EQ(w.app.ok("restore_entry", id_arg(424'242)), "false");

    EXPECT_TRUE(w.app.call("push_entries", fmt::format(R"({{"localIds":[{}]}})", id)).ok);
    ASSERT_EQ(w.xero.time_entries().size(), 1u);
    EXPECT_NE(w.xero.time_entries()[0].time_entry_id, remote);
}

TEST_F(DeleteEntryTest, WhatCountsAsAlreadyGoneIsTheStatusNotTheText) {
    w.connect_xero();
    const std::int64_t id = pushed_entry();
    const std::string remote = *w.entry(id).xero_time_entry_id;

    // A server error whose body happens to quote a 404: the time entry may still be there.
    w.xero.fail_next("DELETE", w.time_path(remote),
                     test::CannedAnswer{500, R"x({"Detail":"upstream said (404 Not Found)"})x", {}, "application/json"});
    const std::string error = remove_error(id);
    EXPECT_EQ(error, fmt::format(R"x(DELETE {} failed (500 Internal Server Error): {{"Detail":"upstream said (404 Not Found)"}})x",
                                 w.time_url(remote)));
    expect_visible_and_linked(id, remote);
    EXPECT_EQ(w.xero.time_entries().size(), 1u);

    // Removed in Xero by someone else: the real 404 completes the delete.
    w.xero.fail_next("DELETE", w.time_path(remote), test::CannedAnswer{404, "", {}, "application/json"});
    EXPECT_EQ(remove(id), "null");
    expect_hidden_and_local(id);
}

TEST_F(DeleteEntryTest, FailuresLeaveTheEntryVisibleAndLinked) {
    w.connect_xero();
    const std::int64_t id = pushed_entry();
    const std::string remote = *w.entry(id).xero_time_entry_id;

    ASSERT_TRUE(w.store().with([](Db& db) { db.exec("DELETE FROM connection"); }));
    EXPECT_EQ(remove_error(id), "Not connected to Xero.");
    expect_visible_and_linked(id, remote);
    EXPECT_TRUE(w.xero.requests_to("DELETE", w.time_path(remote)).empty());

    w.connect_xero();
    ASSERT_TRUE(w.store().with([&](Db& db) {
        db.run("UPDATE entry SET project_id = NULL, task_id = NULL, xero_project_id = NULL WHERE local_id = ?1", id);
    }));
    EXPECT_EQ(remove_error(id), "This entry's Xero project is unknown.");
    EXPECT_EQ(w.entry(id).deleted_at, std::nullopt);
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(DeleteEntryTest, WithoutAKnownXeroProjectTheEntrysProjectIsUsed) {
    w.connect_xero();
    const std::int64_t id = pushed_entry();
    const std::string remote = *w.entry(id).xero_time_entry_id;
    ASSERT_TRUE(w.store().with([&](Db& db) { db.run("UPDATE entry SET xero_project_id = NULL WHERE local_id = ?1", id); }));
    EXPECT_EQ(remove(id), "null");
    EXPECT_EQ(w.xero.requests_to("DELETE", w.time_path(remote)).size(), 1u);
    EXPECT_TRUE(w.xero.time_entries().empty());
}

TEST_F(DeleteEntryTest, OnATeamTheTeamServiceDeletesIt) {
    w.join_team();
    const std::int64_t id = pushed_entry();
    const std::string remote = *w.entry(id).xero_time_entry_id;
    const std::string path = team_time_entry_path(test::kPushProject, remote);

    w.team.fail_next("DELETE", path, test::CannedAnswer{502, "", {}, "application/json"});
    EXPECT_EQ(remove_error(id), "Ticktally's team service couldn't do that (502). Try again shortly.");
    expect_visible_and_linked(id, remote);

    EXPECT_EQ(remove(id), "null");
    EXPECT_TRUE(w.team.time_entries().empty());
    expect_hidden_and_local(id);
    EXPECT_TRUE(w.xero.requests().empty());

    // Already gone on the service: its 404 counts as deleted.
    const std::int64_t other = pushed_entry();
    w.team.fail_next("DELETE", team_time_entry_path(test::kPushProject, *w.entry(other).xero_time_entry_id),
                     test::CannedAnswer{404, R"({"error":{"code":"not_found","message":"That time entry does not exist."}})",
                                        {}, "application/json"});
    EXPECT_EQ(remove(other), "null");
    expect_hidden_and_local(other);
}

}  // namespace
}  // namespace tt
