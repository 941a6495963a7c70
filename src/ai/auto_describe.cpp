#include "ai/auto_describe.h"

#include <string>

#include "commands/ai_commands.h"
#include "commands/dispatcher.h"
#include "store/tracking_settings.h"
#include "store/entry_edits.h"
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

void auto_describe_task(AppContext& context, std::int64_t local_id) {
    // Every failure here is silent: the entry keeps its empty description, and the user can still
    // ask for one from the entry editor.
    try {
        auto description = describe_entry_flow(context, local_id);
        if (!description) return;
        auto changed = set_blank_entry_description(*context.store, local_id, *description, context.clock->now_ms());
        if (!changed || !*changed) return;
        (void)rearm_entry_push(*context.store, *context.clock, local_id, true);
        if (context.shell) context.shell->emit("timer-changed", "null");
    } catch (...) {
    }
}

void maybe_auto_describe(AppContext& context, const Entry& entry) {
    if (!context.store || !context.runtime) return;
    const TrackingSettings settings = load_tracking_settings(*context.store);
    if (!settings.ai.on || !settings.ai.on_clock_off) return;
    if (!trim_white_space(entry.description).empty()) return;
    if (entry.duration_seconds < describe_threshold_seconds(*context.store)) return;
    AppContext* app = &context;
    const std::int64_t local_id = entry.local_id;
    context.runtime->spawn([app, local_id] { auto_describe_task(*app, local_id); });
}

}  // namespace tt
