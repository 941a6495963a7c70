#pragma once
// Switching the connection to another organisation of the same Xero login.
#include <expected>
#include <string>

#include "commands/context.h"

namespace tt {

// The switch: refused on a team, without a connection, for a tenant not in the organisation list, and
// while entries or a running timer on tasks of the current organisation are not in Xero yet. Then it
// matches the user among the new organisation's Projects users by e-mail, replaces the connection
// (the old cache goes) and syncs the new organisation. Choosing the current tenant changes nothing.
std::expected<void, std::string> choose_xero_organisation(AppContext& context, const std::string& tenant_id);

// The `xero_choose_organisation` command: the switch with the busy counter held up, the tray rebuilt
// whatever happened, then the status JSON.
std::expected<std::string, std::string> xero_choose_organisation_command(AppContext& context,
                                                                          const std::string& tenant_id);

}  // namespace tt
