#pragma once
// The addresses of the remote services, read once at start-up and handed to whatever talks to them.
// Each can be replaced through the environment (tests run their services on this machine); an
// address that is not allowed stays an error, and the operation that needs it answers with it.
#include <cstdint>
#include <expected>
#include <string>

namespace tt {

using ServiceAddress = std::expected<std::string, std::string>;

// The sign-in's loopback port, unless a test names another.
inline constexpr std::uint16_t kDefaultCallbackPort = 47615;

struct ServiceAddresses {
    ServiceAddress xero_identity;  // tokens and connections
    ServiceAddress xero_api;       // Projects
    ServiceAddress xero_login;     // the browser's sign-in page
    ServiceAddress team;           // the team service
    ServiceAddress update;         // the update feed's folder
    ServiceAddress feedback;       // the feedback board
    ServiceAddress describe;       // the hosted description service
    ServiceAddress anthropic;      // the model API, with the user's own key
    // The web site and the team admin page: opened in the browser, never requested.
    std::string site;
    std::string team_admin;
    // The loopback port of the browser sign-in's callback.
    std::uint16_t callback_port = kDefaultCallbackPort;
};

// Reads every address from the environment or the build's built-in ones.
ServiceAddresses read_service_addresses();

}  // namespace tt
