#include "net/services.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "net/http.h"

namespace tt {
namespace {

// The site: the variable as given when set, only its trailing slashes dropped.
std::string site(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    std::string base = value ? std::string(value) : std::string(built_in);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// A page opened in the browser: the variable replaces the built-in address only when it is https, or
// plain http to this machine.
std::string page(const char* variable, std::string_view built_in) {
    std::string_view chosen = built_in;
    if (const char* env = std::getenv(variable)) {
        const std::string_view value = env;
        const bool loopback = value.starts_with("http://127.0.0.1") || value.starts_with("http://localhost");
        if (value.starts_with("https://") || loopback) chosen = value;
    }
    while (chosen.ends_with('/')) chosen.remove_suffix(1);
    return std::string(chosen);
}

// The callback port when the variable reads as one, the fixed port otherwise.
std::uint16_t port(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return kDefaultCallbackPort;
    const std::string_view text(value);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
        return kDefaultCallbackPort;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

ServiceAddresses read_service_addresses() {
    ServiceAddresses a;
    a.xero_identity = service_base_url("TICKTALLY_XERO_IDENTITY_URL", "https://identity.xero.com");
    a.xero_api = service_base_url("TICKTALLY_XERO_API_URL", "https://api.xero.com");
    a.xero_login = service_base_url("TICKTALLY_XERO_LOGIN_URL", "https://login.xero.com");
    a.team = service_base_url("TICKTALLY_TEAM_URL", TT_TEAM_URL);
    a.update = service_base_url("TICKTALLY_UPDATE_URL", TT_UPDATE_URL);
    a.feedback = service_base_url("TICKTALLY_FEEDBACK_URL", TT_FEEDBACK_URL);
    a.describe = service_base_url("TICKTALLY_DESCRIBE_URL", TT_DESCRIBE_URL);
    a.anthropic = service_base_url("TICKTALLY_ANTHROPIC_URL", TT_ANTHROPIC_URL);
    a.site = site("TICKTALLY_SITE_URL", TT_SITE_URL);
    a.team_admin = page("TICKTALLY_TEAM_ADMIN_URL", TT_TEAM_ADMIN_URL);
    a.callback_port = port("TICKTALLY_CALLBACK_PORT");
    return a;
}

}  // namespace tt
