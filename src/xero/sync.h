#pragma once
// Refreshes the cached projects and tasks of the connected organisation from the Projects API, and on
// the way the organisation list and the check that the organisation is still authorised.
#include <expected>
#include <string>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::string_view kNotConnectedToXero = "Not connected to Xero.";

// Success, or one message for the user, for the user's own connection (a team's projects come from the
// team service: see team/project_sync.h). Only a sync that read every list replaces the cache (and
// `last_synced_at`); the organisation list is rewritten as soon as the connections are read.
std::expected<void, std::string> sync_own_xero_projects(Store& store, const Clock& clock, CredentialStore* credentials,
                                                        const HttpTransport& http, const ServiceAddresses& services);

// The catalogue as a JSON array (the `list_projects` command).
std::expected<std::string, std::string> project_catalogue_answer(Store& store);

}  // namespace tt
