// The entry edit commands: read the arguments, run the edit, answer JSON.
#include "commands/answer.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/entry_edits.h"

namespace tt {

// The table marks these commands as changes, so each success also makes the other windows read
// their state again.
void register_entry_commands(Dispatcher& d) {
    // Project and task may be left out here, whereas `assign_entry` requires both keys. This
    // handler passes the current time as a number; the other edits receive the clock itself.
    d.add("add_entry", [](AppContext& ctx, const Args& a) -> CommandResult {
        return respond_with_entry(insert_manual_entry_and_read(*ctx.store, a.str("description"),
                                                               a.opt_str("projectId"), a.opt_str("taskId"),
                                                               a.i64("startedAt"), a.i64("durationSeconds"),
                                                               ctx.clock->now_ms()));
    });
    // The arguments have been checked for type only: a negative duration gets through `read_args`,
    // so any limit on the range has to come from `retime_entry`.
    d.add("retime_entry", [](AppContext& ctx, const Args& a) {
        return answer(
            retime_entry(*ctx.store, *ctx.clock, a.i64("localId"), a.i64("startedAt"), a.i64("durationSeconds")));
    });
    d.add("revert_entry_timing", [](AppContext& ctx, const Args& a) {
        return answer(revert_entry_timing(*ctx.store, *ctx.clock, a.i64("localId")));
    });
    d.add("describe_entry", [](AppContext& ctx, const Args& a) {
        return answer(describe_entry(*ctx.store, *ctx.clock, a.i64("localId"), a.str("description")));
    });
    d.add("assign_entry", [](AppContext& ctx, const Args& a) {
        return answer(assign_entry(*ctx.store, *ctx.clock, a.i64("localId"), a.str("projectId"), a.str("taskId")));
    });
}

}  // namespace tt
