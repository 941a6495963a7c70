// The front end's uncaught errors and unhandled rejections, reported like crashes.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "crash/crash_reporter.h"

namespace tt {

void register_crash_commands(Dispatcher& d) {
    // Answers at once: the report is cut and counted here, and scrubbed and sent by the reporter's own
    // thread, so a long or repeated error never holds up the main thread.
    d.add("report_ui_error", [](AppContext& context, const Args& a) -> CommandResult {
        if (CrashReporter* reporter = active_crash_reporter())
            reporter->capture_ui_error(a.str("message"), a.opt_str("stack"), context.clock->now_ms());
        return ok_null();
    });
}

}  // namespace tt
