#include "platform/linux/bridge_answers.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tt {

namespace {

std::string mib(std::size_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

std::string answers(std::size_t n) { return n == 1 ? "1 answer" : fmt::format("{} answers", n); }

constexpr const char* kQueueFull = "Too many commands are waiting for this window; try again in a moment.";
constexpr const char* kPageGone = "The window's page was loaded again before this command ran.";

}  // namespace

BridgeAnswers::Window& BridgeAnswers::window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) it = windows_.emplace(std::string(label), Window{}).first;
    return it->second;
}

void BridgeAnswers::hold(const std::string& label, std::size_t bytes) {
    window(label).held += bytes;
    held_ += bytes;
}

void BridgeAnswers::release(const std::string& label, std::size_t bytes) {
    Window& w = window(label);
    w.held -= std::min(w.held, bytes);
    held_ -= std::min(held_, bytes);
}

std::expected<void, std::string> BridgeAnswers::ask(std::string_view label, std::string name, Command command) {
    Window& w = window(label);
    if (w.queue.size() >= limits_.window_queue) {
        if (!w.refusal_logged && hooks_.log)
            hooks_.log(fmt::format("bridge: commands of the {} window refused: {} wait already, the page asks "
                                   "faster than its answers can be built and read",
                                   label, w.queue.size()));
        w.refusal_logged = true;
        return std::unexpected(std::string(kQueueFull));
    }
    w.queue.push_back(Queued{w.page, std::move(name), std::move(command)});
    return {};
}

bool BridgeAnswers::has_room(const Window& w) const {
    // Under the share, not under it with the next answer: one larger than the share starts once the
    // window holds nothing.
    return w.in_flight < limits_.window_commands && w.held < limits_.window_bytes && held_ < limits_.total_bytes;
}

bool BridgeAnswers::size_known(const std::string& name) const {
    if (last_size_.contains(name)) return true;
    return std::ranges::none_of(running_, [&](const auto& item) { return item.second.name == name; });
}

void BridgeAnswers::pump() {
    if (pumping_) return;
    pumping_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{pumping_};
    for (bool started = true; started;) {
        started = false;
        for (auto& [label, w] : windows_) {
            if (w.queue.empty() || !has_room(w)) continue;
            // The first in the window's order, passing only those that wait for a namesake to give their
            // size: a command that runs long (one that waits on the network or the user) holds up its
            // namesakes, never the window.
            const auto first = std::ranges::find_if(w.queue, [this](const Queued& q) { return size_known(q.name); });
            if (first == w.queue.end()) continue;
            Queued next = std::move(*first);
            w.queue.erase(first);
            if (w.queue.empty()) w.refusal_logged = false;
            const Id id = next_id_++;
            const auto size = last_size_.find(next.name);
            Running running{label, next.page, std::move(next.name), size != last_size_.end() ? size->second : 0};
            ++w.in_flight;
            hold(label, running.reserved);
            running_.emplace(id, std::move(running));
            // The command may answer (or ask) inside: the windows are looked at afresh after it.
            next.command.start(id);
            started = true;
            break;
        }
    }
}

std::optional<BridgeAnswers::Running> BridgeAnswers::finish(Id command) {
    const auto it = running_.find(command);
    if (it == running_.end()) return std::nullopt;
    Running running = std::move(it->second);
    running_.erase(it);
    Window& w = window(running.window);
    if (w.in_flight > 0) --w.in_flight;
    release(running.window, running.reserved);
    return running;
}

std::expected<std::string, std::string> BridgeAnswers::keep(Id command, std::string body, std::int64_t now_us) {
    auto running = finish(command);
    if (!running) return std::unexpected(std::string("the command is not known"));
    last_size_[running->name] = body.size();
    Window& w = window(running->window);
    if (running->page != w.page) return std::unexpected(std::string("the page that asked is gone"));
    std::string ticket = hooks_.new_ticket();
    while (waiting_.contains(ticket)) ticket = hooks_.new_ticket();
    ++w.in_flight;
    hold(running->window, body.size());
    waiting_.emplace(ticket, Waiting{running->window, std::move(body), now_us + limits_.lifetime_us});
    return ticket;
}

void BridgeAnswers::done(Id command, std::size_t size) {
    if (auto running = finish(command)) last_size_[running->name] = size;
}

std::optional<BridgeAnswers::Taken> BridgeAnswers::take(std::string_view ticket, std::string_view label,
                                                        std::int64_t now_us) {
    expire(now_us);
    const auto it = waiting_.find(ticket);
    if (it == waiting_.end() || it->second.window != label) return std::nullopt;
    const Id reading = next_id_++;
    std::string body = std::move(it->second.body);
    // It stays held, and in flight, until WebKit has read it.
    reading_.emplace(reading, Reading{std::move(it->second.window), body.size(), now_us + limits_.reading_us});
    waiting_.erase(it);
    return Taken{reading, std::move(body)};
}

void BridgeAnswers::read(Id reading) {
    const auto it = reading_.find(reading);
    if (it == reading_.end()) return;
    Window& w = window(it->second.window);
    if (w.in_flight > 0) --w.in_flight;
    release(it->second.window, it->second.bytes);
    reading_.erase(it);
}

void BridgeAnswers::page_gone(std::string_view label) {
    Window& w = window(label);
    ++w.page;
    std::size_t dropped = 0, bytes = 0;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.window != label) {
            ++it;
            continue;
        }
        ++dropped;
        bytes += it->second.body.size();
        if (w.in_flight > 0) --w.in_flight;
        release(it->second.window, it->second.body.size());
        it = waiting_.erase(it);
    }
    std::deque<Queued> queued = std::move(w.queue);
    w.queue.clear();
    w.refusal_logged = false;
    if ((dropped > 0 || !queued.empty()) && hooks_.log)
        hooks_.log(fmt::format("bridge: the page of the {} window went before it read {} ({}) and with {} queued; "
                               "they were dropped",
                               label, answers(dropped), mib(bytes), queued.size()));
    for (Queued& q : queued)
        if (q.command.cancel) q.command.cancel(kPageGone);
}

std::optional<std::int64_t> BridgeAnswers::expire(std::int64_t now_us) {
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> dropped;  // window: count, bytes
    std::optional<std::int64_t> next;
    const auto due = [&next](std::int64_t at) { next = next ? std::min(*next, at) : at; };
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now_us <= it->second.due_us) {
            due(it->second.due_us);
            ++it;
            continue;
        }
        auto& [count, bytes] = dropped[it->second.window];
        ++count;
        bytes += it->second.body.size();
        Window& w = window(it->second.window);
        if (w.in_flight > 0) --w.in_flight;
        release(it->second.window, it->second.body.size());
        it = waiting_.erase(it);
    }
    for (auto it = reading_.begin(); it != reading_.end();) {
        if (now_us <= it->second.due_us) {
            due(it->second.due_us);
            ++it;
            continue;
        }
        const Id reading = it->first;
        ++it;
        read(reading);
    }
    if (hooks_.log)
        for (const auto& [label, what] : dropped)
            hooks_.log(fmt::format("bridge: {} ({}) for the {} window dropped: its page did not fetch them "
                                   "within {} s",
                                   answers(what.first), mib(what.second), label, limits_.lifetime_us / 1'000'000));
    return next;
}

std::size_t BridgeAnswers::held(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.held;
}

std::size_t BridgeAnswers::in_flight(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.in_flight;
}

std::size_t BridgeAnswers::queued(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.queue.size();
}

}  // namespace tt
