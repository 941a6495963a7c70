#pragma once
// Ending the Xero connection on this computer: the running timer is clocked off, the refresh token
// revoked at Xero (or, on a team, the team left), the stored tokens deleted and the cache wiped. It sits
// with the team because on a team the connection is the team's: disconnecting means leaving it.
#include <expected>
#include <optional>
#include <string>

#include <functional>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"

namespace tt {

// "Disconnected here, but Xero couldn't be told ({}). Remove Ticktally under Connected apps in Xero."
// for a failed revocation; none when it went through.
std::optional<std::string> disconnect_notice(const std::optional<std::string>& revocation_error);

// What clocks the running timer off (into an entry) before anything else happens.
using ClockOff = std::function<std::expected<void, std::string>()>;

// Success, a failure text (the disconnect stopped at that step; what was done stays done), or the
// notice when everything local was done but Xero could not be told.
std::expected<void, std::string> disconnect_xero(Store& store, CredentialStore* credentials, const HttpTransport& http,
                                                 const ServiceAddresses& services, const ClockOff& clock_off);

}  // namespace tt
