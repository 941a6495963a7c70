#pragma once
#include <mutex>
#include <optional>

#include "platform/idle_source.h"

namespace tt {

class FakeIdleSource final : public IdleSource {
public:
    std::expected<std::uint64_t, std::string> idle_seconds() override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        return seconds_;
    }
    void set(std::uint64_t seconds) {
        std::lock_guard lock(mutex_);
        seconds_ = seconds;
        failure_.reset();
    }
    void fail(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }

private:
    std::mutex mutex_;
    std::uint64_t seconds_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace tt
