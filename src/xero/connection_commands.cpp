// The commands of the Xero connection: its status, the project list, sync, organisation choice and
// disconnect.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "xero/disconnect.h"
#include "xero/organisations.h"
#include "xero/status.h"
#include "xero/sync.h"

namespace tt {

void register_xero_connection_commands(Dispatcher& d) {
    d.add("xero_status", [](AppContext& ctx, const Args&) -> CommandResult { return xero_status_answer(*ctx.store); });
    d.add("list_projects", [](AppContext& ctx, const Args&) -> CommandResult { return list_projects_command(ctx); });
    d.add("xero_sync", [](AppContext& ctx, const Args&) -> CommandResult { return xero_sync_command(ctx); });
    d.add("xero_choose_organisation", [](AppContext& ctx, const Args& args) -> CommandResult {
        return xero_choose_organisation_command(ctx, args.str("tenantId"));
    });
    d.add("xero_disconnect", [](AppContext& ctx, const Args&) -> CommandResult { return xero_disconnect_command(ctx); });
}

}  // namespace tt
