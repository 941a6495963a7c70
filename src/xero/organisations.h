#pragma once
// Switching the connection to another organisation of the same Xero login.
#include <expected>
#include <string>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// The switch: refused on a team, without a connection, for a tenant not in the organisation list, and
// while entries or a running timer on tasks of the current organisation are not in Xero yet. Then it
// matches the user among the new organisation's Projects users by e-mail, replaces the connection
// (the old cache goes) and syncs the new organisation. Choosing the current tenant changes nothing.
std::expected<void, std::string> choose_xero_organisation(Store& store, const Clock& clock, CredentialStore* credentials,
                                                          const HttpTransport& http, const ServiceAddresses& services,
                                                          const std::string& tenant_id);

}  // namespace tt
