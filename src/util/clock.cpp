#include "util/clock.h"

#include <condition_variable>
#include <mutex>

namespace tt {

std::int64_t SystemClock::now_ms() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tt
