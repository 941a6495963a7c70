/*
 * Chooses the route by which a batch reaches Xero and packs what that route needs into one session
 * object. A stored connection is required first, since both routes take the Xero user id from it.
 * A team row then selects the team service; without one the user's own tokens are used. A failure
 * on the chosen route is returned as text, and the other route is not tried instead.
 */
#include "queue/xero_session.h"

#include "store/xero_cache.h"

namespace tt {

const std::optional<std::string>& XeroSession::xero_user_id() const {
    // The explicit return type keeps this a reference into the session, valid no longer than the
    // session and its current route.
    return std::visit([](const auto& r) -> const std::optional<std::string>& { return r.xero_user_id; }, route);
}

std::expected<XeroSession, std::string> open_xero_session(Store& store, const Clock& clock, CredentialStore* credentials,
                                                         const HttpTransport& http, const ServiceAddresses& services) {
    auto connection = load_connection(store);
    if (!connection) return std::unexpected(connection.error().message);
    if (!*connection) return std::unexpected(std::string("Not connected to Xero."));

    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) {
        // Whatever the team's status: the team service's answers decide what happens to the entries.
        auto client = open_team_client(credentials, http, services.team);
        if (!client) return std::unexpected(client.error());
        return XeroSession{TeamRoute{std::move(*client), (*connection)->xero_user_id}};
    }

    HttpClient client = http.client();
    auto tokens = get_xero_access_token(clock, credentials, client, services.xero_identity);
    if (!tokens) return std::unexpected(tokens.error());
    return XeroSession{XeroRoute{std::move(*tokens), (*connection)->tenant_id, (*connection)->xero_user_id,
                                 std::move(client), services.xero_api}};
}

}  // namespace tt
