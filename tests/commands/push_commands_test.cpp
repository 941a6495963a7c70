// push_entries and retry_failed through the dispatcher, as the front end calls them.
#include <gtest/gtest.h>

#include "store/push_schedule.h"
#include "queue/push_world.h"
#include "support/stepping_clock.h"

namespace tt {
namespace {

using test::EntrySpec;

class PushCommandsTest : public ::testing::Test {
protected:
    std::string ids(std::initializer_list<std::int64_t> list) {
        return dump_json(Json{{"localIds", std::vector<std::int64_t>(list)}});
    }

    test::SteppingClock clock;
    test::PushWorld w{clock};
};

TEST_F(PushCommandsTest, PushEntriesAnswersWhatWasPushedAndWhatFailed) {
    w.connect_xero();
    const std::int64_t good = w.add_entry();
    const std::int64_t no_task = w.add_entry(EntrySpec{.task_id = std::nullopt});
    const std::int64_t synced = w.add_entry(EntrySpec{.sync_status = "synced", .xero_time_entry_id = "x"});
    EXPECT_EQ(w.app.ok("push_entries", ids({no_task, synced, 999, good})),
              fmt::format(R"({{"pushed":[{}],"failed":[{{"localId":{},"error":"Pick a Xero task first."}}]}})", good,
                          no_task));
    EXPECT_EQ(w.xero.time_entries().size(), 1u);
    EXPECT_EQ(w.app.ok("push_entries", ids({synced})), R"({"pushed":[],"failed":[]})");
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(PushCommandsTest, PushEntriesWithNothingToPushStillNeedsASession) {
    EXPECT_EQ(w.app.error("push_entries", ids({})), "Not connected to Xero.");
    w.connect_xero();
    EXPECT_EQ(w.app.ok("push_entries", ids({})), R"({"pushed":[],"failed":[]})");
    EXPECT_NE(w.app.error("push_entries", R"({"localIds":[1.5]})").find("localIds"), std::string::npos);
    EXPECT_NE(w.app.error("push_entries", "{}").find("localIds"), std::string::npos);
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(PushCommandsTest, RetryFailedPushesEveryFailedEntryAtOnceInsideItsBackOff) {
    // Nothing failed: the empty summary, without asking for a connection.
    EXPECT_EQ(w.app.ok("retry_failed"), R"({"pushed":[],"failed":[]})");

    w.connect_xero();
    const std::int64_t hour = 3'600'000;
    const std::int64_t later = w.add_entry(EntrySpec{.date = "2023-11-15", .sync_status = "failed",
                                                     .next_push_at = w.now() + hour, .push_attempts = 3});
    const std::int64_t first = w.add_entry(EntrySpec{.date = "2023-11-14", .sync_status = "failed",
                                                     .next_push_at = w.now() + hour, .push_attempts = 3});
    w.add_entry(EntrySpec{.sync_status = "failed", .deleted_at = 9});
    w.add_entry(EntrySpec{.sync_status = "pending", .next_push_at = 5});

    // The first fails again and counts on; the second goes through.
    w.xero.fail_next("POST", w.time_path(), test::CannedAnswer{500, "", {}, "application/json"});
    const std::string error = fmt::format("POST {} failed (500 Internal Server Error): ", w.time_url());
    EXPECT_EQ(w.app.ok("retry_failed"),
              dump_json(Json{{"pushed", {later}}, {"failed", Json::array({Json{{"localId", first}, {"error", error}}})}}))
        << "date order: the earlier day first";
    EXPECT_EQ(w.entry(first).push_attempts, 4);
    EXPECT_EQ(w.entry(first).next_push_at, w.now() + 240'000);
    EXPECT_EQ(w.xero.requests_to("POST", w.time_path()).size(), 2u) << "the hidden and the pending entry stay";
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(PushCommandsTest, FailuresOfTheWholeCommandAreItsAnswer) {
    w.add_entry(EntrySpec{.sync_status = "failed"});
    EXPECT_EQ(w.app.error("retry_failed"), "Not connected to Xero.");
    w.connect_xero(test::kPushUser, false);
    EXPECT_EQ(w.app.error("retry_failed"), "Not signed in to Xero. Connect again from Settings.");
    ASSERT_TRUE(w.store().with([](Db& db) { db.exec("DROP TABLE setting"); }));
    EXPECT_NE(w.app.error("push_entries", ids({1})).find("setting"), std::string::npos)
        << "the settings are read before the session";
    EXPECT_EQ(push_busy_count.load(), 0u);
}

}  // namespace
}  // namespace tt
