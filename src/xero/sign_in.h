#pragma once
// Connecting the app to a Xero organisation: the browser sign-in (browser_sign_in.h), the code
// exchange and the connection set-up (tokens,
// organisations, the connected organisation and the signed-in Projects user), then the first sync.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/clock.h"
#include "xero/browser_sign_in.h"
#include "xero/callback_listener.h"
#include "xero/xero_records.h"

namespace tt {

inline constexpr std::string_view kXeroScope = "openid profile email offline_access projects";
inline constexpr std::string_view kOnTeamConnectMessage =
    "You're on a team: your admin connects Xero for everyone. Leave the team in Settings to connect your own.";

// "{login}/identity/connect/authorize?…" asking for kXeroScope (see browser_sign_in.h).
std::expected<std::string, std::string> xero_authorize_url(const ServiceAddress& login, std::string_view client_id,
                                                           std::string_view redirect_uri, std::string_view state,
                                                           std::string_view code_challenge);

// What the set-up reads from the tokens (their payloads, without checking signatures).
struct IdClaims {
    std::optional<std::string> email;
    std::optional<std::string> preferred_username;
    std::optional<std::string> given_name;
    std::optional<std::string> family_name;
    bool operator==(const IdClaims&) const = default;
};
struct AccessClaims {
    std::optional<std::string> authentication_event_id;
    bool operator==(const AccessClaims&) const = default;
};
// A token that cannot be read gives claims with every member absent.
IdClaims read_id_claims(std::string_view jwt);
AccessClaims read_access_claims(std::string_view jwt);

// The connection this sign-in made: the organisations of this sign-in's authentication event when
// there are any, else all organisations; of those the latest "updatedDateUtc" (later in the list wins
// a tie). None without an organisation.
std::optional<XeroConnection> choose_connection(const std::vector<XeroConnection>& connections,
                                                const AccessClaims& claims);

// Turns the authorization code into a working connection; answers the organisation's name.
std::expected<std::string, CallbackError> finish_xero_connect(Store& store, const Clock& clock,
                                                              CredentialStore* credentials, const HttpTransport& http,
                                                              const ServiceAddresses& services,
                                                              const SignInGrant& grant);

// The whole sign-in (the `xero_connect` command): answers the status JSON after the first sync, or
// the message. `stop` ends the wait for the browser.
std::expected<std::string, std::string> xero_connect(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     Shell* shell, const HttpTransport& http,
                                                     const ServiceAddresses& services, std::stop_token stop = {});

}  // namespace tt
