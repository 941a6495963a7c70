#pragma once
// Seconds since the user's last keyboard or mouse input.
#include <cstdint>
#include <expected>
#include <string>

namespace tt {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    virtual std::expected<std::uint64_t, std::string> idle_seconds() = 0;
};

}  // namespace tt
