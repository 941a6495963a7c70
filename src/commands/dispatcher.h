#pragma once
// The one door through which the front end reaches the core: finds a command by its exact name,
// reads its arguments in the table's order, runs it at once (sync, inline) or on the async runtime,
// and answers exactly once.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_table.h"
#include "commands/context.h"
#include "platform/invoke.h"
#include "util/json.h"

namespace tt {

// A command's answer: the JSON text of its result, or one message for the user.
using CommandResult = std::expected<std::string, std::string>;

inline CommandResult ok_null() { return std::string("null"); }
inline CommandResult ok_json(const Json& value) { return dump_json(value); }

// The arguments of one invoke, already checked against the table.
class Args {
public:
    using Value = std::variant<std::monostate, std::string, std::int64_t, bool, std::vector<std::int64_t>,
                               std::vector<std::vector<std::int64_t>>, JValue>;

    Args(const CommandSpec& spec, std::vector<Value> values) : spec_(&spec), values_(std::move(values)) {}

    const std::string& str(std::string_view key) const { return std::get<std::string>(at(key)); }
    std::optional<std::string> opt_str(std::string_view key) const;
    std::int64_t i64(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
    const std::vector<std::int64_t>& ids(std::string_view key) const {
        return std::get<std::vector<std::int64_t>>(at(key));
    }
    const std::vector<std::vector<std::int64_t>>& groups(std::string_view key) const {
        return std::get<std::vector<std::vector<std::int64_t>>>(at(key));
    }
    // A structured argument as it was given (validated by its reader).
    const JValue& value(std::string_view key) const { return std::get<JValue>(at(key)); }

private:
    const Value& at(std::string_view key) const;
    const CommandSpec* spec_;
    std::vector<Value> values_;
};

using CommandHandler = std::function<CommandResult(AppContext&, const Args&)>;

// Runs async commands; the app uses a thread pool, tests may run them inline.
class AsyncRuntime {
public:
    virtual ~AsyncRuntime() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

// A pool of worker threads for async commands.
std::unique_ptr<AsyncRuntime> make_thread_pool_runtime(unsigned threads);
// A thread of its own for each task, started at once, joined when the runtime goes: the lane of the
// commands that wait for a person (a sign-in waits minutes for the browser), so that no worker of the
// pool waits with them and a second one answers at once.
std::unique_ptr<AsyncRuntime> make_thread_per_task_runtime();

class Dispatcher {
public:
    // Async commands that wait for a person run on `person_lane`, the others on `runtime`; without a lane
    // of their own they run on `runtime` too.
    Dispatcher(AppContext& context, AsyncRuntime& runtime, AsyncRuntime* person_lane = nullptr)
        : context_(context), runtime_(runtime), person_lane_(person_lane ? *person_lane : runtime) {
        if (!context_.runtime) context_.runtime = &runtime_;
    }

    // Makes a command of the table callable. Commands whose subsystem is not built are left out and
    // answer as unknown names.
    void add(std::string_view name, CommandHandler handler);

    // Answers true when `name` is a registered command (which then answers through `respond`, at once
    // or later); false otherwise, and the caller rejects the call with `not_found_message`.
    bool invoke_handler(std::string_view name, std::string_view args_json, Responder respond);

    // Runs a command to its end on this thread, sync or async alike (for tools and tests).
    std::optional<Answer> invoke_blocking(std::string_view name, std::string_view args_json);

    bool is_registered(std::string_view name) const;

    // Called after every command that may change what the windows show and succeeded (on the thread that
    // ran it), so that a window which did not run the command reads its state again. Set once, before the
    // first command.
    void set_after_change(std::function<void()> after_change) { after_change_ = std::move(after_change); }

private:
    CommandResult run(const CommandSpec& spec, std::string_view args_json);

    AppContext& context_;
    AsyncRuntime& runtime_;
    AsyncRuntime& person_lane_;
    std::vector<CommandHandler> handlers_ = std::vector<CommandHandler>(command_table().size());
    std::function<void()> after_change_;
};

// Reads the arguments of `spec` from the invoke's JSON object, in the table's order; the first
// failure is the command's answer.
std::expected<Args, std::string> read_args(const CommandSpec& spec, std::string_view args_json);

// Registers every command whose subsystem is built.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace tt
