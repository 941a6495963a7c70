#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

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
    int count(std::string_view event) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events) n += e.first == event;
        return n;
    }

    int tray_refreshes = 0;
    int popover_shows = 0;
    std::vector<std::pair<std::string, std::string>> events;

private:
    mutable std::mutex mutex_;
};

}  // namespace tt
