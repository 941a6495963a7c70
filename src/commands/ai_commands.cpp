// Writing AI descriptions on request: into one entry, into groups of drafts on the review, and the
// check the entry editor makes before it offers to write one; and the one written after a clock-off.
#include "commands/ai_commands.h"

#include "ai/auto_describe.h"
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

AiAccess ai_access(const AppContext& context) {
    return AiAccess{context.credentials, *context.http, context.services.anthropic, context.services.describe};
}

void maybe_auto_describe(AppContext& context, const Entry& entry) {
    if (!context.store || !context.runtime) return;
    if (!wants_auto_description(*context.store, entry)) return;
    AppContext* app = &context;
    const std::int64_t local_id = entry.local_id;
    context.runtime->spawn(
        [app, local_id] { auto_describe_task(*app->store, *app->clock, ai_access(*app), app->shell, local_id); });
}

void register_ai_commands(Dispatcher& d) {
    d.add("write_entry_description", [](AppContext& ctx, const Args& a) {
        return answer(write_entry_description(*ctx.store, *ctx.clock, ai_access(ctx), a.i64("localId")));
    });
    d.add("entry_describable", [](AppContext& ctx, const Args& a) {
        return answer(entry_describable(*ctx.store, a.i64("localId")));
    });
    d.add("describe_drafts", [](AppContext& ctx, const Args& a) {
        return answer(describe_drafts(*ctx.store, *ctx.clock, ai_access(ctx), a.groups("groups")));
    });
}

}  // namespace tt
