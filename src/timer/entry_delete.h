#pragma once
// Deleting an entry hides it (so Undo can bring it back). An entry already in Xero is first deleted
// there, through the session's route, and made local again; a later restore pushes it as new.
#include <cstdint>
#include <expected>
#include <string>

#include "store/store.h"

namespace tt {

struct AppContext;

// Forgets the entry's Xero link: pending, never failed, no Xero ids. The next push time stays.
StoreResult<void> reset_entry_sync(Store& store, std::int64_t local_id, std::int64_t now_ms);

// The body of `delete_entry`: nothing once the entry is hidden, or the failure text, with the entry
// then still visible. The remote delete and the hide run under push_lock, so no push comes between.
std::expected<void, std::string> delete_entry(AppContext& context, std::int64_t local_id);

// The body of `restore_entry`: whether a hidden entry became visible (its push re-armed), or the text.
std::expected<bool, std::string> restore_entry(AppContext& context, std::int64_t local_id);

}  // namespace tt
