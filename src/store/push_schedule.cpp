#include "store/push_schedule.h"

#include "store/settings.h"

namespace tt {

std::atomic<std::uint32_t> push_busy_count{0};

std::int64_t short_entry_threshold(const std::optional<std::int64_t>& rounding_minutes) {
    if (rounding_minutes && *rounding_minutes > 0) {
        // Settings only store 6, 15 or 30, but a hand-edited value must not overflow.
        if (*rounding_minutes > INT64_MAX / 120) return INT64_MAX;
        return (*rounding_minutes * 2 / 3) * 60;
    }
    return 60;
}

std::expected<bool, std::string> schedule_auto_push(Store& store, const Entry& entry, std::int64_t at) {
    auto settings = load_settings(store);
    if (!settings) return std::unexpected(settings.error().message);
    if (!settings->auto_push) return false;
    if (entry.sync_status == "synced") return false;
    if (entry.duration_seconds < short_entry_threshold(settings->rounding_minutes)) return false;
    const std::int64_t due = at > INT64_MAX - kAutoPushDelayMs ? INT64_MAX : at + kAutoPushDelayMs;
    auto changed = store.with([&](Db& db) {
        return db.run("UPDATE entry SET next_push_at = ?1"
                      " WHERE local_id = ?2 AND sync_status != 'synced' AND deleted_at IS NULL"
                      " AND project_id IS NOT NULL AND task_id IS NOT NULL",
                      due, entry.local_id) > 0;
    });
    if (!changed) return std::unexpected(changed.error().message);
    if (*changed) kick_push_queue();
    return *changed;
}

PushQueueWakeup& push_queue_wakeup() {
    static PushQueueWakeup w;
    return w;
}

void kick_push_queue() {
    auto& w = push_queue_wakeup();
    {
        std::lock_guard lock(w.mutex);
        w.kicked = true;
    }
    w.wakeup.notify_one();
}

std::mutex& push_lock() {
    static std::mutex m;
    return m;
}

}  // namespace tt
