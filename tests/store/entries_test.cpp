#include <gtest/gtest.h>

#include "store/entries.h"
#include "support/test_app.h"
#include "support/zone_guard.h"

namespace tt {
namespace {

struct EntriesTest : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;

    // Inserts a raw row; answers its id.
    std::int64_t add(const std::string& date, std::optional<std::int64_t> started_at, std::string status = "pending",
                     std::optional<std::int64_t> deleted_at = std::nullopt) {
        return *store.with([&](Db& db) {
            db.run("INSERT INTO entry (source, description, date, started_at, duration_seconds, sync_status,"
                   " created_at, updated_at, deleted_at) VALUES ('manual', 'x', ?1, ?2, 60, ?3, 1, 1, ?4)",
                   date, started_at, status, deleted_at);
            return db.last_insert_rowid();
        });
    }
    std::vector<std::int64_t> ids(const std::vector<Entry>& entries) {
        std::vector<std::int64_t> out;
        for (const auto& e : entries) out.push_back(e.local_id);
        return out;
    }
};

TEST_F(EntriesTest, ListsSinceADayNewestFirstWithoutHiddenOnes) {
    const auto before = add("2026-12-13", 1000);
    const auto nine = add("2026-12-14", 9 * 3600);
    const auto ten = add("2026-12-14", 10 * 3600);
    const auto ten_again = add("2026-12-14", 10 * 3600);
    const auto no_start = add("2026-12-14", std::nullopt);
    const auto later = add("2026-12-20", 5);
    add("2026-12-15", 5, "pending", 99);
    auto list = query_entries_since(store, "2026-12-14");
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::int64_t>{later, ten_again, ten, nine, no_start}));
    (void)before;
}

TEST_F(EntriesTest, UnsyncedAreVisiblePendingAndFailedOnly) {
    const auto pending = add("2026-12-14", 1, "pending");
    const auto failed = add("2026-12-15", 1, "failed");
    add("2026-12-16", 1, "draft");
    add("2026-12-16", 1, "synced");
    add("2026-12-16", 1, "pending", 5);
    auto list = query_unsynced_entries(store);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::int64_t>{failed, pending}));
}

TEST_F(EntriesTest, LoadGivesHiddenEntriesAndNoneForUnknownIds) {
    const auto id = add("2026-12-14", 1);
    ASSERT_TRUE(*soft_delete_entry(store, id, 500));
    EXPECT_FALSE(*soft_delete_entry(store, id, 900)) << "a hidden entry keeps its first deleted_at";
    auto loaded = load_entry(store, id);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->deleted_at, 500);
    EXPECT_EQ(*load_entry(store, 12345), std::nullopt);
}

TEST_F(EntriesTest, ARowThatBreaksTheRecordFailsTheWholeRead) {
    // The schema forbids NULL descriptions, so smuggle in a value of the wrong storage type instead.
    add("2026-12-14", 1);
    ASSERT_TRUE(store.with([](Db& db) { db.run("UPDATE entry SET started_at = 'noon'"); }));
    auto list = query_entries_since(store, "2026-01-01");
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().message.find("Invalid column type"), std::string::npos) << list.error().message;
}

TEST_F(EntriesTest, ManualInsertWritesAPendingRowAndItsJsonHasEveryMember) {
    test::ZoneGuard zone("UTC");
    auto entry = store.transaction([&](Db& db) {
        return insert_manual_entry(db, "Say \"hi\"\nthen go", 111, 1'765'000'000'000, 90, std::string("p1"),
                                   std::nullopt);
    });
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->sync_status, "pending");
    EXPECT_EQ(entry->date, "2025-12-06");
    std::string json;
    serialize_entry(*entry, json);
    EXPECT_EQ(json, "{\"localId\":" + std::to_string(entry->local_id) +
                        ",\"source\":\"manual\",\"projectId\":\"p1\",\"taskId\":null,"
                        "\"description\":\"Say \\\"hi\\\"\\nthen go\",\"date\":\"2025-12-06\","
                        "\"startedAt\":1765000000000,\"durationSeconds\":90,\"syncStatus\":\"pending\","
                        "\"lastError\":null,\"pushAttempts\":0,\"nextPushAt\":null,\"xeroTimeEntryId\":null,"
                        "\"xeroProjectId\":null,\"originalStartedAt\":null,\"originalDurationSeconds\":null,"
                        "\"deletedAt\":null}");
    std::string list = "{";
    serialize_entry_list(list, true, "entries", {});
    serialize_entry_list(list, false, "unsynced", {*entry});
    list += "}";
    EXPECT_EQ(list.substr(0, 27), "{\"entries\":[],\"unsynced\":[{");
}

}  // namespace
}  // namespace tt
