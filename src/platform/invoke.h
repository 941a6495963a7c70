#pragma once
// What passes between a page and the core for one invoke: the answer, the way it is handed back, and
// the refusal of a name no command has. The desktop carries invokes; the dispatcher answers them.
#include <functional>
#include <string>
#include <string_view>

namespace tt {

struct Answer {
    bool ok;
    std::string body;  // success: JSON text; failure: the message
};
using Responder = std::function<void(Answer)>;

// Answers an invoke of a name that is not a command.
std::string not_found_message(std::string_view name);

}  // namespace tt
