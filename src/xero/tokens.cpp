#include "xero/tokens.h"

#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "util/json.h"
#include "util/saturating.h"

namespace tt {

namespace {

constexpr std::string_view kNotSignedIn = "Not signed in to Xero. Connect again from Settings.";

// Refresh tokens rotate: two refreshes at once would leave the keychain holding one that Xero has
// already replaced. Every refresh in the process runs under this lock.
std::mutex& refresh_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

// The JSON reader's text, without the part of the input it quotes: the input holds tokens.
std::string without_quoted_input(std::string message) {
    const auto last_read = message.find("; last read:");
    if (last_read != std::string::npos) message.erase(last_read);
    return message;
}

std::expected<std::string, std::string> required_string(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("missing field `{}`", name));
    return read_string(**member);
}

std::expected<std::int64_t, std::string> required_i64(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("missing field `{}`", name));
    return read_i64(**member);
}

std::expected<TokenResponse, std::string> parse_token_response(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kUnreadableTokenReply));
    TokenResponse reply;
    auto access = required_string(*parsed, "access_token");
    auto expires_in = required_i64(*parsed, "expires_in");
    auto refresh = required_string(*parsed, "refresh_token");
    auto id_token = find_member(*parsed, "id_token");
    if (!access || !expires_in || !refresh || !id_token) return std::unexpected(std::string(kUnreadableTokenReply));
    reply.access_token = std::move(*access);
    reply.expires_in = *expires_in;
    reply.refresh_token = std::move(*refresh);
    if (*id_token && !(*id_token)->is_null()) {
        auto id = read_string(**id_token);
        if (!id) return std::unexpected(std::string(kUnreadableTokenReply));
        reply.id_token = std::move(*id);
    }
    return reply;
}

bool fresh_enough(const TokenSet& tokens, std::int64_t now_ms) {
    return saturating_sub(tokens.expires_at_ms, now_ms) >= kTokenRefreshMarginMs;
}

// The refresh itself; the caller holds refresh_mutex().
std::expected<TokenSet, std::string> refresh_locked(const Clock& clock, CredentialStore* credentials,
                                                    HttpClient& client, const ServiceAddress& identity,
                                                    const TokenSet& current) {
    auto reply = request_xero_token(client, identity,
                                    {{"grant_type", "refresh_token"},
                                     {"client_id", xero_client_id()},
                                     {"refresh_token", current.refresh_token}});
    if (!reply)
        return std::unexpected(fmt::format("Xero sign-in has expired. Connect again from Settings. ({})", reply.error()));
    return save_xero_tokens(credentials, *reply, clock.now_ms());
}

}  // namespace

std::unique_lock<std::mutex> lock_xero_tokens() {
    return std::unique_lock(refresh_mutex());
}

std::string token_set_json(const TokenSet& tokens) {
    Json json;
    json["access_token"] = tokens.access_token;
    json["refresh_token"] = tokens.refresh_token;
    json["expires_at_ms"] = tokens.expires_at_ms;
    return dump_json(json);
}

std::expected<TokenSet, std::string> parse_token_set(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(without_quoted_input(parsed.error()));
    if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "struct TokenSet"));
    TokenSet tokens;
    auto access = required_string(*parsed, "access_token");
    if (!access) return std::unexpected(access.error());
    auto refresh = required_string(*parsed, "refresh_token");
    if (!refresh) return std::unexpected(refresh.error());
    auto expires = required_i64(*parsed, "expires_at_ms");
    if (!expires) return std::unexpected(expires.error());
    tokens.access_token = std::move(*access);
    tokens.refresh_token = std::move(*refresh);
    tokens.expires_at_ms = *expires;
    return tokens;
}

std::string xero_client_id() {
    if (const char* value = std::getenv(kXeroClientIdEnv.data())) return value;
    return TT_XERO_CLIENT_ID;
}

std::expected<std::string, std::string> xero_sign_in_client_id() {
    std::string id = xero_client_id();
    if (id.empty()) return std::unexpected(std::string(kNoXeroClientIdMessage));
    return id;
}

std::expected<std::string, std::string> xero_token_endpoint(const ServiceAddress& identity) {
    if (!identity) return identity;
    return *identity + "/connect/token";
}

std::expected<std::optional<TokenSet>, std::string> load_xero_tokens(CredentialStore* credentials) {
    auto entry = keychain_entry(credentials, kXeroTokensAccount);
    if (!entry) return std::unexpected(entry.error().message);
    auto secret = entry->get_password();
    if (!secret) {
        if (secret.error().kind == CredentialError::Kind::NoEntry) return std::optional<TokenSet>();
        return std::unexpected(secret.error().message);
    }
    auto tokens = parse_token_set(*secret);
    if (!tokens) return std::unexpected(tokens.error());
    return std::optional<TokenSet>(std::move(*tokens));
}

std::expected<TokenSet, std::string> save_xero_tokens(CredentialStore* credentials, const TokenResponse& reply,
                                                      std::int64_t now_ms) {
    TokenSet tokens{reply.access_token, reply.refresh_token,
                    saturating_add(now_ms, saturating_mul(reply.expires_in, 1000))};
    auto entry = keychain_entry(credentials, kXeroTokensAccount);
    if (!entry) return std::unexpected(fmt::format("Could not save rotated Xero tokens: {}", entry.error().message));
    auto written = entry->set_password(token_set_json(tokens));
    if (!written) return std::unexpected(fmt::format("Could not save rotated Xero tokens: {}", written.error().message));
    return tokens;
}

std::expected<std::string, std::string> post_xero_token_form(
    HttpClient& client, const ServiceAddress& identity, const std::vector<std::pair<std::string, std::string>>& form) {
    auto endpoint = xero_token_endpoint(identity);
    if (!endpoint) return std::unexpected(endpoint.error());
    HttpRequest request;
    request.method = "POST";
    request.url = *endpoint;
    request.body = form_urlencode(form);
    request.content_type = "application/x-www-form-urlencoded";
    auto reply = client.send(request);
    if (!reply) return std::unexpected(reply.error().message);
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
    return std::unexpected(
        fmt::format("Xero token request failed ({}): {}", status_text(reply->status), lossy_utf8(reply->body)));
}

std::expected<TokenResponse, std::string> request_xero_token(
    HttpClient& client, const ServiceAddress& identity, const std::vector<std::pair<std::string, std::string>>& form) {
    auto body = post_xero_token_form(client, identity, form);
    if (!body) return std::unexpected(body.error());
    return parse_token_response(*body);
}

std::expected<TokenSet, std::string> refresh_xero_tokens(const Clock& clock, CredentialStore* credentials,
                                                         HttpClient& client, const ServiceAddress& identity,
                                                         const TokenSet& current) {
    std::lock_guard lock(refresh_mutex());
    return refresh_locked(clock, credentials, client, identity, current);
}

std::expected<TokenSet, std::string> get_xero_access_token(const Clock& clock, CredentialStore* credentials,
                                                           HttpClient& client, const ServiceAddress& identity) {
    auto loaded = load_xero_tokens(credentials);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(std::string(kNotSignedIn));
    if (fresh_enough(**loaded, clock.now_ms())) return **loaded;

    std::lock_guard lock(refresh_mutex());
    // Another operation may have refreshed while this one waited for the lock: its set is the one
    // whose refresh token still works.
    auto again = load_xero_tokens(credentials);
    if (!again) return std::unexpected(again.error());
    if (!*again) return std::unexpected(std::string(kNotSignedIn));
    if (fresh_enough(**again, clock.now_ms())) return **again;
    return refresh_locked(clock, credentials, client, identity, **again);
}

std::expected<ForceRefreshReport, std::string> force_refresh_xero_tokens(const Clock& clock,
                                                                         CredentialStore* credentials,
                                                                         HttpClient& client,
                                                                         const ServiceAddress& identity) {
    // Read under the lock too: a set read before another refresh finished holds a spent refresh token.
    std::lock_guard lock(refresh_mutex());
    auto old = load_xero_tokens(credentials);
    if (!old) return std::unexpected(old.error());
    if (!*old) return std::unexpected(std::string("Not signed in to Xero."));
    auto fresh = refresh_locked(clock, credentials, client, identity, **old);
    if (!fresh) return std::unexpected(fresh.error());
    auto read_back = load_xero_tokens(credentials);
    if (!read_back) return std::unexpected(read_back.error());
    return ForceRefreshReport{fresh->refresh_token != (*old)->refresh_token, *read_back && **read_back == *fresh,
                              fresh->expires_at_ms};
}

std::string force_refresh_report_json(const ForceRefreshReport& report) {
    Json json;
    json["rotated"] = report.rotated;
    json["persisted"] = report.persisted;
    json["expiresAtMs"] = report.expires_at_ms;
    return dump_json(json);
}

std::optional<std::string> revoke_refresh_token(const HttpTransport& http, const ServiceAddress& identity,
                                                const std::string& refresh_token) {
    if (!identity) return identity.error();
    HttpClient client = http.client();
    HttpRequest request;
    request.method = "POST";
    request.url = *identity + "/connect/revocation";
    request.body = form_urlencode({{"token", refresh_token}, {"client_id", xero_client_id()}});
    request.content_type = "application/x-www-form-urlencoded";
    auto reply = client.send(request);
    if (!reply) return reply.error().message;
    if (reply->status >= 200 && reply->status <= 299) return std::nullopt;
    return fmt::format("{}: {}", status_text(reply->status), lossy_utf8(reply->body));
}

}  // namespace tt
