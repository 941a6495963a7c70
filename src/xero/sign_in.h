#pragma once
// Connecting the app to a Xero organisation: the OAuth 2 authorisation-code sign-in with PKCE (S256)
// in the user's browser, the loopback callback, the code exchange and the connection set-up (tokens,
// organisations, the connected organisation and the signed-in Projects user), then the first sync.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "xero/callback_listener.h"
#include "xero/xero_records.h"

namespace tt {

class Dispatcher;

inline constexpr std::string_view kXeroScope = "openid profile email offline_access projects";
inline constexpr std::string_view kOnTeamConnectMessage =
    "You're on a team: your admin connects Xero for everyone. Leave the team in Settings to connect your own.";

struct PkcePair {
    std::string code_verifier;   // 43 characters
    std::string code_challenge;  // base64url(SHA-256(verifier)), 43 characters
};

// Base64url without "=" padding.
std::string base64url_encode(std::string_view bytes);
// Strict base64url without padding: none for a character outside the alphabet, a length that leaves
// one character over, or leftover bits that are not zero.
std::optional<std::string> base64url_decode(std::string_view text);

// 32 bytes from the system's secure random source, base64url: always 43 characters.
std::string random_token();
// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);
PkcePair make_pkce_pair();

// "{login}/identity/connect/authorize?response_type=code&client_id=…&redirect_uri=…&scope=…&state=…
// &code_challenge=…&code_challenge_method=S256", each name and value form-encoded.
std::expected<std::string, std::string> xero_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                                           std::string_view state, std::string_view code_challenge);
// The same address asking for `scope` (the team join asks for the identity scopes only).
std::expected<std::string, std::string> xero_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                                           std::string_view scope, std::string_view state,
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
std::expected<std::string, CallbackError> finish_xero_connect(AppContext& context, const std::string& code,
                                                              const PkcePair& pkce, const std::string& client_id,
                                                              const std::string& redirect_uri);

// The whole sign-in (the `xero_connect` command): answers the status JSON after the first sync, or
// the message. `stop` ends the wait for the browser.
std::expected<std::string, std::string> xero_connect(AppContext& context, std::stop_token stop = {});

// Ends every sign-in that is waiting for the browser, with "Xero sign-in was stopped.": the app calls it
// when it quits, so quitting never waits for a browser that will not come back.
void stop_xero_sign_ins();
// What stop_xero_sign_ins() stops: every sign-in takes it before it binds the listener.
std::stop_token sign_in_stop_token();

void register_xero_sign_in_commands(Dispatcher& dispatcher);

}  // namespace tt
