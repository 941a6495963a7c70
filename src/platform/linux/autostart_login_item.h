#pragma once
// Open at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/hk.fernbrook.ticktally.desktop
// (default ~/.config/autostart). The entry starts the app with "--background".
#include <filesystem>

#include "platform/login_item.h"

namespace tt {

class AutostartLoginItem final : public LoginItem {
public:
    // `program` is what the entry starts: the stable launcher of an installed layout, not a version folder.
    explicit AutostartLoginItem(std::filesystem::path program);
    std::expected<void, std::string> set_enabled(bool on) override;
    std::expected<bool, std::string> is_enabled() override;

    // Rewrites an enabled entry of ours whose Exec names another program (an older version's folder, a
    // moved program); answers whether it did. A missing or switched-off entry stays as it is.
    std::expected<bool, std::string> point_at_program();

    // Where the entry lives, resolved from the environment at each call.
    static std::expected<std::filesystem::path, std::string> entry_path();

private:
    std::expected<std::filesystem::path, std::string> absolute_program() const;

    std::filesystem::path program_;
};

}  // namespace tt
