// The commands with which the front end drives the timer, and the recent combinations.
#include <string>

#include "commands/ai_commands.h"
#include "commands/answer.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/entries.h"
#include "store/timer_store.h"
#include "timer/timer.h"

namespace tt {

void register_timer_commands(Dispatcher& d) {
    d.add("start_timer", [](AppContext& ctx, const Args& a) -> CommandResult {
        // The shell is handed to start_timer_body, whereas stop_timer and discard_timer call
        // refresh_tray themselves.
        return answer(start_timer_body(*ctx.store, *ctx.clock, ctx.shell, a.str("description"), a.opt_str("projectId"),
                                       a.opt_str("taskId"), a.opt_i64("minutesAgo")),
                      [](const Timer& timer) { return serialize_timer(timer); });
    });
    d.add("stop_timer", [](AppContext& ctx, const Args& a) -> CommandResult {
        // A window names the timer it shows by its serial (or, knowing none, its start); without either,
        // whatever runs is stopped.
        const std::int64_t now = ctx.clock->now_ms();
        // Both fields are optionals, and the choice below tests whether they are present, not
        // their values: a serial of 0 still names a timer and goes to stop_shown_timer.
        const ShownTimer shown{a.opt_i64("serial"), a.opt_i64("startedAt")};
        auto entry = shown.serial || shown.started_at ? stop_shown_timer(*ctx.store, now, shown)
                                                      : stop_timer_into_entry(*ctx.store, now);
        // Runs before the result is looked at, so the tray is rebuilt after a failed stop too.
        refresh_tray(ctx.shell);
        if (!entry) return std::unexpected(entry.error());
        // The result has two layers: an error, or a success that may hold no entry. The second
        // case answers null and must return here, because the steps below dereference the entry.
        if (!*entry) return ok_null();
        // Describing the work is the assistant's part, once the entry is saved.
        maybe_auto_describe(ctx, **entry);
        std::string out;
        serialize_entry(**entry, out);
        return out;
    });
    d.add("discard_timer", [](AppContext& ctx, const Args&) -> CommandResult {
        // Has the same two layers as stopping: an error is reported, an empty success answers
        // null, and only a held value is turned into JSON. The tray is refreshed in all three
        // cases.
        auto discarded = discard_timer(*ctx.store, ctx.clock->now_ms());
        refresh_tray(ctx.shell);
        if (!discarded) return failed(discarded.error());
        if (!*discarded) return ok_null();
        return ok_json(Json(**discarded));
    });
    d.add("update_timer", [](AppContext& ctx, const Args& a) -> CommandResult {
        // The description and both ids go over in a single call; an id that was not sent arrives
        // as an empty optional.
        auto changed = update_timer(*ctx.store, a.str("description"), a.opt_str("projectId"), a.opt_str("taskId"));
        if (!changed) return failed(changed.error());
        return ok_json(Json(*changed));
    });
    d.add("timer_state", [](AppContext& ctx, const Args& a) -> CommandResult {
        auto state = timer_state_json(*ctx.store, a.str("since"));
        if (!state) return failed(state.error());
        // The state comes back ready to be the answer, so it skips ok_json. It is moved because
        // returning *state by itself would copy it.
        return std::move(*state);
    });
    d.add("recents", [](AppContext& ctx, const Args&) -> CommandResult {
        auto items = query_recents(*ctx.store);
        if (!items) return failed(items.error());
        return ok_json(recents_json(*items));
    });
}

}  // namespace tt
