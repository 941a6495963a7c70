#pragma once
// The user's browser for sign-in tests: follows the authorize address at the fake Xero, then brings the
// redirect back to the app's loopback listener and reads the page.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "platform/shell.h"
#include "xero/loopback_client.h"

namespace tt::test {

class BrowserShell final : public Shell {
public:
    void refresh_tray() override { ++tray_refreshes; }
    void emit(std::string_view, const std::string&) override {}
    void show_popover() override {}
    std::expected<void, std::string> open_workspace_window() override { return {}; }
    std::expected<void, std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        if (follow) browser = std::jthread([this, url] { browse(url); });
        return {};
    }
    void quit() override {}
    std::expected<std::string, std::string> set_shortcut(const std::string& a) override { return a; }
    std::string current_shortcut() override { return {}; }

    // Waits for the browser to finish.
    void join() {
        if (browser.joinable()) browser.join();
    }

    int tray_refreshes = 0;
    std::uint16_t port = 0;
    bool follow = true;  // false: the user closed the tab
    bool prefer_ipv6 = true;
    bool reached_over_ipv6 = false;  // the callback went to [::1]
    std::function<std::string(std::string)> tamper = [](std::string redirect) { return redirect; };
    // Runs between Xero's redirect and the browser's request to the app (another page getting there first).
    std::function<void()> before_callback;
    std::vector<std::string> opened;
    std::string location;
    std::optional<std::string> page;

private:
    void browse(const std::string& url) {
        HttpClient client;
        auto reply = client.send(HttpRequest{"GET", url, {}, std::nullopt, std::nullopt});
        if (!reply || reply->status != 302 || !reply->header("location")) return;
        location = tamper(std::string(*reply->header("location")));
        const std::string origin = "http://localhost:" + std::to_string(port);
        if (location.rfind(origin, 0) != 0) return;
        if (before_callback) before_callback();
        // localhost as a browser reaches it: ::1 first where the machine has it, then 127.0.0.1.
        std::optional<test::LoopbackClient> app;
        if (prefer_ipv6) app.emplace(port, Loopback::V6);
        reached_over_ipv6 = app && app->connected();
        if (!reached_over_ipv6) app.emplace(port, Loopback::V4);
        app->send("GET " + location.substr(origin.size()) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        page = app->read_until_closed(60'000);
    }

    std::jthread browser;
};

}  // namespace tt::test
