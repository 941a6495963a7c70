#pragma once
// The last step before a crash or error report leaves the machine.
#include <atomic>
#include <optional>

#include "util/json.h"

namespace tt {

// Whether crash and error reports may be sent; set at setup and by `set_crash_reports`.
extern std::atomic<bool> crash_reports_enabled;

// Nothing while the user has crash reports switched off. Otherwise the event without what identifies
// the user or the machine (server name, user, request, breadcrumbs, thread dumps, module lists), with
// every free text scrubbed: the message and log entry, exception values, every stack trace's frame
// paths and source lines (their variables dropped), and every string inside `extra`.
std::optional<Json> scrub_crash_event(Json event);
// The same scrub whatever the switch says now: for an event captured while reports were on.
Json scrub_event_fields(Json event);

}  // namespace tt
