// The team commands: the join pre-check, the two joins and the status refresh.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "team/join.h"
#include "team/join_check.h"
#include "team/join_xero.h"
#include "team/team_sync.h"

namespace tt {

// Ties each command name to its handler. The names and the argument keys "code" and "teamId" are a
// contract with whoever sends the commands, so they must change on both sides together. teamId is
// optional because a Xero join can start before a team is chosen.
void register_team_commands(Dispatcher& d) {
    d.add("team_join_check", [](AppContext& ctx, const Args&) -> CommandResult { return team_join_check_command(*ctx.store); });
    d.add("team_join_code", [](AppContext& ctx, const Args& args) -> CommandResult {
        return team_join_code_command(ctx, args.str("code"));
    });
    d.add("team_join_xero", [](AppContext& ctx, const Args& args) -> CommandResult {
        return team_join_xero_command(ctx, args.opt_str("teamId"));
    });
    d.add("team_refresh", [](AppContext& ctx, const Args&) -> CommandResult { return team_refresh_command(ctx); });
}

}  // namespace tt
