#pragma once
// The app's "open at login" switch. Launched from it, the app gets the argument "--background".
#include <expected>
#include <string>

namespace tt {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual std::expected<void, std::string> set_enabled(bool on) = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace tt
