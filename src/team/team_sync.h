#pragma once
// Keeping a member's Mac in step with the team service: the membership's status (a refused member
// token marks the member signed out, keeping the team row and the unsent time), and the team's
// projects and tasks, which replace the local cache.
#include <expected>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "store/xero_cache.h"

namespace tt {

inline constexpr std::string_view kNotOnATeam = "Not on a team.";

// Asks GET /v1/team and mirrors the answer; answers the stored team row. On a 401 the row becomes
// "signed_out" (and `checked_at` moves) before the service's message is answered; any other failure
// changes nothing.
std::expected<TeamRow, std::string> refresh_team_status(AppContext& context);

// The `team_refresh` command: the refresh, then the status JSON (a failure to read it wins).
std::expected<std::string, std::string> team_refresh_command(AppContext& context);

// The refresh, then GET /v1/projects and each project's tasks one after the other; only a sync that
// read every list replaces the cache (and stamps `last_synced_at`).
std::expected<void, std::string> sync_team_projects(AppContext& context);

}  // namespace tt
