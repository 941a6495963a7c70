/*
 * Decides when each window's queued commands start and keeps count of the places and bytes their
 * answers take. ask only queues; pump starts what may_start lets through, and a started command
 * comes back through keep, done or failed, which all use finish to undo what pump booked. keep
 * then books the real body, take moves it from waiting_ to reading_, and read or expire gives its
 * bytes back. Bytes are counted per window and in held_, so both must change together. Freed room
 * is used only at the next look pump takes. Nothing here locks, so calls must not overlap across
 * threads.
 */
#include "platform/linux/bridge_scheduler.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tt {

namespace {

std::string mib(std::size_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

std::string answers(std::size_t n) { return n == 1 ? "1 answer" : fmt::format("{} answers", n); }

constexpr const char* kQueueFull = "Too many commands are waiting for this window; try again in a moment.";
constexpr const char* kPageGone = "The window's page was loaded again before this command ran.";

// A command that waits for a person is left out even when its shape says on_worker, so it neither
// needs a free worker nor counts as one. pump and finish both ask this of the same stored shape,
// which keeps busy_workers_ balanced.
bool on_pool(const CommandShape& shape) { return shape.on_worker && shape.answer != AnswerSize::WaitsForPerson; }

bool grows(const CommandShape& shape) { return shape.answer == AnswerSize::Grows; }

}  // namespace

BridgeScheduler::Window& BridgeScheduler::window(std::string_view label) {
    auto it = windows_.find(label);
    // Entries are made on first use and stay, so references to a Window survive later calls, and a
    // label used again carries on with its old page number.
    if (it == windows_.end()) it = windows_.emplace(std::string(label), Window{}).first;
    return it->second;
}

void BridgeScheduler::hold(const std::string& label, std::size_t bytes) {
    window(label).held += bytes;
    held_ += bytes;
}

void BridgeScheduler::release(const std::string& label, std::size_t bytes) {
    Window& w = window(label);
    // Both subtractions stop at zero, because an unsigned count that went below it would wrap to a
    // huge value and block every later reservation.
    w.held -= std::min(w.held, bytes);
    held_ -= std::min(held_, bytes);
}

// Undoes one `++in_flight` with its hold, as booked by pump or keep. `label` is often a string
// inside a map entry, so callers erase that entry only afterwards.
void BridgeScheduler::land(const std::string& label, std::size_t bytes) {
    Window& w = window(label);
    if (w.in_flight > 0) --w.in_flight;
    release(label, bytes);
}

std::expected<void, std::string> BridgeScheduler::ask(std::string_view label, std::string name, Command command) {
    Window& w = window(label);
    if (w.queue.size() >= limits_.window_queue) {
        // One line per burst: the flag stays set until pump empties the queue or the page goes.
        if (!w.refusal_logged && hooks_.log)
            hooks_.log(fmt::format("bridge: commands of the {} window refused: {} wait already, the page asks "
                                   "faster than its answers can be built and read",
                                   label, w.queue.size()));
        w.refusal_logged = true;
        return std::unexpected(std::string(kQueueFull));
    }
    // The page number is stamped now, so that keep can later tell an answer for this page from one
    // for its successor.
    w.queue.push_back(Queued{w.page, std::move(name), std::move(command)});
    return {};
}

std::optional<std::size_t> BridgeScheduler::reservation(const std::string& name) const {
    const auto it = recent_.find(name);
    if (it == recent_.end() || it->second.empty()) return std::nullopt;
    return *std::ranges::max_element(it->second);
}

// The checks run from cheap and general to specific: a free worker first, then commands that do
// not grow leave with no reservation, and only growing ones face the memory rules.
std::optional<BridgeScheduler::Start> BridgeScheduler::may_start(const Window& w, const Queued& q) const {
    const CommandShape& shape = q.command.shape;
    if (on_pool(shape) && busy_workers_ >= limits_.workers) return std::nullopt;
    if (!grows(shape)) return Start{};
    // unsized_running_ counts over all windows, so one command of unknown size holds back growing
    // commands everywhere.
    if (unsized_running_ > 0 || w.in_flight >= limits_.window_commands) return std::nullopt;
    const auto known = reservation(q.name);
    if (!known) {
        // Its size unknown, it could be any size: it runs with nothing beside it that holds or grows.
        if (held_ > 0 || grows_running_ > 0) return std::nullopt;
        // It reserves 0 bytes, so held_ does not show it; the unsized mark is what keeps others
        // from starting. In the same way grows_running_ is checked above because a running command
        // may have reserved 0.
        return Start{0, true};
    }
    const std::size_t r = *known;
    // With the default 32 MiB share and 20 MiB held, a reservation of 10 MiB fits (30) and one of
    // 13 MiB waits (33). With nothing held, even 40 MiB passes this test.
    const bool window_fits = w.held == 0 || w.held + r <= limits_.window_bytes;
    const bool app_fits = held_ == 0 || held_ + r <= limits_.total_bytes;
    if (!window_fits || !app_fits) return std::nullopt;
    return Start{r, false};
}

void BridgeScheduler::pump() {
    // A start that calls pump again returns here; the outer loop looks at everything afresh
    // anyway, so what the inner call wanted is still found.
    if (pumping_) return;
    pumping_ = true;
    // Clears the flag on every way out, an exception from a start included; left set, it would
    // turn every later pump into a no-op.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{pumping_};
    // Each round starts at most one command, and the loop ends after a round in which no window
    // had one that may start.
    for (bool started = true; started && !windows_.empty();) {
        started = false;
        // The windows take turns: the search begins after the window served last.
        auto it = windows_.upper_bound(last_served_);
        // With windows a, b and c and b served last, the order is c, a, b: the iterator wraps at
        // the end and each window is looked at once.
        for (std::size_t looked = 0; looked < windows_.size() && !started; ++looked, ++it) {
            if (it == windows_.end()) it = windows_.begin();
            auto& [label, w] = *it;
            for (auto q = w.queue.begin(); q != w.queue.end(); ++q) {
                const auto may = may_start(w, *q);
                if (!may) continue;
                // Taken out of the queue before it starts, since its start may call ask or
                // page_gone and change that queue while the function is still running.
                Queued next = std::move(*q);
                w.queue.erase(q);
                if (w.queue.empty()) w.refusal_logged = false;
                // All the books are written before start is called: a command that answers inside
                // it must already be in running_, or finish would not know it.
                const Id id = next_id_++;
                Running running{label, next.page, std::move(next.name), next.command.shape, may->reserve, may->unsized};
                if (grows(running.shape)) {
                    ++w.in_flight;
                    ++grows_running_;
                    if (running.unsized) ++unsized_running_;
                    hold(label, running.reserved);
                }
                if (on_pool(running.shape)) ++busy_workers_;
                running_.emplace(id, std::move(running));
                last_served_ = label;
                started = true;
                // The command may answer (or ask) inside: the windows are looked at afresh after it.
                next.command.start(id);
                break;
            }
        }
    }
}

// An unknown id, or one that has answered already, changes nothing. What is given back is the
// reservation, not the size of the answer, so keep has to book the body separately.
std::optional<BridgeScheduler::Running> BridgeScheduler::finish(Id command) {
    const auto it = running_.find(command);
    if (it == running_.end()) return std::nullopt;
    Running running = std::move(it->second);
    running_.erase(it);
    if (on_pool(running.shape) && busy_workers_ > 0) --busy_workers_;
    if (grows(running.shape)) {
        --grows_running_;
        if (running.unsized) --unsized_running_;
        land(running.window, running.reserved);
    }
    return running;
}

void BridgeScheduler::remember(const Running& running, std::size_t size) {
    if (!grows(running.shape)) return;
    // Newest at the back, oldest dropped from the front. At least one size is kept even under a
    // limit of 0, so a name that has answered once stays known.
    auto& sizes = recent_[running.name];
    sizes.push_back(size);
    while (sizes.size() > std::max<std::size_t>(limits_.recent_answers, 1)) sizes.pop_front();
}

std::expected<std::string, std::string> BridgeScheduler::keep(Id command, std::string body, std::int64_t now_us) {
    auto running = finish(command);
    if (!running) return std::unexpected(std::string("the command is not known"));
    // Learned before the checks below, so even an answer that cannot be delivered teaches its
    // size.
    remember(*running, body.size());
    Window& w = window(running->window);
    if (running->page != w.page) return std::unexpected(std::string("the page that asked is gone"));
    // Drawn again while the ticket is in use: emplace would leave the older entry in place, and
    // the bytes booked for this body would never be given back.
    auto ticket = hooks_.new_ticket();
    while (ticket && waiting_.contains(*ticket)) ticket = hooks_.new_ticket();
    if (!ticket) return std::unexpected("no ticket could be made for it: " + ticket.error());
    ++w.in_flight;
    // The real size replaces the reservation, without asking the limits, as the body already
    // exists: a command that reserved 9 MiB and answered 4 MiB now holds 4.
    hold(running->window, body.size());
    waiting_.emplace(*ticket, Waiting{running->window, std::move(body), now_us + limits_.lifetime_us});
    return std::move(*ticket);
}

void BridgeScheduler::done(Id command, std::size_t size) {
    if (auto running = finish(command)) remember(*running, size);
}

void BridgeScheduler::failed(Id command) { (void)finish(command); }

std::optional<BridgeScheduler::Taken> BridgeScheduler::take(std::string_view ticket, std::string_view label,
                                                            std::int64_t now_us) {
    // Run first so that an overdue answer is not handed out. A fetch from the wrong window leaves
    // the ticket usable by the right one.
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

void BridgeScheduler::read(Id reading) {
    const auto it = reading_.find(reading);
    if (it == reading_.end()) return;
    // An id that expire has already ended is ignored above, so a late call does not free the bytes
    // twice.
    land(it->second.window, it->second.bytes);
    reading_.erase(it);
}

void BridgeScheduler::page_gone(std::string_view label) {
    Window& w = window(label);
    // Commands already running go on and keep their places until they answer; the new number makes
    // keep turn their bodies away. Readings also run on until read or expire.
    ++w.page;
    std::size_t dropped = 0, bytes = 0;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.window != label) {
            ++it;
            continue;
        }
        ++dropped;
        bytes += it->second.body.size();
        land(it->second.window, it->second.body.size());
        it = waiting_.erase(it);
    }
    // Moved aside before any cancel runs, because a cancel may ask again, and that new command
    // belongs in the new page's queue.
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

std::optional<std::int64_t> BridgeScheduler::expire(std::int64_t now_us) {
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> dropped;  // window: count, bytes
    std::optional<std::int64_t> next;
    const auto due = [&next](std::int64_t at) { next = next ? std::min(*next, at) : at; };
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // An answer still counts at the very microsecond it is due and is dropped one later.
        if (now_us <= it->second.due_us) {
            due(it->second.due_us);
            ++it;
            continue;
        }
        auto& [count, bytes] = dropped[it->second.window];
        ++count;
        bytes += it->second.body.size();
        land(it->second.window, it->second.body.size());
        it = waiting_.erase(it);
    }
    for (auto it = reading_.begin(); it != reading_.end();) {
        if (now_us <= it->second.due_us) {
            due(it->second.due_us);
            ++it;
            continue;
        }
        const Id reading = it->first;
        // Advanced first, since read erases the entry the iterator stood on.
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

std::size_t BridgeScheduler::held(std::string_view label) const {
    // Looks up with find, not window(), so asking about an unknown label answers 0 without
    // creating an entry.
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.held;
}

std::size_t BridgeScheduler::in_flight(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.in_flight;
}

std::size_t BridgeScheduler::queued(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? 0 : it->second.queue.size();
}

}  // namespace tt
