#pragma once
// The description written by itself after a clock-off.
#include <cstdint>
#include <string_view>

#include "ai/describe.h"
#include "platform/shell.h"
#include "store/entries.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// Whether the entry just clocked off is to be described by itself: the AI settings ask for it, its
// description is blank and it is long enough.
bool wants_auto_description(Store& store, const Entry& entry);

// The background work: describes the entry, writes the text only while its description is still
// blank, re-arms its push and tells every window (through `shell`, when there is one). Failures are
// swallowed.
void auto_describe_task(Store& store, const Clock& clock, const AiAccess& ai, Shell* shell, std::int64_t local_id);

// Writes the description only when the stored one is blank (after trimming); true when a row changed.
StoreResult<bool> set_blank_entry_description(Store& store, std::int64_t local_id, std::string_view description,
                                              std::int64_t now_ms);

}  // namespace tt
