#include "xero/sign_in.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "net/http.h"
#include "store/push_schedule.h"
#include "store/xero_cache.h"
#include "util/json.h"
#include "xero/disconnect.h"
#include "xero/status.h"
#include "xero/sync.h"
#include "xero/tokens.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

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

// The stop of the sign-ins waiting now; replaced once used, so later sign-ins wait again.
std::mutex sign_in_stop_mutex;
std::stop_source sign_in_stop;

CallbackError setup_failure(std::string code, std::string message, CallbackPageKind kind = CallbackPageKind::Failed,
                            std::optional<std::string> organisation = std::nullopt) {
    return CallbackError{std::move(code), std::move(message), std::move(organisation), kind};
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += kBase64UrlAlphabet[(n >> 18) & 63];
        out += kBase64UrlAlphabet[(n >> 12) & 63];
        out += kBase64UrlAlphabet[(n >> 6) & 63];
        out += kBase64UrlAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        out += kBase64UrlAlphabet[(n >> 18) & 63];
        out += kBase64UrlAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8);
        out += kBase64UrlAlphabet[(n >> 18) & 63];
        out += kBase64UrlAlphabet[(n >> 12) & 63];
        out += kBase64UrlAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = base64url_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
        bits &= (1u << count) - 1;
    }
    if (bits != 0) return std::nullopt;  // leftover bits must be zero
    return out;
}

std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // The system's random source failed: nothing safe to sign in with, and no way to go on.
        std::abort();
    }
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

PkcePair make_pkce_pair() {
    PkcePair pair;
    pair.code_verifier = random_token();
    pair.code_challenge = pkce_challenge(pair.code_verifier);
    return pair;
}

std::expected<std::string, std::string> xero_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                                           std::string_view state, std::string_view code_challenge) {
    return xero_authorize_url(client_id, redirect_uri, kXeroScope, state, code_challenge);
}

std::expected<std::string, std::string> xero_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                                           std::string_view scope, std::string_view state,
                                                           std::string_view code_challenge) {
    auto login = xero_login_base_url();
    if (!login) return login;
    const std::array<std::pair<std::string_view, std::string_view>, 7> pairs{{
        {"response_type", "code"},
        {"client_id", client_id},
        {"redirect_uri", redirect_uri},
        {"scope", scope},
        {"state", state},
        {"code_challenge", code_challenge},
        {"code_challenge_method", "S256"},
    }};
    std::string url = *login + "/identity/connect/authorize?";
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url += '&';
        first = false;
        url += form_encode(name);
        url += '=';
        url += form_encode(value);
    }
    return url;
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

std::expected<std::string, CallbackError> finish_xero_connect(AppContext& context, const std::string& code,
                                                              const PkcePair& pkce, const std::string& client_id,
                                                              const std::string& redirect_uri) {
    Store& store = *context.store;
    HttpClient client;

    auto reply = request_xero_token(client, {{"grant_type", "authorization_code"},
                                             {"client_id", client_id},
                                             {"code", code},
                                             {"redirect_uri", redirect_uri},
                                             {"code_verifier", pkce.code_verifier}});
    if (!reply) {
        const bool expired = reply.error().find("invalid_grant") != std::string::npos;
        return std::unexpected(setup_failure(expired ? "invalid_grant" : "token_exchange_failed", reply.error(),
                                             expired ? CallbackPageKind::LinkExpired : CallbackPageKind::Failed));
    }

    const IdClaims id = reply->id_token ? read_id_claims(*reply->id_token) : IdClaims{};
    const AccessClaims access = read_access_claims(reply->access_token);

    auto tokens_saved = [&] {
        const auto no_refresh_meanwhile = lock_xero_tokens();
        return save_xero_tokens(context.credentials, *reply, context.clock->now_ms());
    }();
    if (!tokens_saved) {
        // Without its tokens this computer can never use or end the grant: hand it back at once, so no
        // live grant is left at Xero.
        (void)revoke_refresh_token(reply->refresh_token);
        return std::unexpected(setup_failure("token_storage_failed", tokens_saved.error()));
    }

    auto connections = fetch_connections(*context.clock, client, reply->access_token);
    if (!connections) return std::unexpected(setup_failure("connections_failed", connections.error()));

    if (auto written = replace_organisations(store, keep_organisations(*connections)); !written)
        return std::unexpected(setup_failure("store_failed", written.error().message));

    const auto chosen = choose_connection(*connections, access);
    if (!chosen)
        return std::unexpected(
            setup_failure("no_organisation", "This Xero login has no organisation connected to Ticktally."));

    auto projects_base = projects_base_url();
    if (!projects_base)
        return std::unexpected(setup_failure("projects_request_failed", projects_base.error(),
                                             CallbackPageKind::Failed, chosen->tenant_name));
    auto users = get_all_pages(*context.clock, client, reply->access_token, chosen->tenant_id,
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

std::expected<std::string, std::string> xero_connect(AppContext& context, std::stop_token stop) {
    PushBusy busy;
    Store& store = *context.store;
    // Taken before the listener is bound, so a quit from then on reaches this sign-in.
    const std::stop_token quitting = sign_in_stop_token();

    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) return std::unexpected(std::string(kOnTeamConnectMessage));

    auto configured_id = xero_sign_in_client_id();
    if (!configured_id) return std::unexpected(configured_id.error());
    const std::string client_id = std::move(*configured_id);
    const PkcePair pkce = make_pkce_pair();
    const std::string state = random_token();

    const std::uint16_t port = callback_port();
    auto listener = bind_callback_listener(port);
    // The port held by our own sign-in is no system fault: the user finishes that one instead.
    if (!listener) return std::unexpected(waiting_for_browser() ? std::string(kSignInAlreadyOpen) : listener.error());
    const std::string redirect_uri = callback_redirect_uri(port);

    auto url = xero_authorize_url(client_id, redirect_uri, state, pkce.code_challenge);
    if (!url) return std::unexpected(url.error());
    if (context.shell == nullptr) return std::unexpected(std::string("No browser can be opened here."));
    if (auto opened = context.shell->open_url(*url); !opened) return std::unexpected(opened.error());

    // Either the caller's stop or the app's quitting ends the wait.
    std::stop_source waiting;
    const std::stop_callback on_stop(stop, [&waiting] { waiting.request_stop(); });
    const std::stop_callback on_quit(quitting, [&waiting] { waiting.request_stop(); });
    auto accepted = run_callback_server(std::move(*listener), state, *context.clock, waiting.get_token());
    if (!accepted) return std::unexpected(accepted.error());

    std::expected<std::string, CallbackError> outcome = accepted->result;
    if (outcome) outcome = finish_xero_connect(context, *outcome, pkce, client_id, redirect_uri);

    const CallbackOutcome page_outcome =
        outcome ? CallbackOutcome(*outcome) : CallbackOutcome(callback_failure(outcome.error()));
    const std::string page =
        render_callback_page(page_outcome, false, local_moment_now(context.clock->now_ms()));
    accepted->connection.write_all(callback_page_response(page));  // a browser that went away changes nothing
    accepted->connection.close();

    if (!outcome) return std::unexpected(outcome.error().message);
    // Connected: entries that fell due while signed out go out now, not after the queue's back-off.
    kick_push_queue();

    if (auto synced = sync_xero_projects(context); !synced) return std::unexpected(synced.error());
    return xero_status_answer(store);
}

std::stop_token sign_in_stop_token() {
    std::lock_guard lock(sign_in_stop_mutex);
    return sign_in_stop.get_token();
}

void stop_xero_sign_ins() {
    std::lock_guard lock(sign_in_stop_mutex);
    sign_in_stop.request_stop();
    sign_in_stop = std::stop_source();
}

void register_xero_sign_in_commands(Dispatcher& d) {
    d.add("xero_connect", [](AppContext& ctx, const Args&) -> CommandResult { return xero_connect(ctx); });
}

}  // namespace tt
