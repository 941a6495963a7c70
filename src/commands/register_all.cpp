#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_all_commands(Dispatcher& dispatcher) {
    register_settings_commands(dispatcher);
}

}  // namespace tt
