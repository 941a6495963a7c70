#include "net/services.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "net/http.h"

namespace tt {
namespace {

constexpr std::uint16_t kDefaultCallbackPort = 47615;

struct Sources {
    bool environment;

    ServiceAddress checked(const char* variable, std::string_view built_in) const {
        if (environment) return service_base_url(variable, built_in);
        std::string url(built_in);
        while (!url.empty() && url.back() == '/') url.pop_back();
        if (!is_allowed_base_url(url))
            return std::unexpected("The built-in address " + url + " is not an https:// address.");
        return url;
    }

    // The site: the variable as given when set, only its trailing slashes dropped.
    std::string site(const char* variable, std::string_view built_in) const {
        const char* value = environment ? std::getenv(variable) : nullptr;
        std::string base = value ? std::string(value) : std::string(built_in);
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base;
    }

    // A page opened in the browser: the variable replaces the built-in address only when it is https,
    // or plain http to this machine.
    std::string page(const char* variable, std::string_view built_in) const {
        std::string_view chosen = built_in;
        if (const char* env = environment ? std::getenv(variable) : nullptr) {
            const std::string_view value = env;
            const bool loopback = value.starts_with("http://127.0.0.1") || value.starts_with("http://localhost");
            if (value.starts_with("https://") || loopback) chosen = value;
        }
        while (chosen.ends_with('/')) chosen.remove_suffix(1);
        return std::string(chosen);
    }

    // The callback port when the variable reads as one, the fixed port otherwise.
    std::uint16_t port(const char* variable) const {
        const char* value = environment ? std::getenv(variable) : nullptr;
        if (!value) return kDefaultCallbackPort;
        const std::string_view text(value);
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
            return kDefaultCallbackPort;
        return static_cast<std::uint16_t>(port);
    }
};

ServiceAddresses read(const Sources& from) {
    ServiceAddresses a;
    a.xero_identity = from.checked("TICKTALLY_XERO_IDENTITY_URL", "https://identity.xero.com");
    a.xero_api = from.checked("TICKTALLY_XERO_API_URL", "https://api.xero.com");
    a.xero_login = from.checked("TICKTALLY_XERO_LOGIN_URL", "https://login.xero.com");
    a.team = from.checked("TICKTALLY_TEAM_URL", TT_TEAM_URL);
    a.update = from.checked("TICKTALLY_UPDATE_URL", TT_UPDATE_URL);
    a.feedback = from.checked("TICKTALLY_FEEDBACK_URL", TT_FEEDBACK_URL);
    a.describe = from.checked("TICKTALLY_DESCRIBE_URL", TT_DESCRIBE_URL);
    a.anthropic = from.checked("TICKTALLY_ANTHROPIC_URL", TT_ANTHROPIC_URL);
    a.site = from.site("TICKTALLY_SITE_URL", TT_SITE_URL);
    a.team_admin = from.page("TICKTALLY_TEAM_ADMIN_URL", TT_TEAM_ADMIN_URL);
    a.callback_port = from.port("TICKTALLY_CALLBACK_PORT");
    return a;
}

}  // namespace

ServiceAddresses read_service_addresses() { return read(Sources{true}); }

ServiceAddresses built_in_service_addresses() { return read(Sources{false}); }

}  // namespace tt
