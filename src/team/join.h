#pragma once
// Joining a team: the service's acceptance turned into local state (the member token in the keychain,
// the team's rows, `team_left` cleared, a log line, a first project sync), the join by invite code,
// and the one writer of setting `team_left`.
#include <expected>
#include <optional>
#include <string>

#include "commands/context.h"
#include "team/team_protocol.h"

namespace tt {

// Writes setting `team_left`: the team last left as {"id","name"}, or "null".
StoreResult<void> set_team_left(Store& store, const std::optional<LeftTeam>& left);

// Finishes an accepted join; answers the team's name. When the pre-check tied the unsent time to the
// team last left and the service put the member in another team, that membership is left again at
// once and nothing is written here.
std::expected<std::string, std::string> finish_team_join(AppContext& context, const JoinReply& reply,
                                                         const std::optional<LeftTeam>& left);

// The `team_join_code` command: the status JSON after the join, or the message.
std::expected<std::string, std::string> team_join_code_command(AppContext& context, const std::string& code);

}  // namespace tt
