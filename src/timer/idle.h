#pragma once
// Time away from the machine while a timer runs: the watcher notices it, stores it on the timer row as
// one span, tells every window and brings up the popover; `resolve_idle` then applies the user's choice.
// Nothing is taken off the timer until the user answers.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/idle_source.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// The watcher ticks this often; two ticks further apart than kIdleGapMs mean the machine slept (or
// the wall clock jumped forward).
inline constexpr std::int64_t kIdleTickMs = 5'000;
inline constexpr std::int64_t kIdleGapMs = 35'000;
// At most this many seconds without input count as "the user is back".
inline constexpr std::uint64_t kBackWithinSeconds = 5;

// The watcher's state machine. One tick reads the settings, the timer and the idle time, follows the
// candidate away period and records it on the timer row once the user is back. Only its own thread
// calls `tick`; its state lives in memory and is lost with the process.
class IdleWatcher {
public:
    using LogSink = std::function<void(std::string_view)>;

    // `shell` may be null (no desktop): the span is still recorded. `log` defaults to the app's log file.
    IdleWatcher(Store& store, IdleSource& idle_source, Shell* shell, LogSink log = {});

    // One tick at wall-clock instant `now` (epoch ms). Failures of the store, the idle source or the
    // shell end the tick quietly; nothing is thrown for them.
    void tick(std::int64_t now);

    // The start of the away period being followed, unset while watching.
    std::optional<std::int64_t> away_from() const { return away_from_; }
    // The instant of the previous tick; unset before the first.
    std::optional<std::int64_t> last_tick_at() const { return last_tick_at_; }

private:
    void run_tick(std::int64_t now);
    void close_candidate(std::int64_t s, std::int64_t last_input, std::int64_t threshold, std::int64_t timer_start);

    Store& store_;
    IdleSource& idle_source_;
    Shell* shell_;
    LogSink log_;
    std::optional<std::int64_t> last_tick_at_;
    std::optional<std::int64_t> away_from_;
};

// The user's answer to an away period: keep it as work, take it off the timer, or save it as an entry
// of its own without a project and task.
enum class IdleChoice { Keep, Discard, Split };

// Applies `choice` to the span stored on the timer row, at wall-clock instant `now`: the entries it
// makes get `now` as their creation and push-schedule instant. Rebuilds the tray (when `shell` is set)
// unless a store failure ends it; the failure's text is the answer.
std::expected<void, std::string> resolve_idle(Store& store, Shell* shell, IdleChoice choice, std::int64_t now);

// The watcher's thread body: a tick every 5 s of `clock` until `stop` is requested. A failing tick is
// logged and the loop goes on. `shell` may be null, as for IdleWatcher.
void run_idle_watcher(Store& store, const Clock& clock, Shell* shell, IdleSource& idle_source, std::stop_token stop);

}  // namespace tt
