// The commands with which the front end drives the timer, and the recent combinations.
#include <string>

#include "commands/ai_commands.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/entries.h"
#include "timer/timer.h"
#include "store/timer_store.h"

namespace tt {

namespace {

CommandResult failure(const StoreError& e) {
    return std::unexpected(sql_error_text(e));
}

void refresh_tray(AppContext& ctx) {
    if (ctx.shell) ctx.shell->refresh_tray();
}

// Everything the popover shows, read on every reload: written straight into one string.
CommandResult timer_state(Store& store, const std::string& since) {
    auto timer = load_timer(store);
    if (!timer) return failure(timer.error());
    auto idle = query_idle_span(store);
    if (!idle) return failure(idle.error());
    auto entries = query_entries_since(store, since);
    if (!entries) return failure(entries.error());
    auto unsynced = query_unsynced_entries(store);
    if (!unsynced) return failure(unsynced.error());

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

}  // namespace

void register_timer_commands(Dispatcher& d) {
    d.add("start_timer", [](AppContext& ctx, const Args& a) -> CommandResult {
        auto timer = start_timer_body(ctx, a.str("description"), a.opt_str("projectId"), a.opt_str("taskId"),
                                      a.opt_i64("minutesAgo"));
        if (!timer) return std::unexpected(timer.error());
        return serialize_timer(*timer);
    });
    d.add("stop_timer", [](AppContext& ctx, const Args&) -> CommandResult {
        auto entry = stop_timer_into_entry(*ctx.store, ctx.clock->now_ms());
        refresh_tray(ctx);
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) return ok_null();
        maybe_auto_describe(ctx, **entry);
        std::string out;
        serialize_entry(**entry, out);
        return out;
    });
    d.add("discard_timer", [](AppContext& ctx, const Args&) -> CommandResult {
        const std::int64_t now = ctx.clock->now_ms();
        // The entry is made and hidden at once, so restore_entry can bring the time back; it is never pushed.
        auto entry = finish_timer_entry(*ctx.store, now);
        CommandResult answer = ok_null();
        if (!entry) {
            answer = failure(entry.error());
        } else if (*entry) {
            auto hidden = soft_delete_entry(*ctx.store, (*entry)->local_id, now);
            answer = hidden ? ok_json(Json((*entry)->local_id)) : failure(hidden.error());
        }
        refresh_tray(ctx);
        return answer;
    });
    d.add("update_timer", [](AppContext& ctx, const Args& a) -> CommandResult {
        auto changed = update_timer(*ctx.store, a.str("description"), a.opt_str("projectId"), a.opt_str("taskId"));
        if (!changed) return failure(changed.error());
        return ok_json(Json(*changed));
    });
    d.add("timer_state", [](AppContext& ctx, const Args& a) { return timer_state(*ctx.store, a.str("since")); });
    d.add("recents", [](AppContext& ctx, const Args&) -> CommandResult {
        auto items = query_recents(*ctx.store);
        if (!items) return failure(items.error());
        return ok_json(recents_json(*items));
    });
}

}  // namespace tt
