#include "store/change_stamp.h"

namespace tt {

StoreResult<ChangeStamp> change_stamp(Store& store) {
    return store.with([](Db& db) {
        // data_version moves only for other connections' commits; this connection's own changes are
        // in its change count.
        auto stmt = db.prepare("PRAGMA data_version");
        if (!stmt.step()) throw SqlError{SQLITE_ERROR, "no data version"};
        return ChangeStamp{sqlite3_total_changes64(db.raw()), stmt.i64(0)};
    });
}

}  // namespace tt
