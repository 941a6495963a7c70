#pragma once
// Desktop calls belong on the main thread. `call_on_main` runs one there and waits for its result: at
// once when the caller is the main thread, else through the event loop.
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/desktop.h"

namespace tt {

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
