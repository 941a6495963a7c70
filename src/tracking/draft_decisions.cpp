#include "tracking/draft_decisions.h"

#include <unordered_set>

#include <fmt/format.h>

#include "store/entries.h"
#include "store/local_days.h"
#include "store/push_schedule.h"
#include "tracking/drafts.h"
#include "util/log.h"
#include "util/trim.h"

namespace tt {

namespace {

std::unexpected<std::string> store_failure(const StoreError& e) { return std::unexpected(sql_error_text(e)); }

// Whole seconds a draft covers; none when it ends before it starts. Any two 64-bit instants are apart
// by less than 2^64 ms, so the difference is exact in unsigned arithmetic and its seconds fit.
std::int64_t draft_seconds(const Draft& d) {
    if (d.ended_at <= d.started_at) return 0;
    const std::uint64_t ms = static_cast<std::uint64_t>(d.ended_at) - static_cast<std::uint64_t>(d.started_at);
    return static_cast<std::int64_t>(ms / 1000);
}

// The ids in the given order, each once: a draft listed twice must not count its time twice.
std::vector<std::int64_t> distinct_ids(const std::vector<std::int64_t>& given) {
    std::vector<std::int64_t> out;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : given)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

// One new "auto" entry from a group of open drafts of the same project and task, or none when the
// group cannot be accepted (then nothing is written).
StoreResult<std::optional<std::int64_t>> insert_entry_from_drafts(Store& store, const std::vector<std::int64_t>& ids,
                                                                  const std::optional<std::string>& description,
                                                                  std::int64_t now) {
    return store.transaction([&](Db& db) -> std::optional<std::int64_t> {
        if (ids.empty()) return std::nullopt;
        std::vector<Draft> drafts;
        drafts.reserve(ids.size());
        for (std::int64_t id : ids) {
            auto stmt = db.prepare("SELECT " TT_DRAFT_COLUMNS " FROM draft WHERE id = ?1 AND state = 'open'");
            stmt.bind_all(id);
            if (!stmt.step()) return std::nullopt;
            drafts.push_back(map_draft_row(stmt));
        }
        sort_drafts_by_start(drafts);
        const Draft& first = drafts.front();
        for (const Draft& d : drafts)
            if (d.project_id != first.project_id || d.task_id != first.task_id) return std::nullopt;
        std::int64_t seconds = 0;
        for (const Draft& d : drafts)
            // Only stored values this absurd could overflow; such a group is not accepted.
            if (__builtin_add_overflow(seconds, draft_seconds(d), &seconds)) return std::nullopt;
        std::string text;
        if (description) text = std::string(trim_white_space(*description));
        if (text.empty()) text = join_distinct_descriptions(drafts);
        db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
               " sync_status, created_at, updated_at)"
               " VALUES ('auto', ?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?7)",
               first.project_id, first.task_id, text, local_date_string(first.started_at), first.started_at, seconds,
               now);
        const std::int64_t local_id = db.last_insert_rowid();
        for (const Draft& d : drafts)
            db.run("UPDATE draft SET state = 'accepted', entry_id = ?1, updated_at = ?2 WHERE id = ?3", local_id, now,
                   d.id);
        return local_id;
    });
}

}  // namespace

std::expected<std::optional<std::int64_t>, std::string> accept_drafts(Store& store, const Clock& clock,
                                                                      const std::vector<std::int64_t>& given,
                                                                      const std::optional<std::string>& description) {
    auto accepted = insert_entry_from_drafts(store, distinct_ids(given), description, clock.now_ms());
    if (!accepted) return store_failure(accepted.error());
    if (!*accepted) return std::optional<std::int64_t>();
    const std::int64_t local_id = **accepted;
    // The entry is saved: a failure to queue it only delays its push and never fails the accept.
    auto entry = load_entry(store, local_id);
    if (entry && *entry) {
        if (auto scheduled = schedule_auto_push(store, **entry, clock.now_ms()); !scheduled)
            append_log_line(fmt::format("queue: couldn't schedule the push of entry {}: {}", local_id, scheduled.error()));
    } else if (!entry) {
        append_log_line(fmt::format("queue: couldn't read entry {} back: {}", local_id, entry.error().message));
    }
    return std::optional<std::int64_t>(local_id);
}

std::expected<bool, std::string> dismiss_draft(Store& store, const Clock& clock, std::int64_t id) {
    const std::int64_t now = clock.now_ms();
    auto changed = store.with([&](Db& db) {
        return db.run("UPDATE draft SET state = 'dismissed', updated_at = ?1 WHERE id = ?2 AND state = 'open'", now,
                      id) > 0;
    });
    if (!changed) return store_failure(changed.error());
    return *changed;
}

std::expected<void, std::string> reopen_draft(Store& store, const Clock& clock, std::int64_t id) {
    auto before = query_draft_by_id(store, id);
    if (!before) return store_failure(before.error());
    if (!*before) return std::unexpected(std::string("That draft no longer exists."));
    const bool was_accepted = (*before)->state == "accepted";

    const std::int64_t now = clock.now_ms();
    auto reopened = store.transaction([&](Db& db) {
        std::string state;
        std::optional<std::int64_t> entry_id;
        {
            auto stmt = db.prepare("SELECT state, entry_id FROM draft WHERE id = ?1");
            stmt.bind_all(id);
            if (!stmt.step()) return;
            state = stmt.text(0);
            entry_id = stmt.opt_i64(1);
        }
        // An entry already in Xero (or already hidden) stays as it is, and so does the draft.
        if (state == "accepted" && entry_id) {
            const int hidden = db.run("UPDATE entry SET deleted_at = ?1, next_push_at = NULL"
                                      " WHERE local_id = ?2 AND xero_time_entry_id IS NULL AND deleted_at IS NULL",
                                      now, *entry_id);
            if (hidden == 0) return;
        }
        // Every draft accepted into the same entry goes back to open with it.
        db.run("UPDATE draft SET state = 'open', entry_id = NULL, updated_at = ?1"
               " WHERE id = ?2 OR (?3 IS NOT NULL AND entry_id = ?3)",
               now, id, entry_id);
    });
    if (!reopened) return store_failure(reopened.error());

    // The answer follows the draft as it is now, whoever changed it meanwhile.
    auto after = query_draft_by_id(store, id);
    if (!after) return store_failure(after.error());
    if (was_accepted && (!*after || !is_open_draft(**after)))
        return std::unexpected(std::string("That entry is already in Xero. Delete it from the timer screen instead."));
    return {};
}

}  // namespace tt
