#pragma once
// Ending the Xero connection on this computer: the running timer is clocked off, the refresh token
// revoked at Xero (or, on a team, the team left), the stored tokens deleted and the cache wiped.
#include <expected>
#include <optional>
#include <string>

#include "commands/context.h"

namespace tt {

// Asks Xero to revoke the refresh token, and with it the whole grant; none when it did, else why not.
std::optional<std::string> revoke_refresh_token(const std::string& refresh_token);

// "Disconnected here, but Xero couldn't be told ({}). Remove Ticktally under Connected apps in Xero."
// for a failed revocation; none when it went through.
std::optional<std::string> disconnect_notice(const std::optional<std::string>& revocation_error);

// Success, a failure text (the disconnect stopped at that step; what was done stays done), or the
// notice when everything local was done but Xero could not be told.
std::expected<void, std::string> disconnect_xero(AppContext& context);

// The `xero_disconnect` command: the disconnect, then the tray rebuilt whatever happened; null or the text.
std::expected<std::string, std::string> xero_disconnect_command(AppContext& context);

}  // namespace tt
