// Deleting an entry (in Xero too, when it is there) and bringing it back.
#include "commands/answer.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "queue/entry_delete.h"

namespace tt {

void register_delete_commands(Dispatcher& d) {
    d.add("delete_entry", [](AppContext& ctx, const Args& a) -> CommandResult {
        return answer(delete_entry(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services, a.i64("localId")));
    });
    d.add("restore_entry", [](AppContext& ctx, const Args& a) -> CommandResult {
        return answer(restore_entry(*ctx.store, *ctx.clock, a.i64("localId")));
    });
}

}  // namespace tt
