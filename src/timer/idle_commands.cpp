#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_idle_commands(Dispatcher&) {}

}  // namespace tt
