#include "platform/linux/app_scheme.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/linux/invoke_bridge.h"
#include "util/ascii.h"

namespace tt {

namespace {

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

}  // namespace

std::optional<std::string> resolve_app_path(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return std::nullopt;
    std::string_view rest = uri.substr(kAppOrigin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) rest = "/";
    if (rest.front() != '/') return std::nullopt;  // "app://localhost.other/..." or a port

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hex_digit_value(rest[i + 1]);
        const int lo = hex_digit_value(rest[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (path == "/") path = "/index.html";
    return path;
}

NavigationTarget classify_navigation(std::string_view uri) {
    if (is_app_page(uri)) return NavigationTarget::AppPage;
    static constexpr std::array<std::string_view, 4> kExternal = {"http", "https", "mailto", "tel"};
    const std::string scheme = scheme_of(uri);
    if (std::ranges::find(kExternal, scheme) != kExternal.end()) return NavigationTarget::External;
    return NavigationTarget::Refused;
}

}  // namespace tt
