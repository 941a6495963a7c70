#pragma once
// A clock that only moves when a test moves it. Sleepers wake once the time they wait for is reached.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "util/clock.h"

namespace tt {

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}

    std::int64_t now_ms() const override {
        std::lock_guard lock(mutex_);
        return now_ < 0 ? 0 : now_;
    }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        const std::int64_t until = now_ + duration.count();
        ++sleepers_;
        ++sleeps_begun_;
        changed_.notify_all();
        const bool reached = changed_.wait(lock, stop, [&] { return now_ >= until; });
        --sleepers_;
        changed_.notify_all();
        return reached;
    }

    void set(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        now_ = ms;
        changed_.notify_all();
    }
    void advance(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        now_ += ms;
        changed_.notify_all();
    }
    // Blocks until at least `count` threads are waiting in sleep_for: lets a test know a loop is idle.
    void wait_for_sleepers(int count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleepers_ >= count; });
    }

    // Waits until sleep_for has been entered `count` times in all since the clock was made, and answers
    // whether it was before `limit` of real time ran out. Unlike a count of sleepers, it tells a thread
    // that went back to sleep from one that has not woken yet.
    bool wait_for_sleeps_begun(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sleeps_begun_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::int64_t now_;
    mutable int sleepers_ = 0;
    mutable int sleeps_begun_ = 0;
};

}  // namespace tt
