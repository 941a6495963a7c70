#pragma once
#include <cstdint>
#include <string_view>

#include "commands/context.h"
#include "store/entries.h"
#include "store/store.h"

namespace tt {

// After a clock-off: starts an automatic description of the entry in the background when the AI
// settings ask for one, its description is blank and it is long enough. Returns at once and reports
// nothing.
void maybe_auto_describe(AppContext& context, const Entry& entry);

// The background work: describes the entry, writes the text only while its description is still
// blank, re-arms its push and tells every window. Failures are swallowed.
void auto_describe_task(AppContext& context, std::int64_t local_id);

// Writes the description only when the stored one is blank (after trimming); true when a row changed.
StoreResult<bool> set_blank_entry_description(Store& store, std::int64_t local_id, std::string_view description,
                                              std::int64_t now_ms);

}  // namespace tt
