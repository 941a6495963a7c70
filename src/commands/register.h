/*
 * Gives the source files under commands/ one shared list of registration functions, all of the
 * same shape. Each takes the dispatcher by reference and returns nothing, and a definition such as
 * register_push_commands adds its handlers by name.
 */
#pragma once
// Each subsystem makes its commands callable here once it is built.
namespace tt {

// A forward declaration is enough because the dispatcher is only passed by reference here; code
// that calls add on it needs commands/dispatcher.h as well.
class Dispatcher;

void register_settings_commands(Dispatcher& dispatcher);
void register_xero_commands(Dispatcher& dispatcher);
void register_xero_connection_commands(Dispatcher& dispatcher);
void register_timer_commands(Dispatcher& dispatcher);
void register_idle_commands(Dispatcher& dispatcher);
void register_entry_commands(Dispatcher& dispatcher);
void register_draft_commands(Dispatcher& dispatcher);
void register_push_commands(Dispatcher& dispatcher);
void register_delete_commands(Dispatcher& dispatcher);
void register_shell_commands(Dispatcher& dispatcher);
void register_team_commands(Dispatcher& dispatcher);
void register_tracking_commands(Dispatcher& dispatcher);
void register_calendar_commands(Dispatcher& dispatcher);
void register_tracking_status_commands(Dispatcher& dispatcher);
void register_review_commands(Dispatcher& dispatcher);
void register_ai_key_commands(Dispatcher& dispatcher);
void register_ai_commands(Dispatcher& dispatcher);
void register_feedback_commands(Dispatcher& dispatcher);
void register_update_commands(Dispatcher& dispatcher);
void register_crash_commands(Dispatcher& dispatcher);

}  // namespace tt
