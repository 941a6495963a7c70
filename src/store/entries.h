#pragma once
// Time entries: the record, the rows it is read from, its one JSON form, and the shared reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace tt {

struct Entry {
    std::int64_t local_id = 0;
    std::string source;
    std::optional<std::string> project_id;
    std::optional<std::string> task_id;
    std::string description;
    std::string date;
    std::optional<std::int64_t> started_at;
    std::int64_t duration_seconds = 0;
    std::string sync_status;
    std::optional<std::string> last_error;
    std::int64_t push_attempts = 0;
    std::optional<std::int64_t> next_push_at;
    std::optional<std::string> xero_time_entry_id;
    std::optional<std::string> xero_project_id;
    std::optional<std::int64_t> original_started_at;
    std::optional<std::int64_t> original_duration_seconds;
    std::optional<std::int64_t> deleted_at;

    bool operator==(const Entry&) const = default;
};

// The column list of every whole-entry SELECT, in the record's order.
#define TT_ENTRY_COLUMNS                                                                                    \
    "local_id, source, project_id, task_id, description, date, started_at, duration_seconds, sync_status, " \
    "last_error, push_attempts, next_push_at, xero_time_entry_id, xero_project_id, original_started_at, "   \
    "original_duration_seconds, deleted_at"
inline constexpr std::string_view ENTRY_COLUMNS = TT_ENTRY_COLUMNS;

// The SET fragment of every edit: a pushed entry goes back to the queue, other states stay.
#define TT_SYNC_RESET_CLAUSE "sync_status = CASE WHEN sync_status = 'synced' THEN 'pending' ELSE sync_status END"
inline constexpr std::string_view SYNC_RESET_CLAUSE = TT_SYNC_RESET_CLAUSE;

// Reads columns 0..16 of a whole-entry row (throws SqlError inside a store call).
Entry map_entry_row(const Stmt& row);
// Steps a bound whole-entry query to its end.
std::vector<Entry> collect_entries(Stmt& query);

StoreResult<std::optional<Entry>> load_entry(Store& store, std::int64_t local_id);
// Visible entries of `day` and later, newest first.
StoreResult<std::vector<Entry>> query_entries_since(Store& store, std::string_view day);
// Visible entries that are pending or failed, newest first.
StoreResult<std::vector<Entry>> query_unsynced_entries(Store& store);
// Hides the entry (and takes it off the push queue); true when a row changed.
StoreResult<bool> soft_delete_entry(Store& store, std::int64_t local_id, std::int64_t now_ms);

// Inserts a pending manual entry inside the caller's transaction and reads it back. The caller
// schedules its push after the commit.
Entry insert_manual_entry(const Db& tx, std::string_view description, std::int64_t created_at,
                          std::int64_t started_at, std::int64_t duration_seconds,
                          const std::optional<std::string>& project_id, const std::optional<std::string>& task_id);

// The one JSON form of an entry: 17 members, absent values as null.
Json entry_json(const Entry& entry);
void serialize_entry(const Entry& entry, std::string& out);
// Appends `,"key":[...]` (no comma for the first member) to an object being written.
void serialize_entry_list(std::string& out, bool first_member, std::string_view key, const std::vector<Entry>& entries);

}  // namespace tt
