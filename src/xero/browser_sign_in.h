#pragma once
// The browser sign-in with Xero's login, as the Xero connection and the team join through Xero both
// make it: the OAuth 2 authorisation-code request with PKCE (S256) and a fresh state, the loopback
// listener the browser comes back to, the wait (ended by the caller or by the app quitting) and the
// result page. What the code is then used for is the caller's.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/services.h"
#include "platform/shell.h"
#include "util/clock.h"
#include "xero/callback_listener.h"

namespace tt {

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
std::expected<std::string, std::string> xero_authorize_url(const ServiceAddress& login, std::string_view client_id,
                                                           std::string_view redirect_uri, std::string_view scope,
                                                           std::string_view state, std::string_view code_challenge);

// What the browser came back with, and what exchanging it at the token endpoint needs.
struct SignInGrant {
    std::string code;
    std::string client_id;
    std::string redirect_uri;
    PkcePair pkce;
};

// The token request's form that trades the grant's code for tokens.
std::vector<std::pair<std::string, std::string>> code_exchange_form(const SignInGrant& grant);

// Why that trade failed, for the result page: a code Xero no longer takes reads as an expired link.
CallbackError code_exchange_error(std::string message);

// How one kind of sign-in differs from the other.
struct BrowserSignIn {
    std::string_view scope;
    // The result page of a success says the team was joined rather than the organisation connected.
    bool team_sign_in = false;
    // A port held by a sign-in of this app that still waits for the browser answers kSignInAlreadyOpen
    // instead of the system's text.
    bool point_to_open_sign_in = false;
};

// Turns the browser's code into the signed-in name (the organisation, or the team), or the failure the
// browser's page shows. It runs while the browser waits for the page.
using FinishSignIn = std::function<CallbackOutcome(const SignInGrant& grant)>;

// The whole round trip through the browser: answers the signed-in name, or the text of what failed
// (the page's failure description once the browser came back). `stop` ends the wait for the browser,
// as stop_xero_sign_ins() does.
// The sign-in page, the callback port and the site come from `services`.
std::expected<std::string, std::string> run_browser_sign_in(const BrowserSignIn& how, const Clock& clock, Shell* shell,
                                                             const ServiceAddresses& services,
                                                             const FinishSignIn& finish, std::stop_token stop = {});

// Ends every sign-in that is waiting for the browser, with "Xero sign-in was stopped.": the app calls it
// when it quits, so quitting never waits for a browser that will not come back.
void stop_xero_sign_ins();
// What stop_xero_sign_ins() stops: every sign-in takes it before it binds the listener.
std::stop_token sign_in_stop_token();

}  // namespace tt
