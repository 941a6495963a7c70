// The push commands: push_entries and retry_failed, each one batch inside its command task.
#include "commands/answer.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "queue/push_now.h"

namespace tt {

void register_push_commands(Dispatcher& d) {
    d.add("push_entries", [](AppContext& ctx, const Args& a) {
        return answer(push_entries(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services, a.ids("localIds")),
                      serialize_push_summary);
    });
    d.add("retry_failed", [](AppContext& ctx, const Args&) {
        return answer(retry_failed(*ctx.store, *ctx.clock, ctx.credentials, *ctx.http, ctx.services), serialize_push_summary);
    });
}

}  // namespace tt
