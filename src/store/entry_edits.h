#pragma once
// Past time added by hand and changes to existing entries: timing, description, project and task.
//
// Every edit is one UPDATE that also sends a pushed entry back to "pending" (keeping its Xero ids, so
// the next push updates the same Xero time entry), and only a real change re-arms the entry's push.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/entries.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// Nothing when the timing may be saved, else the refusal text. Checks in order: at least a minute,
// at most 24 hours, and an end no later than a minute after now. Safe for any 64-bit values.
std::optional<std::string> validate_entry_timing(std::int64_t started_at, std::int64_t duration_seconds,
                                                  std::int64_t now_ms);

// Writes the description as given (the caller trims); true when it differed from the stored one.
StoreResult<bool> set_entry_description(Store& store, std::int64_t local_id, std::string_view description,
                                        std::int64_t now_ms);

// After an edit: when `changed`, schedules the entry's push again (with a fresh clock reading).
// Answers `changed`, or the failure text of reading the entry or scheduling its push.
std::expected<bool, std::string> rearm_entry_push(Store& store, const Clock& clock, std::int64_t local_id,
                                                  bool changed);

// The body of `add_entry`: checks the timing, trims the description, keeps project and task only as a
// pair, inserts a pending manual entry, reads it back and schedules its push. A failure to schedule
// is logged, not answered: the entry is saved, and answering a failure would invite a duplicate.
std::expected<Entry, std::string> insert_manual_entry_and_read(Store& store, std::string_view description,
                                                               const std::optional<std::string>& project_id,
                                                               const std::optional<std::string>& task_id,
                                                               std::int64_t started_at,
                                                               std::int64_t duration_seconds, std::int64_t now_ms);

// The entry as `add_entry` answers it, or the failure text.
std::expected<std::string, std::string> respond_with_entry(const std::expected<Entry, std::string>& result);

// The edit commands' bodies; each answers whether the entry changed, or a failure text.
std::expected<bool, std::string> retime_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                              std::int64_t started_at, std::int64_t duration_seconds);
std::expected<bool, std::string> revert_entry_timing(Store& store, const Clock& clock, std::int64_t local_id);
std::expected<bool, std::string> describe_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                                std::string_view description);
std::expected<bool, std::string> assign_entry(Store& store, const Clock& clock, std::int64_t local_id,
                                              const std::string& project_id, const std::string& task_id);

}  // namespace tt
