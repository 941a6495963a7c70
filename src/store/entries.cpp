#include "store/entries.h"

#include <atomic>

#include "store/local_days.h"

namespace tt {

namespace {

// Column readers that write into the entry's own members; a value of the wrong type goes through the
// statement's checked readers, which throw their usual error.
void read_text(const Stmt& row, int col, std::string& out) {
    sqlite3_stmt* stmt = row.raw();
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) {
        out = row.text(col);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    out.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

void read_text(const Stmt& row, int col, std::optional<std::string>& out) {
    const int type = sqlite3_column_type(row.raw(), col);
    if (type == SQLITE_NULL) out.reset();
    else read_text(row, col, out.emplace());
}

void read_int(const Stmt& row, int col, std::int64_t& out) {
    sqlite3_stmt* stmt = row.raw();
    out = sqlite3_column_type(stmt, col) == SQLITE_INTEGER ? sqlite3_column_int64(stmt, col) : row.i64(col);
}

void read_int(const Stmt& row, int col, std::optional<std::int64_t>& out) {
    sqlite3_stmt* stmt = row.raw();
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL: out.reset(); break;
        case SQLITE_INTEGER: out = sqlite3_column_int64(stmt, col); break;
        default: out = row.opt_i64(col);
    }
}

// Fills `e` from the row in place: the list readers build their entries where they will stay.
void read_entry_row(const Stmt& row, Entry& e) {
    if (sqlite3_column_count(row.raw()) < 17) (void)row.i64(16);  // the readers' out-of-range error
    read_int(row, 0, e.local_id);
    read_text(row, 1, e.source);
    read_text(row, 2, e.project_id);
    read_text(row, 3, e.task_id);
    read_text(row, 4, e.description);
    read_text(row, 5, e.date);
    read_int(row, 6, e.started_at);
    read_int(row, 7, e.duration_seconds);
    read_text(row, 8, e.sync_status);
    read_text(row, 9, e.last_error);
    read_int(row, 10, e.push_attempts);
    read_int(row, 11, e.next_push_at);
    read_text(row, 12, e.xero_time_entry_id);
    read_text(row, 13, e.xero_project_id);
    read_int(row, 14, e.original_started_at);
    read_int(row, 15, e.original_duration_seconds);
    read_int(row, 16, e.deleted_at);
}

}  // namespace

Entry map_entry_row(const Stmt& row) {
    Entry e;
    read_entry_row(row, e);
    return e;
}

std::vector<Entry> collect_entries(Stmt& query) {
    // The list is about as long as the last one read (a week's entries, say): room for that at once,
    // so a long list is neither moved while it grows nor allocated twice.
    static std::atomic<std::size_t> last_size{64};
    std::vector<Entry> out;
    out.reserve(last_size.load(std::memory_order_relaxed) + 16);
    while (query.step()) read_entry_row(query, out.emplace_back());
    last_size.store(out.size(), std::memory_order_relaxed);
    return out;
}

StoreResult<std::optional<Entry>> load_entry(Store& store, std::int64_t local_id) {
    return store.with([&](Db& db) -> std::optional<Entry> {
        auto stmt = db.prepare("SELECT " TT_ENTRY_COLUMNS " FROM entry WHERE local_id = ?1");
        stmt.bind_all(local_id);
        if (!stmt.step()) return std::nullopt;
        return map_entry_row(stmt);
    });
}

StoreResult<std::vector<Entry>> query_entries_since(Store& store, std::string_view day) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT " TT_ENTRY_COLUMNS
                               " FROM entry WHERE date >= ?1 AND deleted_at IS NULL"
                               " ORDER BY date DESC, started_at DESC, local_id DESC");
        stmt.bind_all(day);
        return collect_entries(stmt);
    });
}

StoreResult<std::vector<Entry>> query_unsynced_entries(Store& store) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT " TT_ENTRY_COLUMNS
                               " FROM entry WHERE sync_status IN ('pending', 'failed') AND deleted_at IS NULL"
                               " ORDER BY date DESC, started_at DESC, local_id DESC");
        return collect_entries(stmt);
    });
}

StoreResult<bool> soft_delete_entry(Store& store, std::int64_t local_id, std::int64_t now_ms) {
    return store.with([&](Db& db) {
        return db.run("UPDATE entry SET deleted_at = ?1, next_push_at = NULL, updated_at = ?1"
                      " WHERE local_id = ?2 AND deleted_at IS NULL",
                      now_ms, local_id) > 0;
    });
}

Entry insert_manual_entry(const Db& tx, std::string_view description, std::int64_t created_at,
                          std::int64_t started_at, std::int64_t duration_seconds,
                          const std::optional<std::string>& project_id, const std::optional<std::string>& task_id) {
    tx.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
           " sync_status, created_at, updated_at)"
           " VALUES ('manual', ?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?7)",
           project_id, task_id, description, local_date_string(started_at), started_at, duration_seconds, created_at);
    auto stmt = tx.prepare("SELECT " TT_ENTRY_COLUMNS " FROM entry WHERE local_id = ?1");
    stmt.bind_all(tx.last_insert_rowid());
    if (!stmt.step()) throw SqlError{SQLITE_ERROR, "the new entry could not be read back"};
    return map_entry_row(stmt);
}

namespace {

void append_member(std::string& out, std::string_view key_with_quotes_and_colon, std::int64_t v) {
    out += key_with_quotes_and_colon;
    out += std::to_string(v);
}
void append_member(std::string& out, std::string_view key, const std::optional<std::int64_t>& v) {
    if (v) return append_member(out, key, *v);
    out += key;
    out += "null";
}
void append_member(std::string& out, std::string_view key, std::string_view v) {
    out += key;
    append_json_string(out, v);
}
void append_member(std::string& out, std::string_view key, const std::optional<std::string>& v) {
    if (v) return append_member(out, key, std::string_view(*v));
    out += key;
    out += "null";
}

}  // namespace

// Written directly rather than through a Json value: the popover reloads every entry of the week
// on each change, so this runs hundreds of times per reload.
void serialize_entry(const Entry& e, std::string& out) {
    append_member(out, "{\"localId\":", e.local_id);
    append_member(out, ",\"source\":", std::string_view(e.source));
    append_member(out, ",\"projectId\":", e.project_id);
    append_member(out, ",\"taskId\":", e.task_id);
    append_member(out, ",\"description\":", std::string_view(e.description));
    append_member(out, ",\"date\":", std::string_view(e.date));
    append_member(out, ",\"startedAt\":", e.started_at);
    append_member(out, ",\"durationSeconds\":", e.duration_seconds);
    append_member(out, ",\"syncStatus\":", std::string_view(e.sync_status));
    append_member(out, ",\"lastError\":", e.last_error);
    append_member(out, ",\"pushAttempts\":", e.push_attempts);
    append_member(out, ",\"nextPushAt\":", e.next_push_at);
    append_member(out, ",\"xeroTimeEntryId\":", e.xero_time_entry_id);
    append_member(out, ",\"xeroProjectId\":", e.xero_project_id);
    append_member(out, ",\"originalStartedAt\":", e.original_started_at);
    append_member(out, ",\"originalDurationSeconds\":", e.original_duration_seconds);
    append_member(out, ",\"deletedAt\":", e.deleted_at);
    out += '}';
}

Json entry_json(const Entry& entry) {
    std::string text;
    serialize_entry(entry, text);
    return Json::parse(text);
}

void serialize_entry_list(std::string& out, bool first_member, std::string_view key, const std::vector<Entry>& entries) {
    if (!first_member) out += ',';
    append_json_string(out, key);
    out += ":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        serialize_entry(entries[i], out);
    }
    out += ']';
}

}  // namespace tt
