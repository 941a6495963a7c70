#pragma once
// User settings: text values in the table `setting`, never cached, so a change takes effect at each
// reader's next pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace tt {

inline constexpr std::string_view kDefaultShortcut = "CommandOrControl+Alt+Shift+P";

struct Settings {
    std::string shortcut = std::string(kDefaultShortcut);
    std::optional<std::int64_t> rounding_minutes;
    bool auto_push = true;
    std::optional<std::int64_t> idle_minutes = 10;
    bool crash_reports = true;
    bool show_elapsed = true;
    bool count_unpushed = false;
};

StoreResult<std::optional<std::string>> get_setting(Store& store, std::string_view key);
StoreResult<void> set_setting(Store& store, std::string_view key, std::string_view value);
// Reads the keys one by one; the first failure ends the load.
StoreResult<Settings> load_settings(Store& store);

// "1" is true, anything else false.
bool parse_setting_bool(std::string_view stored);
// A whole signed 64-bit decimal ("+15" reads 15); anything else, "off" among it, is none.
std::optional<std::int64_t> parse_setting_number(std::string_view stored);

}  // namespace tt
