/*
 * Turns a command name and its JSON text into one answer. `run` is the common path: it checks that
 * the needed state is there, reads the arguments into `Args`, calls the handler and, after a
 * successful change, calls `after_change_`. `invoke_handler` chooses the thread for that path from
 * the table entry, while `invoke_blocking` stays on the caller's. `handlers_` and `after_change_`
 * are read without a lock, from worker threads too, so both must be filled before the first
 * command runs.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "store/tracking_settings.h"

namespace tt {

namespace {

// Optional types share the reader of their required twin, because `read_args` has already dealt
// with a missing or null optional before calling this.
std::expected<Args::Value, std::string> read_arg(ArgType type, const JValue& v) {
    using R = std::expected<Args::Value, std::string>;
    // The reader's return type decides which alternative the `Value` holds, and the getters of
    // `Args` ask for exactly that alternative.
    auto lift = [](auto&& result) -> R {
        if (!result) return std::unexpected(result.error());
        return Args::Value(std::move(*result));
    };
    switch (type) {
    case ArgType::String:
    case ArgType::OptString: return lift(read_string(v));
    case ArgType::Int:
    case ArgType::OptInt: return lift(read_i64(v));
    case ArgType::Bool: return lift(read_bool(v));
    case ArgType::IntList: return lift(read_i64_list(v));
    case ArgType::IntListList: return lift(read_i64_list_list(v));
    // Parsed only to refuse bad settings early; the raw JSON is what is kept, so the handler gets
    // it through `Args::value`.
    case ArgType::TrackingSettings: {
        auto settings = parse_tracking_settings(v);
        if (!settings) return std::unexpected(settings.error());
        return Args::Value(v);
    }
    case ArgType::IdleChoice: return lift(read_variant(v, "IdleChoice", {"keep", "discard", "split"}));
    case ArgType::RuleField: return lift(read_variant(v, "RuleField", {"app", "title", "repo", "calendar"}));
    }
    return std::unexpected(std::string("unsupported argument type"));
}

// Takes a single bit, not a mask: whatever is neither the store nor the updates bit is named
// "sampler", so a new need requires its own case.
const char* state_name(unsigned need) {
    switch (need) {
    case kNeedsStore: return "store";
    case kNeedsUpdates: return "updates";
    default: return "sampler";
    }
}

class ThreadPoolRuntime final : public AsyncRuntime {
public:
    explicit ThreadPoolRuntime(unsigned threads) : pool_(threads) {}
    // Waits for the tasks already posted. They hold a pointer to the dispatcher, which must
    // therefore still be alive here.
    ~ThreadPoolRuntime() override { pool_.join(); }
    void spawn(std::function<void()> task) override { asio::post(pool_, std::move(task)); }

private:
    asio::thread_pool pool_;
};

class ThreadPerTaskRuntime final : public AsyncRuntime {
public:
    // The lanes are moved out under the lock but joined after it is released, so a running task
    // that calls `spawn` cannot deadlock with this wait.
    ~ThreadPerTaskRuntime() override {
        std::vector<Lane> lanes;
        {
            std::lock_guard lock(mutex_);
            lanes = std::move(lanes_);
        }
        lanes.clear();  // joins them
    }
    void spawn(std::function<void()> task) override {
        // On the heap and shared by the thread and its `Lane`, since the vector moves lanes about
        // while threads still run.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex_);
        // The threads whose task has ended are joined as new ones come, so they do not pile up.
        std::erase_if(lanes_, [](const Lane& lane) { return lane.done->load(); });
        lanes_.push_back(Lane{done, std::jthread([task = std::move(task), done] {
                                  try {
                                      task();
                                  } catch (...) {
                                      // The command boundary inside answers; nothing else is left to tell.
                                  }
                                  // Set last, and after a throw too, so the join in a later
                                  // `spawn` waits for little more than the thread's exit.
                                  done->store(true);
                              })});
    }

private:
    struct Lane {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex mutex_;
    std::vector<Lane> lanes_;
};

}  // namespace

std::unique_ptr<AsyncRuntime> make_thread_pool_runtime(unsigned threads) {
    return std::make_unique<ThreadPoolRuntime>(threads);
}

std::unique_ptr<AsyncRuntime> make_thread_per_task_runtime() { return std::make_unique<ThreadPerTaskRuntime>(); }

// `values_` runs parallel to the table's arguments, so the position of the key is the position of
// the value. A key the table lacks is a programming error; thrown inside a handler, it becomes the
// command's answer in `run`.
const Args::Value& Args::at(std::string_view key) const {
    for (std::size_t i = 0; i < spec_->args.size(); ++i)
        if (spec_->args[i].key == key) return values_[i];
    throw std::logic_error(fmt::format("command {} has no argument {}", spec_->name, key));
}

std::optional<std::string> Args::opt_str(std::string_view key) const {
    const auto& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<std::string>(v);
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    const auto& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<std::int64_t>(v);
}

// Yields one value per table argument, in order, which `Args::at` relies on. For `start_timer`,
// {"description":"x"} gives "x" and three empty values. Keys the table does not list are never
// looked up, so they cause no error.
std::expected<Args, std::string> read_args(const CommandSpec& spec, std::string_view args_json) {
    JValue object;
    if (!args_json.empty()) {
        auto parsed = parse_json(args_json);
        if (!parsed) return std::unexpected(fmt::format("invalid args for command `{}`: {}", spec.name, parsed.error()));
        // A list, a text or a number is no set of named arguments; reading it as none would run the
        // command with its defaults. Null stands for "no arguments", as an absent body does.
        if (!parsed->is_object() && !parsed->is_null())
            return std::unexpected(
                fmt::format("invalid args for command `{}`: {}", spec.name, invalid_type(*parsed, "a map")));
        object = std::move(*parsed);
    }
    std::vector<Args::Value> values;
    values.reserve(spec.args.size());
    for (const ArgSpec& arg : spec.args) {
        // Two levels: an error means the lookup itself failed, a null pointer means the key is
        // absent.
        auto member = find_member(object, arg.key);
        if (!member)
            return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, member.error()));
        const JValue* v = *member;
        const bool optional = arg.type == ArgType::OptString || arg.type == ArgType::OptInt;
        // Null counts as absent only for optional arguments; for a required one it goes on to
        // `read_arg` like any other value.
        if (!v || (optional && v->is_null())) {
            if (!optional) return std::unexpected(fmt::format("command {} missing required key {}", spec.name, arg.key));
            values.emplace_back(std::monostate{});
            continue;
        }
        auto value = read_arg(arg.type, *v);
        if (!value)
            return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, value.error()));
        values.push_back(std::move(*value));
    }
    return Args(spec, std::move(values));
}

// A name outside the table throws during registration rather than at the first call. Adding the
// same name again replaces the earlier handler.
void Dispatcher::add(std::string_view name, CommandHandler handler) {
    const CommandSpec* spec = find_command(name);
    if (!spec) throw std::logic_error(fmt::format("{} is not in the command table", name));
    handlers_[spec->index] = std::move(handler);
}

bool Dispatcher::is_registered(std::string_view name) const {
    const CommandSpec* spec = find_command(name);
    return spec && handlers_[spec->index];
}

// Callers have checked that the handler exists. State is checked before arguments, so a call with
// both wrong reports the missing state.
CommandResult Dispatcher::run(const CommandSpec& spec, std::string_view args_json) {
    for (unsigned need : {kNeedsStore, kNeedsUpdates, kNeedsSampler}) {
        if (!(spec.needs & need)) continue;
        const bool present = need == kNeedsStore     ? context_.store != nullptr
                             : need == kNeedsUpdates ? context_.updates != nullptr
                                                     : context_.sampler != nullptr;
        if (!present)
            return std::unexpected(
                fmt::format("state `{}` is not available to command `{}`", state_name(need), spec.name));
    }
    auto args = read_args(spec, args_json);
    if (!args) return std::unexpected(args.error());
    CommandResult result;
    try {
        result = handlers_[spec.index](context_, *args);
    } catch (const std::exception& e) {
        // A command boundary: a fault inside a command becomes its answer, never a crash of the app.
        result = std::unexpected(std::string(e.what()));
    }
    // The calling window reloads after its answer; the others learn of the change here. A refusal changed
    // nothing, and a reload it caused could clear the message the calling window is about to show.
    if (result && spec.effect == Effect::Changes && after_change_) after_change_();
    return result;
}

// True means only that the command was taken on: an async one may answer after this returns, a
// sync or inline one has answered by then.
bool Dispatcher::invoke_handler(std::string_view name, std::string_view args_json, Responder respond) {
    const CommandSpec* spec = find_command(name);
    if (!spec || !handlers_[spec->index]) return false;
    auto answer = [respond = std::move(respond)](CommandResult result) {
        if (result) respond(Answer{true, std::move(*result)});
        else respond(Answer{false, std::move(result.error())});
    };
    if (spec->kind == CommandKind::Async) {
        // `xero_connect`, for example, goes to the person lane, `xero_sync` to the shared runtime.
        AsyncRuntime& lane = spec->answer == AnswerSize::WaitsForPerson ? person_lane_ : runtime_;
        // The arguments are copied because the caller's view may be gone when the task runs;
        // `spec` can stay a pointer, as the table lives as long as the program.
        lane.spawn([this, spec, args = std::string(args_json), answer = std::move(answer)]() mutable {
            answer(run(*spec, args));
        });
    } else {
        answer(run(*spec, args_json));
    }
    return true;
}

// The kind is ignored, so an async command holds the caller until it ends. An empty result means
// an unknown or unregistered name, unlike a refusal, which is an `Answer` with false.
std::optional<Answer> Dispatcher::invoke_blocking(std::string_view name, std::string_view args_json) {
    const CommandSpec* spec = find_command(name);
    if (!spec || !handlers_[spec->index]) return std::nullopt;
    auto result = run(*spec, args_json);
    if (result) return Answer{true, std::move(*result)};
    return Answer{false, std::move(result.error())};
}

}  // namespace tt
