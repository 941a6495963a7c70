#pragma once
// The user's Xero OAuth tokens: one JSON record in the keychain item "xero-tokens", handed out with at
// least two minutes left, refreshed (one refresh at a time in the process) when not.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::string_view kXeroTokensAccount = "xero-tokens";
inline constexpr std::string_view kXeroClientIdEnv = "TICKTALLY_XERO_CLIENT_ID";
// An access token with less than this left is refreshed before use.
inline constexpr std::int64_t kTokenRefreshMarginMs = 120'000;

struct TokenSet {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at_ms = 0;  // epoch ms at which the access token stops being valid
    bool operator==(const TokenSet&) const = default;
};

// The compact JSON stored in the keychain: {"access_token":…,"refresh_token":…,"expires_at_ms":…}.
std::string token_set_json(const TokenSet& tokens);
// Reads the stored JSON; the JSON reader's text when it is not a token set.
std::expected<TokenSet, std::string> parse_token_set(std::string_view text);

// The identity service's reply to a token request.
struct TokenResponse {
    std::string access_token;
    std::int64_t expires_in = 0;  // seconds
    std::string refresh_token;
    std::optional<std::string> id_token;
};

// The text of every token reply that cannot be read; it never quotes the reply, which holds tokens.
inline constexpr std::string_view kUnreadableTokenReply = "Xero's token reply could not be read.";

// TICKTALLY_XERO_CLIENT_ID when set (even empty), the built-in client id otherwise.
std::string xero_client_id();
// What a sign-in answers when this build has no client id and none is set for the run.
inline constexpr std::string_view kNoXeroClientIdMessage =
    "This build of Ticktally has no Xero client id, so it can't connect to Xero. Build it with "
    "-DTT_XERO_CLIENT_ID=<your Xero app's client id>, or set TICKTALLY_XERO_CLIENT_ID to it before "
    "starting Ticktally.";
// The client id a sign-in sends: kNoXeroClientIdMessage when it is empty, since Xero would only show
// its error page and the sign-in would wait for a browser that never comes back.
std::expected<std::string, std::string> xero_sign_in_client_id();
// "{identity}/connect/token", on Xero's identity host (ServiceAddresses::xero_identity); an identity
// address that is not allowed stays that error.
std::expected<std::string, std::string> xero_token_endpoint(const ServiceAddress& identity);

// The one lock of the token item. Every refresh holds it from reading the set to saving the new one;
// sign-in holds it to save its first set and disconnect to read, revoke and delete the set, so a refresh
// in flight can never write a grant back over a newer sign-in or after a disconnect removed it.
std::unique_lock<std::mutex> lock_xero_tokens();

// None when the item does not exist; the keychain's or the JSON reader's text on failure.
std::expected<std::optional<TokenSet>, std::string> load_xero_tokens(CredentialStore* credentials);

// Stores the set made from `reply` at `now_ms` (expiry = now + expires_in s) and answers it.
std::expected<TokenSet, std::string> save_xero_tokens(CredentialStore* credentials, const TokenResponse& reply,
                                                      std::int64_t now_ms);

// POSTs the form fields, in order, to the token endpoint and answers the body of a 2xx reply. Non-2xx:
// "Xero token request failed ({status}): {body}"; no answer: the HTTP client's text.
std::expected<std::string, std::string> post_xero_token_form(
    HttpClient& client, const ServiceAddress& identity, const std::vector<std::pair<std::string, std::string>>& form);

// The same, read as a token reply; an unreadable 2xx reply: kUnreadableTokenReply.
std::expected<TokenResponse, std::string> request_xero_token(
    HttpClient& client, const ServiceAddress& identity, const std::vector<std::pair<std::string, std::string>>& form);

// Refreshes `current` with its refresh token and saves the new set. A refused refresh leaves the
// stored set as it was: "Xero sign-in has expired. Connect again from Settings. ({})".
std::expected<TokenSet, std::string> refresh_xero_tokens(const Clock& clock, CredentialStore* credentials,
                                                         HttpClient& client, const ServiceAddress& identity,
                                                         const TokenSet& current);

// A stored set whose access token has at least kTokenRefreshMarginMs left, refreshing it first when
// needed. "Not signed in to Xero. Connect again from Settings." without stored tokens.
std::expected<TokenSet, std::string> get_xero_access_token(const Clock& clock, CredentialStore* credentials,
                                                           HttpClient& client, const ServiceAddress& identity);

// Asks Xero to revoke the refresh token, and with it the whole grant; none when it did, else why not.
std::optional<std::string> revoke_refresh_token(const HttpTransport& http, const ServiceAddress& identity,
                                                const std::string& refresh_token);

// What a forced refresh did: whether Xero rotated the refresh token, whether the keychain read back
// exactly the new set, and the new expiry.
struct ForceRefreshReport {
    bool rotated = false;
    bool persisted = false;
    std::int64_t expires_at_ms = 0;
    bool operator==(const ForceRefreshReport&) const = default;
};

// Refreshes the stored set whatever its expiry (the diagnostic `spike_xero_force_refresh`). "Not signed
// in to Xero." without stored tokens; otherwise the texts of the refresh.
std::expected<ForceRefreshReport, std::string> force_refresh_xero_tokens(const Clock& clock,
                                                                         CredentialStore* credentials,
                                                                         HttpClient& client,
                                                                         const ServiceAddress& identity);
// {"rotated":…,"persisted":…,"expiresAtMs":…}
std::string force_refresh_report_json(const ForceRefreshReport& report);

}  // namespace tt
