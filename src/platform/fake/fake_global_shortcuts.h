#pragma once
// The global-shortcut facility as a list of registrations; `press` fires a handler as a key press would.
#include <algorithm>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tt {

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    struct Registration {
        Accelerator accelerator;
        std::function<void()> on_press;
    };

    std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                       std::function<void()> on_press) override {
        attempts.push_back(accelerator);
        for (const auto& [refused_key, message] : refused)
            if (accelerator.key == refused_key) return std::unexpected(message);
        // The system refuses a second grab of the same keys.
        for (const auto& r : registrations)
            if (r.accelerator == accelerator) return std::unexpected(std::string("already grabbed"));
        registrations.push_back(Registration{accelerator, std::move(on_press)});
        return {};
    }
    void unregister_all() override {
        ++unregister_calls;
        registrations.clear();
    }

    // Presses the keys of the one registered shortcut; false when there is none to press.
    bool press() {
        if (registrations.size() != 1) return false;
        auto handler = registrations.front().on_press;  // a handler may replace the registrations
        handler();
        return true;
    }
    std::vector<Accelerator> registered() const {
        std::vector<Accelerator> out;
        for (const auto& r : registrations) out.push_back(r.accelerator);
        return out;
    }

    // Keys the system will not grab, with the facility's message.
    std::map<std::string, std::string> refused;
    std::vector<Accelerator> attempts;
    std::vector<Registration> registrations;
    int unregister_calls = 0;
};

}  // namespace tt
