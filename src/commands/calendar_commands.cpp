// Calendar commands: the meetings of a range, adding a feed link, and the desktop calendars' access.
#include "calendar/links.h"
#include "calendar/meetings.h"
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/tracking_settings.h"

namespace tt {

void register_calendar_commands(Dispatcher& d) {
    d.add("meetings", [](AppContext& ctx, const Args& args) -> CommandResult {
        const std::int64_t from = args.i64("from");
        const std::int64_t to = args.i64("to");
        if (to <= from) return std::string("[]");
        const TrackingSettings settings = load_tracking_settings(*ctx.store);
        const auto collected =
            collect_calendar_events(settings, from, to, ctx.clock->now_ms(), {ctx.calendars, ctx.credentials});
        return meetings_json(collected.meetings);
    });
    d.add("add_calendar_link", [](AppContext& ctx, const Args& args) -> CommandResult {
        return answer(add_calendar_link(ctx.credentials, args.str("url"), ctx.clock->now_ms()));
    });
    d.add("request_calendar_access", [](AppContext& ctx, const Args&) -> CommandResult {
        // The desktop's calendars have no prompt: the answer is the access as it stands.
        const bool granted = ctx.calendars && ctx.calendars->request_access();
        return ok_json(Json(granted));
    });
}

}  // namespace tt
