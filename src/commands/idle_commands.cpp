// resolve_idle: the user's answer to the away period stored on the running timer.
#include <string_view>

#include "commands/answer.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "timer/idle.h"

namespace tt {

namespace {

IdleChoice choice_of(std::string_view text) {
    if (text == "keep") return IdleChoice::Keep;
    if (text == "discard") return IdleChoice::Discard;
    return IdleChoice::Split;
}

}  // namespace

void register_idle_commands(Dispatcher& d) {
    d.add("resolve_idle", [](AppContext& ctx, const Args& a) -> CommandResult {
        return answer(resolve_idle(*ctx.store, ctx.shell, choice_of(a.str("choice")), ctx.clock->now_ms()));
    });
}

}  // namespace tt
