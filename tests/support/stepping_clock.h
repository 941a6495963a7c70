#pragma once
// A clock for code that waits and then goes on by itself: each wait moves the time forward at once by
// its length and is written down, so a test reads what was waited without a thread to advance time.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace tt::test {

class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::int64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}

    std::int64_t now_ms() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        if (stop.stop_requested()) return false;
        std::lock_guard lock(mutex_);
        waits_.push_back(duration);
        now_ += duration.count();
        return true;
    }

    void advance(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        now_ += ms;
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::int64_t now_;
    mutable std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace tt::test
