#pragma once
// Each subsystem makes its commands callable here once it is built.
namespace tt {

class Dispatcher;

void register_settings_commands(Dispatcher& dispatcher);

}  // namespace tt
