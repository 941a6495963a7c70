#include "team/join.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/credentials.h"
#include "util/log.h"
#include "store/settings.h"
#include "team/join_check.h"
#include "team/team_snapshot.h"
#include "team/team_sync.h"

namespace tt {

StoreResult<void> set_team_left(Store& store, const std::optional<LeftTeam>& left) {
    return set_setting(store, "team_left", left_team_json(left));
}

std::expected<std::string, std::string> finish_team_join(Store& store, const Clock& clock, CredentialStore* credentials,
                                                         const HttpTransport& http, const ServiceAddress& team_service,
                                                         const JoinReply& reply, const std::optional<LeftTeam>& left) {
    if (left && left->id != reply.team.id) {
        // The unsent time can only go through the team it was tracked for: undo this membership.
        auto client = team_client_with_token(http, team_service, reply.token);
        if (client) {
            if (auto left_again = send_team_request(*client, "POST", "/v1/leave"); !left_again)
                append_log_line(fmt::format("team: leave after refused join failed: {}", left_again.error().text()));
        } else {
            append_log_line(fmt::format("team: leave after refused join failed: {}", client.error()));
        }
        return std::unexpected(fmt::format(
            "Your unsent time belongs to {}. Rejoin that team to send it, or delete those entries. Then join {}.",
            left->name, reply.team.name));
    }

    auto entry = keychain_entry(credentials, kTeamMemberAccount);
    if (!entry) return std::unexpected(fmt::format("Couldn't save the team sign-in to the keychain: {}", entry.error().message));
    if (auto saved = entry->set_password(reply.token); !saved)
        return std::unexpected(fmt::format("Couldn't save the team sign-in to the keychain: {}", saved.error().message));

    const std::int64_t now_ms = std::max<std::int64_t>(clock.now_ms(), 0);
    if (auto linked = relink_team_rows(store, reply.reply(), now_ms); !linked) return std::unexpected(linked.error());
    if (auto cleared = set_team_left(store, std::nullopt); !cleared) return std::unexpected(cleared.error().message);
    append_log_line(fmt::format("team: joined {}", reply.team.name));

    if (auto synced = sync_team_projects(store, clock, credentials, http, team_service); !synced)
        append_log_line(fmt::format("team: first sync failed: {}", synced.error()));
    return reply.team.name;
}

std::expected<std::string, std::string> join_team_by_code(Store& store, const Clock& clock, CredentialStore* credentials,
                                                          const HttpTransport& http, const ServiceAddress& team_service,
                                                          const std::string& code) {
    auto verdict = check_can_join_team(store);
    if (!verdict) return std::unexpected(verdict.error());
    auto client = team_client_without_token(http, team_service);
    if (!client) return std::unexpected(client.error());
    auto reply = post_join_code(*client, code);
    if (!reply) return std::unexpected(reply.error().message);
    return finish_team_join(store, clock, credentials, http, team_service, *reply, *verdict);
}

}  // namespace tt
