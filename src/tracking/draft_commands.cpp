#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_draft_commands(Dispatcher&) {}

}  // namespace tt
