// The team commands: the join pre-check, the two joins and the status refresh.
#include <string>
#include <vector>

#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/push_schedule.h"
#include "team/join.h"
#include "team/join_check.h"
#include "team/join_xero.h"
#include "team/team_sync.h"
#include "xero/status.h"

namespace tt {

namespace {

// The join by code with the busy counter held up, the tray rebuilt whatever happened, then the status JSON.
CommandResult team_join_code(AppContext& ctx, const std::string& code) {
    PushBusy busy;
    auto joined = join_team_by_code(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services.team, code);
    refresh_tray(ctx.shell);
    if (!joined) return std::unexpected(joined.error());
    return xero_status_answer(*ctx.store);
}

// {"status": XeroStatus or null, "choose": [{"id","name"}]}, or the message.
CommandResult team_join_xero(AppContext& ctx, const std::optional<std::string>& team_id) {
    PushBusy busy;
    std::vector<TeamChoice> choices;
    auto joined = join_team_via_xero(*ctx.store, *ctx.clock, ctx.credentials, ctx.shell, *ctx.http, ctx.services,
                                     team_id, choices);
    refresh_tray(ctx.shell);

    Json choose = Json::array();
    for (const auto& choice : choices) choose.push_back(Json{{"id", choice.id}, {"name", choice.name}});
    // A choice of teams is an answer, not a failure: the front end asks and calls again with the id.
    if (!choices.empty()) return dump_json(Json{{"status", nullptr}, {"choose", choose}});
    if (!joined) return std::unexpected(joined.error());
    auto status = load_xero_status(*ctx.store);
    if (!status) return std::unexpected(status.error());
    return dump_json(Json{{"status", xero_status_json(*status)}, {"choose", choose}});
}

// The refresh, then the status JSON (a failure to read it wins).
CommandResult team_refresh(AppContext& ctx) {
    auto refreshed = refresh_team_status(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services.team);
    auto status = load_xero_status(*ctx.store);
    if (!status) return std::unexpected(status.error());
    if (!refreshed) return std::unexpected(refreshed.error());
    return serialize_xero_status(*status);
}

}  // namespace

void register_team_commands(Dispatcher& d) {
    d.add("team_join_check", [](AppContext& ctx, const Args&) -> CommandResult { return team_join_check_command(*ctx.store); });
    d.add("team_join_code", [](AppContext& ctx, const Args& args) -> CommandResult {
        return team_join_code(ctx, args.str("code"));
    });
    d.add("team_join_xero", [](AppContext& ctx, const Args& args) -> CommandResult {
        return team_join_xero(ctx, args.opt_str("teamId"));
    });
    d.add("team_refresh", [](AppContext& ctx, const Args&) -> CommandResult { return team_refresh(ctx); });
}

}  // namespace tt
