// The commands with which the review decides on drafts: edit, accept into one entry, dismiss, reopen.
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "tracking/draft_decisions.h"
#include "tracking/drafts.h"

namespace tt {

// Each getter must fit the key and type in the command table; a mismatch throws, and the
// dispatcher turns that into the call's error answer.
void register_draft_commands(Dispatcher& d) {
    // A missing `projectId` and a null one both arrive as nullopt, so the edit cannot tell them
    // apart.
    d.add("update_draft", [](AppContext& ctx, const Args& a) {
        return answer(update_draft_body(*ctx.store, *ctx.clock, a.i64("id"), a.str("description"),
                                        a.opt_str("projectId"), a.opt_str("taskId")));
    });
    d.add("accept_drafts", [](AppContext& ctx, const Args& a) {
        return answer(accept_drafts(*ctx.store, *ctx.clock, a.ids("ids"), a.opt_str("description")),
                      [](const std::optional<std::int64_t>& local_id) {
                          // With local id 12 the answer is 12; a success without an id answers
                          // null, so callers must accept both.
                          return dump_json(local_id ? Json(*local_id) : Json(nullptr));
                      });
    });
    d.add("dismiss_draft", [](AppContext& ctx, const Args& a) {
        return answer(dismiss_draft(*ctx.store, *ctx.clock, a.i64("id")));
    });
    d.add("reopen_draft", [](AppContext& ctx, const Args& a) {
        return answer(reopen_draft(*ctx.store, *ctx.clock, a.i64("id")));
    });
}

}  // namespace tt
