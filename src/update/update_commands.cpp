// The update buttons of the settings view: the status, a check now, and the restart into an update.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "update/updates.h"

namespace tt {

void register_update_commands(Dispatcher& d) {
    d.add("update_status", [](AppContext& ctx, const Args&) -> CommandResult {
        return ok_json(update_status_json(lock_update_status(*ctx.updates)));
    });
    d.add("check_for_update", [](AppContext& ctx, const Args&) -> CommandResult {
        // Progress reaches the windows through `update-changed`.
        start_check_for_update_task(ctx);
        return ok_null();
    });
    d.add("restart_to_update", [](AppContext& ctx, const Args&) -> CommandResult {
        (void)restart_for_update(ctx);
        return ok_null();
    });
}

}  // namespace tt
