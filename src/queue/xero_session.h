#pragma once
// The route of one push batch or remote delete: the user's own Xero connection, or the team service
// when this computer is on a team. Made at the start of the batch and dropped with it. It sits with the
// push queue, above both routes.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"
#include "team/team_client.h"
#include "util/clock.h"
#include "xero/tokens.h"

namespace tt {

// Direct to Xero with the user's tokens.
struct XeroRoute {
    TokenSet tokens;  // at least two minutes left when the session was opened
    std::string tenant_id;
    std::optional<std::string> xero_user_id;  // the user's Projects user; none when not matched
    HttpClient client;
    // Xero's API host, as read at start-up: the time-entry addresses are built on it. One that is not
    // allowed stays its error, and each request of the batch answers with it.
    ServiceAddress api;
};

// Through the team service, which holds the team's Xero connection.
struct TeamRoute {
    TeamClient client;
    std::optional<std::string> xero_user_id;  // "team" when the member is matched
};

struct XeroSession {
    std::variant<XeroRoute, TeamRoute> route;

    const std::optional<std::string>& xero_user_id() const;
    XeroRoute* xero() { return std::get_if<XeroRoute>(&route); }
    TeamRoute* team() { return std::get_if<TeamRoute>(&route); }
};

// Reads the connection and team rows and opens the route: "Not connected to Xero." without a connection,
// the team client's text on a team (services.team), the token step's text otherwise (services.xero_identity).
// Writes nothing to the store.
std::expected<XeroSession, std::string> open_xero_session(Store& store, const Clock& clock, CredentialStore* credentials,
                                                         const HttpTransport& http, const ServiceAddresses& services);

}  // namespace tt
