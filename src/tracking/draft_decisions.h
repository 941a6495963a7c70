#pragma once
// What the user decides on the review's drafts: accept a group into one entry, dismiss one, reopen one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "util/clock.h"

namespace tt {

// Accepts the open drafts (each id once) into one new "auto" entry and queues its push; answers the
// entry's id, or none when the group cannot be accepted (then nothing is written). The description
// given, trimmed, else the drafts' own ones joined.
std::expected<std::optional<std::int64_t>, std::string> accept_drafts(Store& store, const Clock& clock,
                                                                      const std::vector<std::int64_t>& ids,
                                                                      const std::optional<std::string>& description);

// Dismisses an open draft; true when one changed.
std::expected<bool, std::string> dismiss_draft(Store& store, const Clock& clock, std::int64_t id);

// Opens a dismissed or accepted draft again; an accepted one hides its entry, unless the entry is
// already in Xero (then the answer says so and nothing changes).
std::expected<void, std::string> reopen_draft(Store& store, const Clock& clock, std::int64_t id);

}  // namespace tt
