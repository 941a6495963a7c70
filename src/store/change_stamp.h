#pragma once
// Whether the store's file may have changed since an earlier look, for a poller that would otherwise
// read everything it shows on every pass.
#include <cstdint>

#include "store/store.h"

namespace tt {

// Differs after any change made through the store and after any commit by another connection,
// another process's included. Reading it is one cheap statement.
struct ChangeStamp {
    std::int64_t own = 0;     // rows changed through this store's connection
    std::int64_t others = 0;  // SQLite's count of other connections' commits
    bool operator==(const ChangeStamp&) const = default;
};

StoreResult<ChangeStamp> change_stamp(Store& store);

}  // namespace tt
