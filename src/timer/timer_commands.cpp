#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_timer_commands(Dispatcher&) {}

}  // namespace tt
