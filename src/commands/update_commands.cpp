// The update buttons of the settings view: the status, a check now, and the restart into an update.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "update/updates.h"

namespace tt {

namespace {

// A user's pass, on the runtime the app gave the updates (nothing without one); it outlives the command.
void start_check_for_update_task(Updates& updates, const Clock& clock, const HttpTransport& http, Shell* shell) {
    if (!updates.runtime) return;
    updates.runtime->spawn(
        [&updates, &clock, &http, shell] { check_and_install_update(updates, clock, http, shell, true); });
}

}  // namespace

void register_update_commands(Dispatcher& d) {
    d.add("update_status", [](AppContext& ctx, const Args&) -> CommandResult {
        return ok_json(update_status_json(lock_update_status(*ctx.updates)));
    });
    d.add("check_for_update", [](AppContext& ctx, const Args&) -> CommandResult {
        // Progress reaches the windows through `update-changed`.
        if (ctx.updates) start_check_for_update_task(*ctx.updates, *ctx.clock, *ctx.http, ctx.shell);
        return ok_null();
    });
    d.add("restart_to_update", [](AppContext& ctx, const Args&) -> CommandResult {
        if (ctx.updates) (void)restart_for_update(*ctx.updates, ctx.store);
        return ok_null();
    });
}

}  // namespace tt
