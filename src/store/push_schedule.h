#pragma once
// When an entry should reach Xero on its own: two minutes after it was saved, if automatic pushing
// applies. Nothing is sent here; the push queue takes the entry once it is due.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "store/entries.h"
#include "store/store.h"

namespace tt {

inline constexpr std::int64_t kAutoPushDelayMs = 120'000;

// Entries shorter than this are not pushed on their own: 60 s, or two thirds of the rounding step.
std::int64_t short_entry_threshold(const std::optional<std::int64_t>& rounding_minutes);

// Sets the entry's next push time to `at` + two minutes when automatic pushing applies to it, and wakes
// the queue. Answers whether a push was scheduled, or the store's message.
std::expected<bool, std::string> schedule_auto_push(Store& store, const Entry& entry, std::int64_t at);

// The push queue's wake-up: a flag behind its own mutex and a condition variable.
struct PushQueueWakeup {
    std::mutex mutex;
    std::condition_variable_any wakeup;
    bool kicked = false;
};
PushQueueWakeup& push_queue_wakeup();
void kick_push_queue();

// Xero and team-service operations in flight; the tray icon blinks while it is above 0.
extern std::atomic<std::uint32_t> push_busy_count;

// Holds push_busy_count up for its lifetime, on every exit path.
class PushBusy {
public:
    PushBusy() { push_busy_count.fetch_add(1); }
    ~PushBusy() { push_busy_count.fetch_sub(1); }
    PushBusy(const PushBusy&) = delete;
    PushBusy& operator=(const PushBusy&) = delete;
};

// Held by a push batch from its first entry to its last, and by a remote delete with its local hide,
// so the two never interleave.
std::mutex& push_lock();

}  // namespace tt
