// The user's Anthropic key: stored or removed.
#include "ai/ai_key.h"
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"

namespace tt {

void register_ai_key_commands(Dispatcher& d) {
    d.add("set_ai_key", [](AppContext& ctx, const Args& a) {
        return answer(set_ai_key(ctx.credentials, a.str("key")));
    });
}

}  // namespace tt
