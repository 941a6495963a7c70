#include "xero/sync.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/http.h"
#include "store/xero_cache.h"
#include "xero/tokens.h"
#include "xero/xero_api.h"
#include "xero/xero_records.h"

namespace tt {

namespace {

bool refused_by_xero(std::string_view error) {
    return error.find("(403") != std::string_view::npos || error.find("(401") != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> sync_own_xero_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                        const HttpTransport& http, const ServiceAddresses& services) {
    auto connection = load_connection(store);
    if (!connection) return std::unexpected(connection.error().message);
    if (!*connection) return std::unexpected(std::string(kNotConnectedToXero));
    const ConnectionRow& row = **connection;

    HttpClient client = http.client();
    auto tokens = get_xero_access_token(clock, credentials, client, services.xero_identity);
    if (!tokens) return std::unexpected(tokens.error());
    const std::string& access_token = tokens->access_token;

    auto connections = fetch_connections(clock, client, services.xero_api, access_token);
    if (!connections) return std::unexpected(connections.error());
    if (auto saved = replace_organisations(store, keep_organisations(*connections)); !saved)
        return std::unexpected(saved.error().message);

    const bool still_connected = std::any_of(connections->begin(), connections->end(),
                                             [&](const XeroConnection& c) { return c.tenant_id == row.tenant_id; });
    if (!still_connected)
        return std::unexpected(
            fmt::format("{} is no longer connected to Ticktally in Xero. Disconnect, then connect again.", row.org_name));

    auto base = projects_base_url(services.xero_api);
    if (!base) return std::unexpected(base.error());
    auto projects = get_all_projects(clock, client, access_token, row.tenant_id,
                                     fmt::format("{}/projects?states=INPROGRESS", *base));
    if (!projects) {
        if (refused_by_xero(projects.error()))
            return std::unexpected(fmt::format("{} doesn't have Xero Projects, or your Xero user can't use it. ({})",
                                               row.org_name, projects.error()));
        return std::unexpected(projects.error());
    }

    for (XeroProject& project : *projects) {
        // Encoded so that an id can never reach another path of the API.
        auto tasks = get_all_tasks(clock, client, access_token, row.tenant_id,
                                   fmt::format("{}/projects/{}/tasks", *base, percent_encode_path_segment(project.project_id)));
        if (!tasks) return std::unexpected(tasks.error());
        project.tasks = std::move(*tasks);
    }

    const std::int64_t now_ms = std::max<std::int64_t>(clock.now_ms(), 0);
    if (auto saved = replace_projects_and_tasks(store, *projects, now_ms); !saved)
        return std::unexpected(saved.error().message);
    return {};
}

std::expected<std::string, std::string> project_catalogue_answer(Store& store) {
    auto catalogue = query_project_catalogue(store);
    if (!catalogue) return std::unexpected(catalogue.error().message);
    return dump_json(catalogue_json(*catalogue));
}

}  // namespace tt
