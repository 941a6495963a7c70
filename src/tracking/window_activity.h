#pragma once
// What the activity tracker saw during one or more time windows: the applications, the window titles
// and the first project or folder name a title gives away. AI descriptions are written from it, and
// the day review lists the titles seen during each draft.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace tt {

struct WindowActivity {
    std::vector<std::string> apps;    // each once, in the order first seen
    std::vector<std::string> titles;  // every non-empty title of the counted rows, repeats included
    std::optional<std::string> hint;  // the first project or folder name a title gave
    bool operator==(const WindowActivity&) const = default;
};

// A window: [from, to) in epoch milliseconds.
using ActivityWindow = std::pair<std::int64_t, std::int64_t>;

// Reads the windows in order; a row overlapping two windows counts in both. Rows of the system's own
// apps are left out. Any store failure is the whole answer (the engine's message).
std::expected<WindowActivity, std::string> collect_window_activity(Store& store,
                                                                   const std::vector<ActivityWindow>& windows);

}  // namespace tt
