#pragma once
// Refreshes the cached projects and tasks of the connected organisation from the Projects API, and on
// the way the organisation list and the check that the organisation is still authorised.
#include <expected>
#include <string>

#include "commands/context.h"

namespace tt {

inline constexpr std::string_view kNotConnectedToXero = "Not connected to Xero.";

// Success, or one message for the user. On a team the refresh belongs to the team service. Only a
// sync that read every list replaces the cache (and `last_synced_at`); the organisation list is
// rewritten as soon as the connections are read.
std::expected<void, std::string> sync_xero_projects(AppContext& context);

// The `xero_sync` command: the sync with the busy counter held up, then the status JSON.
std::expected<std::string, std::string> xero_sync_command(AppContext& context);

// The `list_projects` command: the catalogue as a JSON array.
std::expected<std::string, std::string> list_projects_command(AppContext& context);

}  // namespace tt
