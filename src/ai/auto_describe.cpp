#include "ai/auto_describe.h"

#include <string>

#include "store/entry_edits.h"
#include "store/tracking_settings.h"
#include "util/trim.h"

namespace tt {

StoreResult<bool> set_blank_entry_description(Store& store, std::int64_t local_id, std::string_view description,
                                              std::int64_t now_ms) {
    // The check and the write share one hold of the store lock: a description the user saves while
    // the AI is writing is never replaced.
    return store.with([&](Db& db) {
        auto read = db.prepare("SELECT description FROM entry WHERE local_id = ?1");
        read.bind(1, local_id);
        if (!read.step()) return false;
        const std::string current = read.text(0);
        if (!trim_white_space(current).empty()) return false;
        return db.run("UPDATE entry SET description = ?1, updated_at = ?2, " TT_SYNC_RESET_CLAUSE
                      " WHERE local_id = ?3 AND description = ?4 AND description != ?1",
                      description, now_ms, local_id, current) > 0;
    });
}

void auto_describe_task(Store& store, const Clock& clock, const AiAccess& ai, Shell* shell, std::int64_t local_id) {
    // Every failure here is silent: the entry keeps its empty description, and the user can still
    // ask for one from the entry editor.
    try {
        auto description = describe_entry_flow(store, ai, local_id);
        if (!description) return;
        auto changed = set_blank_entry_description(store, local_id, *description, clock.now_ms());
        if (!changed || !*changed) return;
        (void)rearm_entry_push(store, clock, local_id, true);
        if (shell) shell->emit("timer-changed", "null");
    } catch (...) {
    }
}

bool wants_auto_description(Store& store, const Entry& entry) {
    const TrackingSettings settings = load_tracking_settings(store);
    if (!settings.ai.on || !settings.ai.on_clock_off) return false;
    if (!trim_white_space(entry.description).empty()) return false;
    return entry.duration_seconds >= describe_threshold_seconds(store);
}

}  // namespace tt
