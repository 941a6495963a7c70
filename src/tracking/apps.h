#pragma once
// Reading back what the activity sampler recorded: the stretches of a time window, the applications that
// never count as work, the project or folder a window title names, and the per-application totals of
// the tracking status. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace tt {

// One stretch of the same application and window title.
struct Activity {
    std::string app_name;
    std::string title;  // empty when titles were off or kept out
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    bool operator==(const Activity&) const = default;
};

// Reads columns app_name, title, started_at, ended_at; another type or a NULL throws the column error.
Activity map_activity_row(const Stmt& row);

// The stretches overlapping [from, to): ended after `from` and started before `to`, by start, then id.
StoreResult<std::vector<Activity>> query_activity_between(Store& store, std::int64_t from, std::int64_t to);

// True for parts of the system (and this app) that never count as work.
bool is_ignored_app(std::string_view app_name);

// The project, folder or path that an editor's, IDE's or terminal's window title names; none for other
// applications. A hint beginning with "/" or "~" is a path, anything else a name.
std::optional<std::string> title_context_hint(std::string_view app_name, std::string_view title);

// Seconds of recorded activity per application.
struct SeenApp {
    std::string name;
    std::int64_t seconds = 0;
    bool operator==(const SeenApp&) const = default;
};

// Reads column 0 as the name and column 1 as the seconds; a bad column throws the store's error.
SeenApp map_seen_app_row(const Stmt& row);

// Per application, the whole seconds of the stretches that ended after `cutoff`: most first, ties by
// name in byte order. Rows without an application name are left out.
StoreResult<std::vector<SeenApp>> query_seen_apps(Store& store, std::int64_t cutoff);

// The value of the status member "seenApps": [{"name", "seconds"}].
Json seen_apps_json(const std::vector<SeenApp>& apps);
// Writes the member "seenApps" into `object`.
void serialize_seen_apps(Json& object, const std::vector<SeenApp>& apps);

}  // namespace tt
