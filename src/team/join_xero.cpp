/*
 * Exchanges a browser sign-in's grant for an ID token, posts that token to the team service and
 * completes the join from the reply, all inside the sign-in's callback. join_team_via_xero runs
 * the pre-check first and passes its verdict, the team last left if there is one, on to
 * finish_team_join. Errors met in the callback leave as a CallbackFailure, while choices is an
 * extra result filled by reference.
 */
#include "team/join_xero.h"

#include "net/http.h"
#include "team/join.h"
#include "team/join_check.h"
#include "xero/browser_sign_in.h"
#include "xero/tokens.h"

namespace tt {

namespace {

// The ID token of the token endpoint's reply (none when absent or null); nothing else is read, and
// the access and refresh tokens are dropped with the reply.
std::expected<std::optional<std::string>, std::string> request_id_token(
    const HttpTransport& http, const ServiceAddress& identity,
    const std::vector<std::pair<std::string, std::string>>& form) {
    HttpClient client = http.client();
    auto body = post_xero_token_form(client, identity, form);
    if (!body) return std::unexpected(body.error());
    auto parsed = parse_json(*body);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kUnreadableTokenReply));
    // Keeps an absent token apart from an unreadable reply: a missing key or {"id_token":null}
    // gives an empty optional, which the caller reports as no_id_token, while a value that is not
    // a string makes the reply unreadable.
    auto id_token = find_member(*parsed, "id_token");
    if (!id_token) return std::unexpected(std::string(kUnreadableTokenReply));
    if (!*id_token || (*id_token)->is_null()) return std::optional<std::string>();
    auto text = read_string(**id_token);
    if (!text) return std::unexpected(std::string(kUnreadableTokenReply));
    return std::optional<std::string>(std::move(*text));
}

// Team service errors and local join errors share this one code, so only the message tells them
// apart.
CallbackFailure join_failure(std::string message) {
    return CallbackFailure{"team_join_failed", std::move(message), std::nullopt, CallbackPageKind::Failed};
}

}  // namespace

std::expected<void, std::string> join_via_xero_login(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     Shell* shell, const HttpTransport& http,
                                                     const ServiceAddresses& services, std::string_view scope,
                                                     const std::optional<std::string>& team_id,
                                                     const std::optional<LeftTeam>& left,
                                                     std::vector<TeamChoice>& choices, std::stop_token stop) {
    const BrowserSignIn how{.scope = scope, .team_sign_in = true, .point_to_open_sign_in = false};
    // The team's name on success; the browser waits for the whole join, the first sync included.
    auto joined = run_browser_sign_in(
        how, clock, shell, services,
        [&](const SignInGrant& grant) -> CallbackOutcome {
            auto id_token = request_id_token(http, services.xero_identity, code_exchange_form(grant));
            if (!id_token) return callback_failure(code_exchange_error(id_token.error()));
            if (!*id_token)
                return CallbackFailure{"no_id_token", "Xero didn't say who you are.", std::nullopt,
                                       CallbackPageKind::Failed};

            // No member token exists before the join, so this client sends no Authorization header
            // and the ID token in the body identifies the person.
            auto client = team_client_without_token(http, services.team);
            if (!client) return join_failure(client.error());
            auto reply = post_join_xero(*client, **id_token, team_id);
            if (!reply) {
                // Written for this code alone, so the caller should pass an empty list. The call
                // still fails: the chosen team comes back as team_id in a new call, which runs a
                // new sign-in.
                if (reply.error().code == "choose_team") choices = reply.error().teams;
                return join_failure(reply.error().message);
            }
            auto team = finish_team_join(store, clock, credentials, http, services.team, *reply, left);
            if (!team) return join_failure(team.error());
            return *team;
        },
        stop);
    if (!joined) return std::unexpected(joined.error());
    return {};
}

std::expected<void, std::string> join_team_via_xero(Store& store, const Clock& clock, CredentialStore* credentials,
                                                    Shell* shell, const HttpTransport& http,
                                                    const ServiceAddresses& services,
                                                    const std::optional<std::string>& team_id,
                                                    std::vector<TeamChoice>& choices, std::stop_token stop) {
    // Runs before the browser opens, so a refused join costs the user no sign-in.
    auto verdict = check_can_join_team(store);
    if (!verdict) return std::unexpected(verdict.error());
    return join_via_xero_login(store, clock, credentials, shell, http, services, kTeamSignInScope, team_id, *verdict,
                               choices, stop);
}

}  // namespace tt
