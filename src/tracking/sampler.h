#pragma once
// The activity sampler: every 3 s, while watching is on, inside the working hours and while the user is
// at the machine, it notes the frontmost application and window title. The table `activity` holds one
// row per stretch of the same application and title; rows stay on this machine and are deleted after
// 30 days. The last 20 window reads are kept in memory for the diagnostics view.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/idle_source.h"
#include "platform/window_source.h"
#include "store/store.h"
#include "store/tracking_settings.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::int64_t kSampleIntervalMs = 3'000;
// Two samples of one window at most this far apart extend its stretch.
inline constexpr std::int64_t kStretchGapMs = 10'000;
inline constexpr std::int64_t kPruneEveryMs = 86'400'000;
inline constexpr std::int64_t kKeepActivityMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kKeptSamples = 20;
// Characters kept of a window title and of an app name: a window can set a title of any length, and
// every change of it would otherwise be stored in full for 30 days.
inline constexpr std::size_t kMaxActivityTextChars = 1'024;

// One window read of one tick.
struct WindowSample {
    std::int64_t at_ms = 0;  // right after the read
    std::string app_name;
    std::string title;  // after the title rules
    std::string process_path;
    std::optional<std::string> error;  // a failed read
    bool operator==(const WindowSample&) const = default;
};

// The recent samples, newest first, shared by the sampler thread and the diagnostics command.
class SamplerState {
public:
    void push(WindowSample sample);
    std::vector<WindowSample> samples() const;

private:
    mutable std::mutex mutex_;
    std::deque<WindowSample> samples_;
};

// Whether a local weekday (0 Monday .. 6 Sunday) and minute of the day lie inside the working hours.
bool in_schedule(const Schedule& schedule, int weekday, int minute);
// The same for an instant, in the machine's time zone. Always true with the schedule off.
bool in_schedule_at(const Schedule& schedule, std::int64_t epoch_ms);

// The title as stored: empty with titles off and for password managers and system settings.
std::string title_to_store(bool read_titles, std::string_view app_name, std::string_view raw_title);

// Seconds without input at or above which the user counts as away (idle detection off still stops
// sampling after 5 minutes).
std::int64_t sampler_idle_threshold_seconds(Store& store);

// The sampler's work, one tick at a time. Only its own thread calls `tick`.
class ActivitySampler {
public:
    ActivitySampler(Store& store, SamplerState& state, WindowSource& windows, IdleSource& idle, const Clock& clock);

    // One tick at wall-clock instant `now`. Store failures are dropped; the next tick tries again.
    void tick(std::int64_t now);

    std::int64_t last_prune_at() const { return last_prune_at_; }

private:
    void prune_if_due(std::int64_t now);
    void record(const WindowSample& sample, std::int64_t now);

    Store& store_;
    SamplerState& state_;
    WindowSource& windows_;
    IdleSource& idle_;
    const Clock& clock_;
    std::int64_t last_prune_at_ = 0;
};

// The sampler thread's body: a tick every 3 s of `clock` until `stop` is requested.
void activity_watcher(Store& store, const Clock& clock, SamplerState& state, WindowSource& windows, IdleSource& idle,
                      std::stop_token stop);

}  // namespace tt
