// The front end's uncaught errors and unhandled rejections, reported like crashes.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "crash/crash_reporter.h"
#include "crash/redact.h"

namespace tt {

void register_crash_commands(Dispatcher& d) {
    d.add("report_ui_error", [](AppContext&, const Args& a) -> CommandResult {
        if (CrashReporter* reporter = active_crash_reporter()) {
            Json extra = Json::object();
            if (auto stack = a.opt_str("stack")) extra["stack"] = scrub_report_text(*stack);
            reporter->capture_message(a.str("message"), "error", std::move(extra), Json{{"source", "window"}});
        }
        return ok_null();
    });
}

}  // namespace tt
