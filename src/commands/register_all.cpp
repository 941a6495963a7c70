/*
 * Runs the registration functions one after another on a single dispatcher, so one call to
 * register_all_commands fills it. A new group needs both a declaration in register.h and a call
 * here: without the call the code still compiles, but this function leaves the group's commands
 * out.
 */
#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_all_commands(Dispatcher& dispatcher) {
    register_settings_commands(dispatcher);
    register_xero_commands(dispatcher);
    register_xero_connection_commands(dispatcher);
    register_timer_commands(dispatcher);
    register_idle_commands(dispatcher);
    register_entry_commands(dispatcher);
    register_draft_commands(dispatcher);
    register_push_commands(dispatcher);
    register_delete_commands(dispatcher);
    register_shell_commands(dispatcher);
    register_team_commands(dispatcher);
    register_tracking_commands(dispatcher);
    register_calendar_commands(dispatcher);
    register_tracking_status_commands(dispatcher);
    register_review_commands(dispatcher);
    register_ai_key_commands(dispatcher);
    register_ai_commands(dispatcher);
    register_feedback_commands(dispatcher);
    register_update_commands(dispatcher);
    register_crash_commands(dispatcher);
}

}  // namespace tt
