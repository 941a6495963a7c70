#pragma once
// The user's idle time from the X server's MIT-SCREEN-SAVER extension. One display connection is
// opened at the first reading and kept for the life of the source; a failed open is tried again at the
// next reading, so a display that appears later is picked up.
#include <memory>
#include <mutex>

#include "platform/idle_source.h"

namespace tt {

class XssIdleSource final : public IdleSource {
public:
    XssIdleSource();
    ~XssIdleSource() override;
    XssIdleSource(const XssIdleSource&) = delete;
    XssIdleSource& operator=(const XssIdleSource&) = delete;

    // Whole seconds since the last keyboard or mouse input, or why the X server could not say.
    std::expected<std::uint64_t, std::string> idle_seconds() override;

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tt
