#pragma once
#include <optional>

#include "platform/login_item.h"

namespace tt {

class FakeLoginItem final : public LoginItem {
public:
    std::expected<void, std::string> set_enabled(bool on) override {
        if (fail_with) return std::unexpected(*fail_with);
        enabled = on;
        return {};
    }
    std::expected<bool, std::string> is_enabled() override {
        if (fail_with) return std::unexpected(*fail_with);
        return enabled;
    }
    bool enabled = false;
    std::optional<std::string> fail_with;
};

}  // namespace tt
