// The commands of the Xero connection: connecting through the browser, its status, the project list,
// sync, organisation choice and disconnect, and the diagnostic forced refresh.
#include <expected>
#include <string>

#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/push_schedule.h"
#include "team/disconnect.h"
#include "team/team_sync.h"
#include "timer/timer.h"
#include "xero/organisations.h"
#include "xero/sign_in.h"
#include "xero/status.h"
#include "xero/sync.h"
#include "xero/tokens.h"

namespace tt {

namespace {

// The sync with the busy counter held up, then the status JSON.
CommandResult xero_sync(AppContext& ctx) {
    PushBusy busy;
    if (auto synced = sync_xero_projects(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services); !synced)
        return std::unexpected(synced.error());
    // Xero answers again: entries that fell due while it did not go out now, not after the queue's back-off.
    kick_push_queue();
    return xero_status_answer(*ctx.store);
}

// The switch with the busy counter held up, the tray rebuilt whatever happened, then the status JSON.
CommandResult xero_choose_organisation(AppContext& ctx, const std::string& tenant_id) {
    PushBusy busy;
    auto switched = choose_xero_organisation(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services, tenant_id);
    refresh_tray(ctx.shell);
    if (!switched) return std::unexpected(switched.error());
    kick_push_queue();  // the connection works: what is due goes out now
    return xero_status_answer(*ctx.store);
}

// The disconnect, then the tray rebuilt whatever happened; null or the text.
CommandResult xero_disconnect(AppContext& ctx) {
    Store& store = *ctx.store;
    const Clock& clock = *ctx.clock;
    const ClockOff clock_off = [&]() -> std::expected<void, std::string> {
        const std::int64_t now_ms = std::max<std::int64_t>(clock.now_ms(), 0);
        if (auto stopped = stop_timer_into_entry(store, now_ms); !stopped) return std::unexpected(stopped.error());
        return {};
    };
    auto done = disconnect_xero(store, ctx.credentials, *ctx.http, ctx.services, clock_off);
    refresh_tray(ctx.shell);
    return answer(done);
}

}  // namespace

void register_xero_commands(Dispatcher& d) {
    d.add("spike_xero_force_refresh", [](AppContext& ctx, const Args&) -> CommandResult {
        HttpClient client = ctx.http->client();
        auto report = force_refresh_xero_tokens(*ctx.clock, ctx.credentials, client, ctx.services.xero_identity);
        if (!report) return std::unexpected(report.error());
        return force_refresh_report_json(*report);
    });
    d.add("xero_connect", [](AppContext& ctx, const Args&) -> CommandResult {
        return xero_connect(*ctx.store, *ctx.clock, ctx.credentials, ctx.shell, *ctx.http, ctx.services);
    });
}

void register_xero_connection_commands(Dispatcher& d) {
    d.add("xero_status", [](AppContext& ctx, const Args&) -> CommandResult { return xero_status_answer(*ctx.store); });
    d.add("list_projects",
          [](AppContext& ctx, const Args&) -> CommandResult { return project_catalogue_answer(*ctx.store); });
    d.add("xero_sync", [](AppContext& ctx, const Args&) -> CommandResult { return xero_sync(ctx); });
    d.add("xero_choose_organisation", [](AppContext& ctx, const Args& args) -> CommandResult {
        return xero_choose_organisation(ctx, args.str("tenantId"));
    });
    d.add("xero_disconnect", [](AppContext& ctx, const Args&) -> CommandResult { return xero_disconnect(ctx); });
}

}  // namespace tt
