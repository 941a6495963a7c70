#pragma once
// Joining a team: the service's acceptance turned into local state (the member token in the keychain,
// the team's rows, `team_left` cleared, a log line, a first project sync), the join by invite code,
// and the one writer of setting `team_left`.
#include <expected>
#include <optional>
#include <string>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"
#include "team/team_protocol.h"

namespace tt {

// Writes setting `team_left`: the team last left as {"id","name"}, or "null".
StoreResult<void> set_team_left(Store& store, const std::optional<LeftTeam>& left);

// Finishes an accepted join; answers the team's name. When the pre-check tied the unsent time to the
// team last left and the service put the member in another team, that membership is left again at
// once and nothing is written here.
std::expected<std::string, std::string> finish_team_join(Store& store, const Clock& clock, CredentialStore* credentials,
                                                         const HttpTransport& http, const ServiceAddress& team_service,
                                                         const JoinReply& reply, const std::optional<LeftTeam>& left);

// The join by invite code, after the pre-check: answers the team's name, or the message.
std::expected<std::string, std::string> join_team_by_code(Store& store, const Clock& clock, CredentialStore* credentials,
                                                          const HttpTransport& http, const ServiceAddress& team_service,
                                                          const std::string& code);

}  // namespace tt
