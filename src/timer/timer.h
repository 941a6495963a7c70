#pragma once
// Clocking on and off: starting the timer (back-dated if asked, stopping a running one first),
// stopping it into a time entry, and the recent combinations offered for clocking on again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "store/entries.h"
#include "store/store.h"
#include "store/timer_store.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

// A start is never back-dated further than this before now.
inline constexpr std::int64_t kMaxBackdateMs = 12 * 60 * 60 * 1000;

// A project and one of its tasks: a timer carries both or neither.
struct ProjectTask {
    std::string project_id;
    std::string task_id;
};

// One recently used description/project/task combination, with the cached names.
struct RecentItem {
    std::string description;
    std::string project_id;
    std::string task_id;
    std::string project_name;
    std::string task_name;
    bool operator==(const RecentItem&) const = default;
};

// The requested start moved into [now - 12 h, now].
std::int64_t clamp_timer_start(std::int64_t requested_start, std::int64_t now);

// Starts the timer at the clamped start, first stopping a running one into an entry (at the new start,
// or at its own start when the new one lies before it). Answers the new timer or a message.
std::expected<Timer, std::string> insert_timer(Store& store, std::string_view description,
                                               const std::optional<ProjectTask>& project_task,
                                               std::int64_t requested_start, std::int64_t now);

// Stops the running timer into an entry and schedules its push from `stop`. None when no timer ran.
std::expected<std::optional<Entry>, std::string> stop_timer_into_entry(Store& store, std::int64_t stop);

// The answer of a stop asked for a timer that is no longer the one running.
inline constexpr std::string_view kOtherTimerRuns =
    "That timer was already clocked off, and another one is running now. It was left running.";

// How a window names the timer it shows: by its serial, which stays when an away period's resolution moves
// the start; by its start only where the window knows no serial (a row written beside the app, or a
// caller from before serials).
struct ShownTimer {
    std::optional<std::int64_t> serial;
    std::optional<std::int64_t> started_at;
};

// Stops the timer a window shows: when the timer running now is another one (the window showed one that
// has since stopped), nothing changes and the answer is kOtherTimerRuns. None when no timer runs.
std::expected<std::optional<Entry>, std::string> stop_shown_timer(Store& store, std::int64_t stop,
                                                                  const ShownTimer& shown);

// The stop itself, in one transaction: writes the entry (dated on the start's local day) and deletes
// the timer row. No push is scheduled. None when no timer ran; on failure the timer still runs.
StoreResult<std::optional<Entry>> finish_timer_entry(Store& store, std::int64_t stop);

// Replaces the running timer's description (trimmed), project and task (each given or not on its own);
// the start and any away period stay. Answers whether a timer ran.
StoreResult<bool> update_timer(Store& store, std::string_view description,
                               const std::optional<std::string>& project_id, const std::optional<std::string>& task_id);

// At most five combinations of undeleted entries whose task is still cached and active, the most
// recently used first.
StoreResult<std::vector<RecentItem>> query_recents(Store& store);
Json recents_json(const std::vector<RecentItem>& items);

// Everything the popover shows, read on every reload: {"timer","idle","entries" since the day `since`,
// "unsynced"}, written straight into one string.
StoreResult<std::string> timer_state_json(Store& store, const std::string& since);

// Stops the running timer into an entry that is hidden at once, so restore_entry can bring the time
// back; it is never pushed. The hidden entry's local id; none when no timer ran.
StoreResult<std::optional<std::int64_t>> discard_timer(Store& store, std::int64_t now);

// The start_timer command: starts `minutes_ago` minutes before `clock`'s now (absent, zero or less:
// now) with project and task only when both are given, then rebuilds the tray (when `shell` is set)
// whatever the outcome.
std::expected<Timer, std::string> start_timer_body(Store& store, const Clock& clock, Shell* shell,
                                                   std::string_view description,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& task_id,
                                                   std::optional<std::int64_t> minutes_ago);

}  // namespace tt
