#pragma once
// Time as the rest of the system sees it. Everything that depends on "now" or waits takes a Clock,
// so tests can move time by hand instead of sleeping.
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace tt {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall clock as epoch milliseconds; a clock set before 1970 reads as 0.
    virtual std::int64_t now_ms() const = 0;
    // Waits for `duration` (measured on this clock) or until `stop` is requested.
    // Answers false when the wait ended because of the stop request.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const override;
};

// The process's one system clock.
const Clock& system_clock();

}  // namespace tt
