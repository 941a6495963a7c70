#pragma once
// Joining a team by proving who one is in Xero: an OpenID sign-in with the identity scopes only, on
// the same client, PKCE, loopback listener and result page as the Xero connect. None of Xero's tokens
// is kept; the ID token goes on to the team service, which answers the join or offers a choice of teams.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "team/team_protocol.h"

namespace tt {

inline constexpr std::string_view kTeamSignInScope = "openid profile email";

// The sign-in and the join; may fill `choices` when the service asks which team ("choose_team").
std::expected<void, std::string> join_via_xero_login(AppContext& context, std::string_view scope,
                                                     const std::optional<std::string>& team_id,
                                                     const std::optional<LeftTeam>& left,
                                                     std::vector<TeamChoice>& choices, std::stop_token stop = {});

// The `team_join_xero` command: {"status": XeroStatus or null, "choose": [{"id","name"}]}, or the message.
std::expected<std::string, std::string> team_join_xero_command(AppContext& context,
                                                               const std::optional<std::string>& team_id,
                                                               std::stop_token stop = {});

}  // namespace tt
