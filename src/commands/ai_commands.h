#pragma once
// The AI description commands, and what the other adapters use of them: the way to the AI out of the
// context, and the description started after a clock-off.
#include "ai/describe.h"
#include "commands/context.h"
#include "store/entries.h"

namespace tt {

// The keychain, transport and service addresses of the context.
AiAccess ai_access(const AppContext& context);

// After a clock-off: starts an automatic description of the entry in the background when the AI
// settings ask for one, its description is blank and it is long enough. Returns at once and reports
// nothing.
void maybe_auto_describe(AppContext& context, const Entry& entry);

}  // namespace tt
