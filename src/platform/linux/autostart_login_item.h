#pragma once
// Open at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/hk.fernbrook.ticktally.desktop
// (default ~/.config/autostart). The entry starts the app with "--background".
#include <filesystem>

#include "platform/login_item.h"

namespace tt {

class AutostartLoginItem final : public LoginItem {
public:
    explicit AutostartLoginItem(std::filesystem::path executable);
    std::expected<void, std::string> set_enabled(bool on) override;
    std::expected<bool, std::string> is_enabled() override;

    // Where the entry lives, resolved from the environment at each call.
    static std::expected<std::filesystem::path, std::string> entry_path();

private:
    std::filesystem::path executable_;
};

}  // namespace tt
