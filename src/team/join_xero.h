#pragma once
// Joining a team by proving who one is in Xero: an OpenID sign-in with the identity scopes only, on
// the same browser sign-in as the Xero connect (xero/browser_sign_in.h). None of Xero's tokens
// is kept; the ID token goes on to the team service, which answers the join or offers a choice of teams.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/clock.h"
#include "team/team_protocol.h"

namespace tt {

inline constexpr std::string_view kTeamSignInScope = "openid profile email";

// The sign-in and the join; may fill `choices` when the service asks which team ("choose_team").
std::expected<void, std::string> join_via_xero_login(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     Shell* shell, const HttpTransport& http,
                                                     const ServiceAddresses& services, std::string_view scope,
                                                     const std::optional<std::string>& team_id,
                                                     const std::optional<LeftTeam>& left,
                                                     std::vector<TeamChoice>& choices, std::stop_token stop = {});

// The pre-check, then the sign-in and the join with the identity scopes (the `team_join_xero` command).
std::expected<void, std::string> join_team_via_xero(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    Shell* shell, const HttpTransport& http,
                                                    const ServiceAddresses& services,
                                                    const std::optional<std::string>& team_id,
                                                    std::vector<TeamChoice>& choices, std::stop_token stop = {});

}  // namespace tt
