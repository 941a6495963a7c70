#pragma once
// Desktop calls belong on the main thread. `call_on_main` runs one there and waits for its result: at
// once when the caller is the main thread, else through the event loop. `post_to_main` hands one over
// without waiting.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/desktop.h"

namespace tt {

// Where the shell's parts write what went wrong (the app's log file unless a test listens).
using ShellLog = std::function<void(std::string_view)>;

// Runs `fn(part)` on the main thread, unless the part is gone by then: the task holds only a weak
// reference, so a task that outlives the shell does nothing.
template <class Part, class Fn>
void post_to_main(Desktop& desktop, std::weak_ptr<Part> part, Fn fn) {
    desktop.run_on_main([part = std::move(part), fn = std::move(fn)] {
        if (auto alive = part.lock()) fn(*alive);
    });
}

// `fn` answers a std::expected<T, std::string>. When the event loop drops the task without running it
// (it is shutting down), the answer is a failure instead of a wait without end.
template <class Fn>
auto call_on_main(Desktop& desktop, Fn&& fn) -> std::invoke_result_t<std::decay_t<Fn>&> {
    using Result = std::invoke_result_t<std::decay_t<Fn>&>;
    // Only the handed-over task owns it: dropping the task breaks the promise and wakes the caller.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Fn>(fn));
    auto answer = task->get_future();
    desktop.run_on_main([task = std::move(task)] { (*task)(); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return Result(std::unexpect, std::string("the desktop is shutting down"));
    } catch (const std::exception& e) {
        return Result(std::unexpect, std::string(e.what()));
    }
}

}  // namespace tt
