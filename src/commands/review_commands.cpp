// The day review: plans a day's drafts afresh and answers them for the review view.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "tracking/review.h"

namespace tt {

void register_review_commands(Dispatcher& d) {
    d.add("review_day", [](AppContext& ctx, const Args& args) -> CommandResult {
        return review_day(*ctx.store, *ctx.clock, {ctx.calendars, ctx.credentials}, args.str("date"));
    });
}

}  // namespace tt
