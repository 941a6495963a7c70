#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tt {

class FakeShell final : public Shell {
public:
    void refresh_tray() override {
        std::lock_guard lock(mutex_);
        ++tray_refreshes;
    }
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event), payload_json);
    }
    void show_popover() override {
        std::lock_guard lock(mutex_);
        ++popover_shows;
    }
    std::expected<void, std::string> open_workspace_window() override {
        std::lock_guard lock(mutex_);
        ++workspace_opens;
        return {};
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_urls.push_back(url);
        return {};
    }
    void quit() override {
        std::lock_guard lock(mutex_);
        quit_requested = true;
    }
    std::expected<std::string, std::string> set_shortcut(const std::string& accelerator) override {
        std::lock_guard lock(mutex_);
        shortcut = accelerator;
        return shortcut;
    }
    std::string current_shortcut() override {
        std::lock_guard lock(mutex_);
        return shortcut;
    }
    int count(std::string_view event) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events) n += e.first == event;
        return n;
    }

    int tray_refreshes = 0;
    int popover_shows = 0;
    int workspace_opens = 0;
    bool quit_requested = false;
    std::string shortcut = "CommandOrControl+Alt+Shift+P";
    std::vector<std::string> opened_urls;
    std::vector<std::pair<std::string, std::string>> events;

private:
    mutable std::mutex mutex_;
};

}  // namespace tt
