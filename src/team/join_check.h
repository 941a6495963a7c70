#pragma once
// Before joining a team: no time of the own Xero organisation, or of the organisation or team used
// before, may be stranded, since after the join every push goes through the team.
#include <expected>
#include <optional>
#include <string>

#include "store/store.h"
#include "team/team_protocol.h"

namespace tt {

// Clear (none), clear for the team last left (the leftovers belong to it, so only that team may be
// joined), or the sentence that says what to do first (a store failure's text the same way).
std::expected<std::optional<LeftTeam>, std::string> check_can_join_team(Store& store);

// The `team_join_check` command: null when a join may go ahead, else the sentence as a JSON string.
std::string team_join_check_command(Store& store);

}  // namespace tt
