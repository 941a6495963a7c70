#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/app_scheme.h"

namespace tt {
namespace {

TEST(AppScheme, ResolvesAddressesOnTheAppOriginToAssetPaths) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        // The three windows' pages are one page: the query takes no part.
        {"app://localhost/index.html", "/index.html"},
        {"app://localhost/index.html?window=workspace", "/index.html"},
        {"app://localhost/index.html?window=about#top", "/index.html"},
        {"app://localhost/", "/index.html"},
        {"app://localhost", "/index.html"},
        {"app://localhost/?window=about", "/index.html"},
        {"app://localhost/assets/index-e9etd7qw.js", "/assets/index-e9etd7qw.js"},
        {"app://localhost/assets/a%20b.css", "/assets/a b.css"},
        {"app://localhost/assets/x.woff2#frag?not-a-query", "/assets/x.woff2"},
        // Other origins, ports and hosts that merely begin like ours.
        {"app://localhost.example/index.html", std::nullopt},
        {"app://localhost:8080/index.html", std::nullopt},
        {"app://other/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"", std::nullopt},
        // Broken escapes and an escaped NUL never reach the table.
        {"app://localhost/assets/a%2", std::nullopt},
        {"app://localhost/assets/a%zz", std::nullopt},
        {"app://localhost/assets/a%00.js", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_app_path(c.uri), c.path) << c.uri;
}

TEST(AppScheme, KeepsWindowsOnAppPagesAndSendsLinksOut) {
    struct Case {
        const char* uri;
        NavigationTarget target;
    };
    const Case cases[] = {
        {"app://localhost/index.html?window=workspace", NavigationTarget::AppPage},
        {"https://ticktally.app/help", NavigationTarget::External},
        {"http://example.com/", NavigationTarget::External},
        {"HTTPS://EXAMPLE.COM/", NavigationTarget::External},
        {"mailto:someone@example.com", NavigationTarget::External},
        {"tel:+852 1234 5678", NavigationTarget::External},
        {"app://localhost.evil/", NavigationTarget::Refused},
        {"app://localhost", NavigationTarget::Refused},
        {"file:///etc/passwd", NavigationTarget::Refused},
        {"javascript:alert(1)", NavigationTarget::Refused},
        {"data:text/html,<p>x</p>", NavigationTarget::Refused},
        {"about:blank", NavigationTarget::Refused},
        {"ftp://example.com/", NavigationTarget::Refused},
        {"httpx://example.com/", NavigationTarget::Refused},
        {"//example.com/", NavigationTarget::Refused},
        {"", NavigationTarget::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.target) << c.uri;
}

}  // namespace
}  // namespace tt
