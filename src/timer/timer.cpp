#include "timer/timer.h"

#include <algorithm>
#include <limits>

#include "store/push_schedule.h"
#include "util/trim.h"

namespace tt {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kMaxBackdateMinutes = kMaxBackdateMs / kMinuteMs;

// a - b for b >= 0, held at the smallest instant instead of wrapping.
std::int64_t minus_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::min();
    return out;
}

// Whole seconds from `start` to `stop`, 0 when the stop is not after the start. Any two stored instants
// fit: their distance is taken as unsigned, where it cannot overflow.
std::int64_t elapsed_seconds(std::int64_t start, std::int64_t stop) {
    if (stop <= start) return 0;
    const auto distance = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
    return static_cast<std::int64_t>(distance / 1000);
}

}  // namespace

std::int64_t clamp_timer_start(std::int64_t requested_start, std::int64_t now) {
    const std::int64_t lower = minus_saturating(now, kMaxBackdateMs);
    if (requested_start < lower) return lower;
    return std::min(requested_start, now);
}

std::expected<Timer, std::string> insert_timer(Store& store, std::string_view description,
                                               const std::optional<ProjectTask>& project_task,
                                               std::int64_t requested_start, std::int64_t now) {
    const std::int64_t start = clamp_timer_start(requested_start, now);

    auto running = load_timer(store);
    if (!running) return std::unexpected(sql_error_text(running.error()));

    // A running timer ends where the new one begins, but never before its own start.
    const std::int64_t stop = *running ? std::max((*running)->started_at, start) : now;
    if (auto stopped = stop_timer_into_entry(store, stop); !stopped) return std::unexpected(stopped.error());

    Timer timer;
    timer.description = std::string(trim_white_space(description));
    if (project_task) {
        timer.project_id = project_task->project_id;
        timer.task_id = project_task->task_id;
    }
    timer.started_at = start;
    auto inserted = store.transaction([&](Db& db) {
        // The next serial: never one an earlier timer had.
        db.run("INSERT INTO setting (key, value) VALUES ('timer_serial', '1')"
               " ON CONFLICT (key) DO UPDATE SET value = CAST(value AS INTEGER) + 1");
        auto serial = db.prepare("SELECT CAST(value AS INTEGER) FROM setting WHERE key = 'timer_serial'");
        serial.step();
        timer.serial = serial.i64(0);
        db.run("INSERT INTO timer (id, description, project_id, task_id, started_at, serial)"
               " VALUES (1, ?1, ?2, ?3, ?4, ?5)",
               timer.description, timer.project_id, timer.task_id, timer.started_at, timer.serial);
    });
    if (!inserted) return std::unexpected(sql_error_text(inserted.error()));
    return timer;
}

namespace {

// Inside a transaction: the timer row becomes an entry and goes.
Entry finish_timer_row(Db& db, const Timer& timer, std::int64_t stop) {
    // The entry keeps the whole span, an unresolved away period included, on the day it started.
    Entry entry = insert_manual_entry(db, timer.description, stop, timer.started_at,
                                      elapsed_seconds(timer.started_at, stop), timer.project_id, timer.task_id);
    db.run("DELETE FROM timer WHERE id = 1");
    return entry;
}

std::expected<std::optional<Entry>, std::string> schedule_stopped(Store& store,
                                                                  StoreResult<std::optional<Entry>> entry,
                                                                  std::int64_t stop) {
    if (!entry) return std::unexpected(sql_error_text(entry.error()));
    // The entry is saved either way; a failed scheduling leaves it pending for a manual push.
    if (*entry) (void)schedule_auto_push(store, **entry, stop);
    return *entry;
}

}  // namespace

StoreResult<std::optional<Entry>> finish_timer_entry(Store& store, std::int64_t stop) {
    return store.transaction([&](Db& db) -> std::optional<Entry> {
        auto timer = read_timer_row(db);
        if (!timer) return std::nullopt;
        return finish_timer_row(db, *timer, stop);
    });
}

std::expected<std::optional<Entry>, std::string> stop_timer_into_entry(Store& store, std::int64_t stop) {
    return schedule_stopped(store, finish_timer_entry(store, stop), stop);
}

std::expected<std::optional<Entry>, std::string> stop_shown_timer(Store& store, std::int64_t stop,
                                                                  const ShownTimer& shown) {
    // Read and stopped in one transaction, so a timer started in between is never the one stopped.
    bool other_runs = false;
    auto entry = store.transaction([&](Db& db) -> std::optional<Entry> {
        auto timer = read_timer_row(db);
        if (!timer) return std::nullopt;
        const bool same = shown.serial ? timer->serial == *shown.serial
                                       : !shown.started_at || timer->started_at == *shown.started_at;
        if (!same) {
            other_runs = true;
            return std::nullopt;
        }
        return finish_timer_row(db, *timer, stop);
    });
    if (other_runs) return std::unexpected(std::string(kOtherTimerRuns));
    return schedule_stopped(store, std::move(entry), stop);
}

StoreResult<bool> update_timer(Store& store, std::string_view description,
                               const std::optional<std::string>& project_id, const std::optional<std::string>& task_id) {
    const std::string trimmed(trim_white_space(description));
    return store.with([&](Db& db) {
        return db.run("UPDATE timer SET description = ?1, project_id = ?2, task_id = ?3 WHERE id = 1", trimmed,
                      project_id, task_id) > 0;
    });
}

StoreResult<std::vector<RecentItem>> query_recents(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare(
            "SELECT e.description, e.project_id, e.task_id, p.name, t.name,"
            " MAX(COALESCE(e.started_at, e.created_at)) AS last_used"
            " FROM entry e"
            " JOIN task t ON t.task_id = e.task_id AND t.project_id = e.project_id"
            " JOIN project p ON p.project_id = e.project_id"
            " WHERE e.deleted_at IS NULL AND (t.status IS NULL OR t.status = 'ACTIVE')"
            " GROUP BY e.description, e.project_id, e.task_id"
            " ORDER BY last_used DESC LIMIT ?1");
        stmt.bind_all(5);
        std::vector<RecentItem> items;
        while (stmt.step())
            items.push_back(RecentItem{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)});
        return items;
    });
}

Json recents_json(const std::vector<RecentItem>& items) {
    Json list = Json::array();
    for (const auto& item : items) {
        Json j = Json::object();
        j["description"] = item.description;
        j["projectId"] = item.project_id;
        j["taskId"] = item.task_id;
        j["projectName"] = item.project_name;
        j["taskName"] = item.task_name;
        list.push_back(std::move(j));
    }
    return list;
}

StoreResult<std::string> timer_state_json(Store& store, const std::string& since) {
    auto timer = load_timer(store);
    if (!timer) return std::unexpected(timer.error());
    auto idle = query_idle_span(store);
    if (!idle) return std::unexpected(idle.error());
    auto entries = query_entries_since(store, since);
    if (!entries) return std::unexpected(entries.error());
    auto unsynced = query_unsynced_entries(store);
    if (!unsynced) return std::unexpected(unsynced.error());

    std::string out;
    out.reserve(128 + (entries->size() + unsynced->size()) * 480);
    out += "{\"timer\":";
    out += *timer ? serialize_timer(**timer) : "null";
    out += ",\"idle\":";
    out += *idle ? dump_json(idle_span_json(**idle)) : "null";
    serialize_entry_list(out, false, "entries", *entries);
    serialize_entry_list(out, false, "unsynced", *unsynced);
    out += '}';
    return out;
}

StoreResult<std::optional<std::int64_t>> discard_timer(Store& store, std::int64_t now) {
    auto entry = finish_timer_entry(store, now);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::optional<std::int64_t>();
    auto hidden = soft_delete_entry(store, (*entry)->local_id, now);
    if (!hidden) return std::unexpected(hidden.error());
    return std::optional<std::int64_t>((*entry)->local_id);
}

std::expected<Timer, std::string> start_timer_body(Store& store, const Clock& clock, Shell* shell,
                                                   std::string_view description,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& task_id,
                                                   std::optional<std::int64_t> minutes_ago) {
    const std::int64_t now = clock.now_ms();
    std::int64_t requested = now;
    // Anything beyond 12 hours lands on the same clamped start, so the product never overflows.
    if (minutes_ago && *minutes_ago > 0)
        requested = minus_saturating(now, std::min(*minutes_ago, kMaxBackdateMinutes) * kMinuteMs);
    std::optional<ProjectTask> project_task;
    if (project_id && task_id) project_task = ProjectTask{*project_id, *task_id};

    auto timer = insert_timer(store, description, project_task, requested, now);
    refresh_tray(shell);
    return timer;
}

}  // namespace tt
