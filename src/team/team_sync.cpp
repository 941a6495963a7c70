#include "team/team_sync.h"

#include <algorithm>

#include "team/team_client.h"
#include "team/team_protocol.h"
#include "team/team_snapshot.h"
#include "xero/sync.h"

namespace tt {

namespace {

std::int64_t now_ms(const Clock& clock) { return std::max<std::int64_t>(clock.now_ms(), 0); }

}  // namespace

std::expected<TeamRow, std::string> refresh_team_status(Store& store, const Clock& clock, CredentialStore* credentials,
                                                        const HttpTransport& http, const ServiceAddress& team_service) {
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (!*team) return std::unexpected(std::string(kNotOnATeam));

    auto client = open_team_client(credentials, http, team_service);
    if (!client) return std::unexpected(client.error());

    auto answer = send_team_request(*client, "GET", "/v1/team");
    std::expected<TeamReply, TeamServiceError> reply = std::unexpected(TeamServiceError{});
    if (answer)
        reply = parse_team_answer(*answer);
    else
        reply = std::unexpected(std::move(answer.error()));
    if (!reply) {
        if (reply.error().status == 401) {
            // The member token is refused: keep the row (and the unsent time) and say so.
            TeamRow signed_out = **team;
            signed_out.status = "signed_out";
            signed_out.checked_at = now_ms(clock);
            if (auto saved = save_team_row(store, signed_out); !saved) return std::unexpected(saved.error().message);
        }
        return std::unexpected(reply.error().message);
    }

    if (auto applied = apply_team_snapshot(store, *reply, now_ms(clock)); !applied)
        return std::unexpected(applied.error());
    auto refreshed = load_team(store);
    if (!refreshed) return std::unexpected(refreshed.error().message);
    if (!*refreshed) return std::unexpected(std::string(kNotOnATeam));
    return std::move(**refreshed);
}

std::expected<void, std::string> sync_team_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    const HttpTransport& http, const ServiceAddress& team_service) {
    if (auto refreshed = refresh_team_status(store, clock, credentials, http, team_service); !refreshed) return std::unexpected(refreshed.error());
    auto client = open_team_client(credentials, http, team_service);
    if (!client) return std::unexpected(client.error());

    auto listed = send_team_request(*client, "GET", "/v1/projects");
    if (!listed) return std::unexpected(listed.error().message);
    auto projects = read_team_projects(*listed);
    if (!projects) return std::unexpected(team_bad_reply(projects.error()).message);

    for (XeroProject& project : *projects) {
        auto answer = send_team_request(*client, "GET", team_tasks_path(project.project_id));
        if (!answer) return std::unexpected(answer.error().message);
        auto tasks = read_team_tasks(*answer);
        if (!tasks) return std::unexpected(team_bad_reply(tasks.error()).message);
        project.tasks = std::move(*tasks);
    }

    if (auto saved = replace_projects_and_tasks(store, *projects, now_ms(clock)); !saved)
        return std::unexpected(saved.error().message);
    return {};
}

std::expected<void, std::string> sync_xero_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    const HttpTransport& http, const ServiceAddresses& services) {
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) return sync_team_projects(store, clock, credentials, http, services.team);
    return sync_own_xero_projects(store, clock, credentials, http, services);
}

}  // namespace tt
