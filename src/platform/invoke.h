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

// What an answer may hold, known before the command runs. Most commands answer a few kilobytes by their
// nature; some answers grow with the store or the calendars; a sign-in waits for the person at the
// browser, for minutes, and answers small.
enum class AnswerSize { Small, Grows, WaitsForPerson };

// What the bridge knows of a command before it runs: what its answer may hold, and whether it runs on a
// worker of the pool (else on the main thread, or, waiting for a person, on a thread of its own).
struct CommandShape {
    AnswerSize answer = AnswerSize::Small;
    bool on_worker = false;
};

// Answers an invoke of a name that is not a command.
std::string not_found_message(std::string_view name);

}  // namespace tt
