#include "xero/organisations.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/http.h"
#include "store/entries.h"
#include "store/xero_cache.h"
#include "store/timer_store.h"
#include "xero/status.h"
#include "xero/sync.h"
#include "xero/tokens.h"
#include "xero/xero_api.h"
#include "xero/xero_records.h"

namespace tt {

std::expected<void, std::string> choose_xero_organisation(Store& store, const Clock& clock, CredentialStore* credentials,
                                                          const HttpTransport& http, const ServiceAddresses& services,
                                                          const std::string& tenant_id) {
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) return std::unexpected(std::string("Your team admin chose the organisation."));

    auto connection = load_connection(store);
    if (!connection) return std::unexpected(connection.error().message);
    if (!*connection) return std::unexpected(std::string(kNotConnectedToXero));
    const ConnectionRow current = **connection;
    if (tenant_id == current.tenant_id) return {};

    auto organisations = list_organisations(store);
    if (!organisations) return std::unexpected(organisations.error().message);
    const auto chosen = std::find_if(organisations->begin(), organisations->end(),
                                     [&](const OrganisationRow& row) { return row.tenant_id == tenant_id; });
    if (chosen == organisations->end())
        return std::unexpected(std::string("That organisation isn't connected to Ticktally. Sync to refresh the list."));
    const std::string new_name = chosen->name;

    // The cache of the current organisation goes with the switch: time on its tasks must reach Xero first.
    auto unsynced = query_unsynced_entries(store);
    if (!unsynced) return std::unexpected(unsynced.error().message);
    auto timer = load_timer(store);
    if (!timer) return std::unexpected(timer.error().message);
    const auto on_task = std::count_if(unsynced->begin(), unsynced->end(),
                                       [](const Entry& entry) { return entry.task_id.has_value(); });
    if (on_task >= 1)
        return std::unexpected(fmt::format("Push the {} {} for {} first. They belong to its projects.", on_task,
                                           on_task == 1 ? "entry" : "entries", current.org_name));
    if (*timer && (*timer)->task_id)
        return std::unexpected(
            fmt::format("Clock off first. The running timer is on a {} task.", current.org_name));

    HttpClient client = http.client();
    auto tokens = get_xero_access_token(clock, credentials, client, services.xero_identity);
    if (!tokens) return std::unexpected(tokens.error());

    auto base = projects_base_url(services.xero_api);
    if (!base) return std::unexpected(base.error());
    auto users = get_all_pages(clock, client, tokens->access_token, tenant_id, fmt::format("{}/projectsusers", *base));
    if (!users) {
        const std::string& error = users.error();
        if (error.find("(403") != std::string::npos || error.find("(401") != std::string::npos)
            return std::unexpected(
                fmt::format("{} doesn't have Xero Projects, or your Xero user can't use it. ({})", new_name, error));
        return std::unexpected(error);
    }
    std::optional<ProjectsUser> user;
    if (current.email) user = find_user_by_email(*users, *current.email);

    if (auto wiped = wipe_xero_data(store); !wiped) return std::unexpected(wiped.error().message);
    ConnectionRow next{
        .tenant_id = tenant_id,
        .org_name = new_name,
        .xero_user_id = user ? std::optional<std::string>(user->user_id) : std::nullopt,
        .user_name = user ? std::optional<std::string>(user->name) : current.user_name,
        .email = current.email,
        .last_synced_at = std::nullopt,
    };
    if (auto saved = save_connection_row(store, next); !saved) return std::unexpected(saved.error().message);

    return sync_own_xero_projects(store, clock, credentials, http, services);
}

}  // namespace tt
