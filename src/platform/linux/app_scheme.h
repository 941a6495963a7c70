#pragma once
// The app's own scheme: which asset an app:// address names, and where a navigation may go.
#include <optional>
#include <string>
#include <string_view>

namespace tt {

// The asset path that an address on app://localhost names: the query and the fragment take no part,
// escapes are decoded and the bare root is the page. None for any other origin or a malformed escape.
//   "app://localhost/index.html?window=about" -> "/index.html"
//   "app://localhost/"                        -> "/index.html"
std::optional<std::string> resolve_app_path(std::string_view uri);

enum class NavigationTarget {
    AppPage,   // stays in the window
    External,  // http, https, mailto or tel: handed to the user's default handler
    Refused,   // anything else never loads
};

NavigationTarget classify_navigation(std::string_view uri);

}  // namespace tt
