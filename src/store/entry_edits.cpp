#include "store/entry_edits.h"

#include <fmt/format.h>

#include "store/push_schedule.h"
#include "util/log.h"
#include "store/local_days.h"
#include "util/trim.h"

namespace tt {

namespace {

constexpr std::int64_t kMinEntrySeconds = 60;
constexpr std::int64_t kMaxEntrySeconds = 86'400;
// An entry may end a little after now, so a clock running a few seconds behind the UI is no refusal.
constexpr std::int64_t kFutureAllowanceMs = 60'000;

constexpr std::string_view kEntryGoneText = "That entry no longer exists.";
constexpr std::string_view kOtherProjectText =
    "Xero can't move a time entry to another project. Pick a task in the same project, or change it in Xero.";

std::unexpected<std::string> failure(const StoreError& e) {
    return std::unexpected(sql_error_text(e));
}

}  // namespace

std::optional<std::string> validate_entry_timing(std::int64_t started_at, std::int64_t duration_seconds,
                                                  std::int64_t now_ms) {
    if (duration_seconds < kMinEntrySeconds) return std::string("Entries need to be at least a minute long.");
    // Compared in seconds, so a huge duration cannot overflow the multiplication.
    if (duration_seconds > kMaxEntrySeconds)
        return std::string("One entry can't be longer than 24 hours. Split it into days.");
    // The end may lie a minute after now: start + duration <= now + allowance, rearranged so that only
    // the small difference of allowance and duration (at most a day) is added to a 64-bit instant.
    const std::int64_t slack_ms = kFutureAllowanceMs - duration_seconds * 1000;
    std::int64_t latest_start = 0;
    if (__builtin_add_overflow(now_ms, slack_ms, &latest_start) || started_at > latest_start)
        return std::string("That ends in the future. Clock on instead.");
    return std::nullopt;
}

StoreResult<bool> set_entry_description(Store& store, std::int64_t local_id, std::string_view description,
                                        std::int64_t now_ms) {
    return store.with([&](Db& db) {
        return db.run("UPDATE entry SET description = ?1, updated_at = ?2, " TT_SYNC_RESET_CLAUSE
                      " WHERE local_id = ?3 AND description != ?1",
                      description, now_ms, local_id) > 0;
    });
}

std::expected<bool, std::string> rearm_entry_push(Store& store, const Clock& clock, std::int64_t local_id,
                                                  bool changed) {
    if (!changed) return false;
    auto entry = load_entry(store, local_id);
    if (!entry) return failure(entry.error());
    if (!*entry) return true;
    auto scheduled = schedule_auto_push(store, **entry, clock.now_ms());
    if (!scheduled) return std::unexpected(scheduled.error());
    return true;
}

std::expected<Entry, std::string> insert_manual_entry_and_read(Store& store, std::string_view description,
                                                               const std::optional<std::string>& project_id,
                                                               const std::optional<std::string>& task_id,
                                                               std::int64_t started_at,
                                                               std::int64_t duration_seconds, std::int64_t now_ms) {
    if (auto refusal = validate_entry_timing(started_at, duration_seconds, now_ms)) return std::unexpected(*refusal);
    // A project without its task (or the reverse) cannot be pushed; keep neither.
    const bool both = project_id && task_id;
    const std::optional<std::string> project = both ? project_id : std::nullopt;
    const std::optional<std::string> task = both ? task_id : std::nullopt;
    const std::string_view trimmed = trim_white_space(description);
    // One hold of the lock across insert and read-back, so the last inserted row id is ours.
    auto entry = store.with([&](Db& db) {
        return insert_manual_entry(db, trimmed, now_ms, started_at, duration_seconds, project, task);
    });
    if (!entry) return failure(entry.error());
    if (auto scheduled = schedule_auto_push(store, *entry, now_ms); !scheduled)
        append_log_line(fmt::format("queue: couldn't schedule the push of entry {}: {}", entry->local_id,
                                    scheduled.error()));
    return std::move(*entry);
}

std::expected<std::string, std::string> respond_with_entry(const std::expected<Entry, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    std::string out;
    serialize_entry(*result, out);
    return out;
}

std::expected<bool, std::string> retime_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                              std::int64_t started_at, std::int64_t duration_seconds) {
    const std::int64_t now = clock.now_ms();
    if (auto refusal = validate_entry_timing(started_at, duration_seconds, now)) return std::unexpected(*refusal);
    // The right-hand sides see the row as it was, so only the first real retime keeps the tracked timing.
    auto changed = store.with([&](Db& db) {
        return db.run("UPDATE entry SET original_started_at = COALESCE(original_started_at, started_at),"
                      " original_duration_seconds = COALESCE(original_duration_seconds, duration_seconds),"
                      " started_at = ?1, duration_seconds = ?2, date = ?3, updated_at = ?4, " TT_SYNC_RESET_CLAUSE
                      " WHERE local_id = ?5 AND (started_at IS NOT ?1 OR duration_seconds != ?2)",
                      started_at, duration_seconds, local_date_string(started_at), now, local_id) > 0;
    });
    if (!changed) return failure(changed.error());
    return rearm_entry_push(store, clock, local_id, *changed);
}

std::expected<bool, std::string> revert_entry_timing(Store& store, const Clock& clock, std::int64_t local_id) {
    const std::int64_t now = clock.now_ms();
    auto entry = load_entry(store, local_id);
    if (!entry) return failure(entry.error());
    bool changed = false;
    if (*entry && (*entry)->original_started_at && (*entry)->original_duration_seconds) {
        const std::int64_t start = *(*entry)->original_started_at;
        const std::int64_t duration = *(*entry)->original_duration_seconds;
        auto written = store.with([&](Db& db) {
            db.run("UPDATE entry SET started_at = ?1, duration_seconds = ?2, date = ?3, original_started_at = NULL,"
                   " original_duration_seconds = NULL, updated_at = ?4, " TT_SYNC_RESET_CLAUSE " WHERE local_id = ?5",
                   start, duration, local_date_string(start), now, local_id);
        });
        if (!written) return failure(written.error());
        changed = true;
    }
    return rearm_entry_push(store, clock, local_id, changed);
}

std::expected<bool, std::string> describe_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                                std::string_view description) {
    const std::int64_t now = clock.now_ms();
    auto changed = set_entry_description(store, local_id, trim_white_space(description), now);
    if (!changed) return failure(changed.error());
    return rearm_entry_push(store, clock, local_id, *changed);
}

std::expected<bool, std::string> assign_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                              const std::string& project_id, const std::string& task_id) {
    const std::int64_t now = clock.now_ms();
    auto entry = load_entry(store, local_id);
    if (!entry) return failure(entry.error());
    if (!*entry) return std::unexpected(std::string(kEntryGoneText));
    // A Xero time entry belongs to its project for good.
    if ((*entry)->xero_project_id && *(*entry)->xero_project_id != project_id)
        return std::unexpected(std::string(kOtherProjectText));
    // The project guard is repeated: a push may have filed the entry between the read and this write.
    auto changed = store.with([&](Db& db) {
        return db.run("UPDATE entry SET project_id = ?1, task_id = ?2, updated_at = ?3, " TT_SYNC_RESET_CLAUSE
                      " WHERE local_id = ?4 AND (xero_time_entry_id IS NULL OR xero_project_id = ?1)"
                      " AND (project_id IS NOT ?1 OR task_id IS NOT ?2)",
                      project_id, task_id, now, local_id) > 0;
    });
    if (!changed) return failure(changed.error());
    return rearm_entry_push(store, clock, local_id, *changed);
}

}  // namespace tt
