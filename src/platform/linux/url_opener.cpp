#include "platform/linux/url_opener.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/linux/app_scheme.h"

namespace tt {

std::expected<void, std::string> open_external_url(const std::string& url) {
    if (classify_navigation(url) != NavigationTarget::External)
        return std::unexpected(fmt::format("refusing to open \"{}\": only web, mail and telephone addresses open", url));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string reason = error && error->message ? error->message : "no handler for the address";
    if (error) g_error_free(error);
    // Without a desktop's handler registry: the desktop's own opener, given the address as one argument.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr))
        return {};
    return std::unexpected(reason);
}

}  // namespace tt
