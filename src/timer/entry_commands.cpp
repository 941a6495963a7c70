#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_entry_commands(Dispatcher&) {}

}  // namespace tt
