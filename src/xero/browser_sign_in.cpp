#include "xero/browser_sign_in.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>

#include "net/http.h"
#include "xero/tokens.h"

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

// The stop of the sign-ins waiting now; replaced once used, so later sign-ins wait again.
std::mutex sign_in_stop_mutex;
std::stop_source sign_in_stop;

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

std::expected<std::string, std::string> xero_authorize_url(const ServiceAddress& login, std::string_view client_id,
                                                           std::string_view redirect_uri, std::string_view scope,
                                                           std::string_view state, std::string_view code_challenge) {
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

std::expected<std::string, std::string> run_browser_sign_in(const BrowserSignIn& how, const Clock& clock, Shell* shell,
                                                             const ServiceAddresses& services,
                                                             const FinishSignIn& finish, std::stop_token stop) {
    const std::uint16_t callback_port = services.callback_port;
    // Taken before the listener is bound, so a quit from then on reaches this sign-in.
    const std::stop_token quitting = sign_in_stop_token();
    auto configured_id = xero_sign_in_client_id();
    if (!configured_id) return std::unexpected(configured_id.error());
    SignInGrant grant;
    grant.client_id = std::move(*configured_id);
    grant.pkce = make_pkce_pair();
    const std::string state = random_token();

    auto listener = bind_callback_listener(callback_port);
    // The port held by our own sign-in is no system fault: the user finishes that one instead.
    if (!listener)
        return std::unexpected(how.point_to_open_sign_in && waiting_for_browser() ? std::string(kSignInAlreadyOpen)
                                                                                 : listener.error());
    grant.redirect_uri = callback_redirect_uri(callback_port);

    auto url = xero_authorize_url(services.xero_login, grant.client_id, grant.redirect_uri, how.scope, state,
                                  grant.pkce.code_challenge);
    if (!url) return std::unexpected(url.error());
    if (shell == nullptr) return std::unexpected(std::string("No browser can be opened here."));
    if (auto opened = shell->open_url(*url); !opened) return std::unexpected(opened.error());

    // Either the caller's stop or the app's quitting ends the wait.
    std::stop_source waiting;
    const std::stop_callback on_stop(stop, [&waiting] { waiting.request_stop(); });
    const std::stop_callback on_quit(quitting, [&waiting] { waiting.request_stop(); });
    auto accepted = run_callback_server(std::move(*listener), state, clock, waiting.get_token());
    if (!accepted) return std::unexpected(accepted.error());

    // The browser waits for the whole finish, whatever the caller does with the code.
    const CallbackOutcome outcome = [&]() -> CallbackOutcome {
        if (!accepted->result) return callback_failure(accepted->result.error());
        grant.code = *accepted->result;
        return finish(grant);
    }();

    const std::string page = render_callback_page(outcome, how.team_sign_in, local_moment_now(clock.now_ms()), services.site);
    accepted->connection.write_all(callback_page_response(page));  // a browser that went away changes nothing
    accepted->connection.close();

    if (const auto* failure = std::get_if<CallbackFailure>(&outcome))
        return std::unexpected(failure->error_description);
    return std::get<std::string>(outcome);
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

std::vector<std::pair<std::string, std::string>> code_exchange_form(const SignInGrant& grant) {
    return {{"grant_type", "authorization_code"},
            {"client_id", grant.client_id},
            {"code", grant.code},
            {"redirect_uri", grant.redirect_uri},
            {"code_verifier", grant.pkce.code_verifier}};
}

CallbackError code_exchange_error(std::string message) {
    const bool expired = message.find("invalid_grant") != std::string::npos;
    return CallbackError{expired ? "invalid_grant" : "token_exchange_failed", std::move(message), std::nullopt,
                         expired ? CallbackPageKind::LinkExpired : CallbackPageKind::Failed};
}

}  // namespace tt
