#include "xero/sign_in.h"

#include <fmt/format.h>

#include "net/http.h"
#include "store/push_schedule.h"
#include "store/xero_cache.h"
#include "util/json.h"
#include "xero/status.h"
#include "xero/sync.h"
#include "xero/tokens.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

// The JSON payload of a token: its second "."-separated segment, trailing "=" removed.
std::optional<JValue> jwt_payload(std::string_view jwt) {
    const auto first = jwt.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view segment = jwt.substr(first + 1);
    segment = segment.substr(0, segment.find('.'));
    while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
    const auto bytes = base64url_decode(segment);
    if (!bytes) return std::nullopt;
    auto value = parse_json(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// Reads the listed text members (null is absent); any fault (a member twice, a wrong kind) gives false.
bool read_text_claims(const JValue& payload, std::initializer_list<std::pair<std::string_view, std::optional<std::string>*>> wanted) {
    for (const auto& [name, slot] : wanted) {
        auto member = find_member(payload, name);
        if (!member) return false;
        if (!*member || (*member)->is_null()) continue;
        if ((*member)->kind != JValue::Kind::String) return false;
        *slot = (*member)->s;
    }
    return true;
}

CallbackError setup_failure(std::string code, std::string message, CallbackPageKind kind = CallbackPageKind::Failed,
                            std::optional<std::string> organisation = std::nullopt) {
    return CallbackError{std::move(code), std::move(message), std::move(organisation), kind};
}

}  // namespace

std::expected<std::string, std::string> xero_authorize_url(const ServiceAddress& login, std::string_view client_id,
                                                           std::string_view redirect_uri, std::string_view state,
                                                           std::string_view code_challenge) {
    return xero_authorize_url(login, client_id, redirect_uri, kXeroScope, state, code_challenge);
}

IdClaims read_id_claims(std::string_view jwt) {
    const auto payload = jwt_payload(jwt);
    if (!payload) return {};
    IdClaims claims;
    if (!read_text_claims(*payload, {{"email", &claims.email},
                                     {"preferred_username", &claims.preferred_username},
                                     {"given_name", &claims.given_name},
                                     {"family_name", &claims.family_name}}))
        return {};
    return claims;
}

AccessClaims read_access_claims(std::string_view jwt) {
    const auto payload = jwt_payload(jwt);
    if (!payload) return {};
    AccessClaims claims;
    if (!read_text_claims(*payload, {{"authentication_event_id", &claims.authentication_event_id}})) return {};
    return claims;
}

std::optional<XeroConnection> choose_connection(const std::vector<XeroConnection>& connections,
                                                const AccessClaims& claims) {
    std::vector<const XeroConnection*> candidates;
    if (claims.authentication_event_id) {
        for (const auto& c : connections)
            if (c.tenant_type == "ORGANISATION" && c.auth_event_id == claims.authentication_event_id)
                candidates.push_back(&c);
    }
    if (candidates.empty()) {
        for (const auto& c : connections)
            if (c.tenant_type == "ORGANISATION") candidates.push_back(&c);
    }
    const XeroConnection* best = nullptr;
    for (const auto* c : candidates) {
        // Later in the list wins a tie, so compare with "not greater than".
        if (!best || !(best->updated_date_utc > c->updated_date_utc)) best = c;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::expected<std::string, CallbackError> finish_xero_connect(Store& store, const Clock& clock,
                                                              CredentialStore* credentials, const HttpTransport& http,
                                                              const ServiceAddresses& services,
                                                              const SignInGrant& grant) {
    HttpClient client = http.client();

    auto reply = request_xero_token(client, services.xero_identity, code_exchange_form(grant));
    if (!reply) return std::unexpected(code_exchange_error(reply.error()));

    const IdClaims id = reply->id_token ? read_id_claims(*reply->id_token) : IdClaims{};
    const AccessClaims access = read_access_claims(reply->access_token);

    auto tokens_saved = [&] {
        const auto no_refresh_meanwhile = lock_xero_tokens();
        return save_xero_tokens(credentials, *reply, clock.now_ms());
    }();
    if (!tokens_saved) {
        // Without its tokens this computer can never use or end the grant: hand it back at once, so no
        // live grant is left at Xero.
        (void)revoke_refresh_token(http, services.xero_identity, reply->refresh_token);
        return std::unexpected(setup_failure("token_storage_failed", tokens_saved.error()));
    }

    auto connections = fetch_connections(clock, client, services.xero_api, reply->access_token);
    if (!connections) return std::unexpected(setup_failure("connections_failed", connections.error()));

    if (auto written = replace_organisations(store, keep_organisations(*connections)); !written)
        return std::unexpected(setup_failure("store_failed", written.error().message));

    const auto chosen = choose_connection(*connections, access);
    if (!chosen)
        return std::unexpected(
            setup_failure("no_organisation", "This Xero login has no organisation connected to Ticktally."));

    auto projects_base = projects_base_url(services.xero_api);
    if (!projects_base)
        return std::unexpected(setup_failure("projects_request_failed", projects_base.error(),
                                             CallbackPageKind::Failed, chosen->tenant_name));
    auto users = get_all_pages(clock, client, reply->access_token, chosen->tenant_id,
                               *projects_base + "/projectsusers");
    if (!users) {
        const std::string& text = users.error();
        if (text.find("(403") != std::string::npos || text.find("(401") != std::string::npos)
            return std::unexpected(setup_failure(
                "projects_unavailable",
                fmt::format("{} doesn't have Xero Projects, or your Xero user can't use it. ({})", chosen->tenant_name,
                            text),
                CallbackPageKind::ProjectsNeeded, chosen->tenant_name));
        return std::unexpected(
            setup_failure("projects_request_failed", text, CallbackPageKind::Failed, chosen->tenant_name));
    }

    const std::optional<std::string> email = id.email ? id.email : id.preferred_username;
    std::optional<ProjectsUser> user;
    if (email) user = find_user_by_email(*users, *email);

    std::optional<std::string> user_name;
    if (user) {
        user_name = user->name;
    } else {
        std::string joined;
        if (id.given_name) joined = *id.given_name;
        if (id.family_name) joined += (id.given_name ? " " : "") + *id.family_name;
        if (!joined.empty()) user_name = joined;
    }

    const ConnectionRow row{
        .tenant_id = chosen->tenant_id,
        .org_name = chosen->tenant_name,
        .xero_user_id = user ? std::optional<std::string>(user->user_id) : std::nullopt,
        .user_name = user_name,
        .email = email,
        .last_synced_at = std::nullopt,
    };
    if (auto saved = save_connection_row(store, row); !saved)
        return std::unexpected(setup_failure("store_failed", saved.error().message));
    return chosen->tenant_name;
}

std::expected<std::string, std::string> xero_connect(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     Shell* shell, const HttpTransport& http,
                                                     const ServiceAddresses& services, std::stop_token stop) {
    PushBusy busy;
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) return std::unexpected(std::string(kOnTeamConnectMessage));

    const BrowserSignIn how{.scope = kXeroScope, .team_sign_in = false, .point_to_open_sign_in = true};
    auto connected = run_browser_sign_in(
        how, clock, shell, services,
        [&](const SignInGrant& grant) -> CallbackOutcome {
            auto organisation = finish_xero_connect(store, clock, credentials, http, services, grant);
            if (!organisation) return callback_failure(organisation.error());
            return *organisation;
        },
        stop);
    if (!connected) return std::unexpected(connected.error());
    // Connected: entries that fell due while signed out go out now, not after the queue's back-off.
    kick_push_queue();

    if (auto synced = sync_own_xero_projects(store, clock, credentials, http, services); !synced)
        return std::unexpected(synced.error());
    return xero_status_answer(store);
}

}  // namespace tt
