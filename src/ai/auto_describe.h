#pragma once
#include "commands/context.h"
#include "store/entries.h"

namespace tt {

// After a clock-off: starts an automatic description of the entry in the background when the AI
// settings ask for one. Returns at once and reports nothing.
void maybe_auto_describe(AppContext& context, const Entry& entry);

}  // namespace tt
