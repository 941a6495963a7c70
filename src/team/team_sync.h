#pragma once
// Keeping a member's Mac in step with the team service: the membership's status (a refused member
// token marks the member signed out, keeping the team row and the unsent time), and the team's
// projects and tasks, which replace the local cache.
#include <expected>
#include <string>
#include <string_view>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"
#include "store/xero_cache.h"

namespace tt {

inline constexpr std::string_view kNotOnATeam = "Not on a team.";

// Asks GET /v1/team and mirrors the answer; answers the stored team row. On a 401 the row becomes
// "signed_out" (and `checked_at` moves) before the service's message is answered; any other failure
// changes nothing.
std::expected<TeamRow, std::string> refresh_team_status(Store& store, const Clock& clock, CredentialStore* credentials,
                                                        const HttpTransport& http, const ServiceAddress& team_service);

// The refresh, then GET /v1/projects and each project's tasks one after the other; only a sync that
// read every list replaces the cache (and stamps `last_synced_at`).
std::expected<void, std::string> sync_team_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    const HttpTransport& http, const ServiceAddress& team_service);

// The projects of whatever this computer is connected through: on a team from the team service, which
// holds the team's Xero connection, otherwise from the user's own organisation (xero/sync.h).
std::expected<void, std::string> sync_xero_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    const HttpTransport& http, const ServiceAddresses& services);

}  // namespace tt
