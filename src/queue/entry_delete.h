#pragma once
// Deleting an entry hides it (so Undo can bring it back). An entry already in Xero is first deleted
// there, through the session's route, and made local again; a later restore pushes it as new.
#include <cstdint>
#include <expected>
#include <string>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// Forgets the entry's Xero link: pending, never failed, no Xero ids. The next push time stays.
StoreResult<void> reset_entry_sync(Store& store, std::int64_t local_id, std::int64_t now_ms);

// The body of `delete_entry`: nothing once the entry is hidden, or the failure text, with the entry
// then still visible. The remote delete and the hide run under push_lock, so no push comes between.
// `credentials` and `http` open the session, only for an entry already in Xero.
std::expected<void, std::string> delete_entry(Store& store, const Clock& clock, CredentialStore* credentials,
                                              const HttpTransport& http, const ServiceAddresses& services, std::int64_t local_id);

// The body of `restore_entry`: whether a hidden entry became visible (its push re-armed), or the text.
std::expected<bool, std::string> restore_entry(Store& store, const Clock& clock, std::int64_t local_id);

}  // namespace tt
