// Xero commands that need nothing beyond the tokens: the diagnostic forced refresh.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "net/http.h"
#include "xero/sign_in.h"
#include "xero/tokens.h"

namespace tt {

void register_xero_commands(Dispatcher& d) {
    d.add("spike_xero_force_refresh", [](AppContext& ctx, const Args&) -> CommandResult {
        HttpClient client;
        auto report = force_refresh_xero_tokens(*ctx.clock, ctx.credentials, client);
        if (!report) return std::unexpected(report.error());
        return force_refresh_report_json(*report);
    });
    register_xero_sign_in_commands(d);
}

}  // namespace tt
