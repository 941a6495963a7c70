#pragma once
// The bridge's bookkeeping of commands and their answers, window by window, as plain logic: which command
// may start, what its answer holds while it waits for its page to fetch it and while WebKit reads it, how
// long an answer waits, and what a page that has gone leaves behind. The desktop (gtk_desktop.cpp) feeds it
// what WebKit delivers and gives it the clock; it starts no timer and touches no window itself.
//
// The bounds govern how much is built and held at once, never whether an answer may exist. A window starts
// its next command only while what its answers hold (reserved for the commands running, waiting to be
// fetched, being read) is under its share, and all windows together under the app's; until then its
// commands queue, which costs a name and arguments each. An answer larger than the whole share is still
// built and delivered: its window starts it when nothing else of the window holds memory, and the next
// command waits until the page has read it. So a page that asks for ten answers of 40 MiB at once gets all
// ten, one after another, with one of them in memory at a time.
//
// What a running command will answer is not known until it answers: its reservation is the size of the
// last answer to a command of that name, and until one has answered, one command of that name runs at a
// time, whichever window asked; the window's later commands of other names may pass the ones that wait.
//
// Nothing a page is still going to fetch is dropped to make room. Dropped are only an answer nobody fetched
// within its lifetime, and what a page that has gone (its window closed or loaded a page anew) was given or
// still had queued.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tt {

class BridgeAnswers {
public:
    struct Limits {
        std::size_t window_bytes = std::size_t{32} << 20;
        std::size_t total_bytes = std::size_t{64} << 20;
        // Commands of one window running, waiting to be fetched or being read at once.
        std::size_t window_commands = 16;
        // Commands of one window queued before the next is refused.
        std::size_t window_queue = 10'000;
        // How long an answer waits for its page to fetch it.
        std::int64_t lifetime_us = 30'000'000;
        // The longest a fetched answer counts as held while WebKit reads it, should WebKit never say it has.
        std::int64_t reading_us = 10'000'000;
    };
    using Id = std::uint64_t;
    // A queued command: exactly one of the two is called, `start` with its id when it may run (it answers
    // through keep or done, at once or later), or `cancel` with the reason when it will not run.
    struct Command {
        std::function<void(Id)> start;
        std::function<void(const std::string&)> cancel;
    };
    struct Hooks {
        // A fresh, unguessable ticket.
        std::function<std::string()> new_ticket;
        // One line for the app's log, once for each refusal or drop (a burst of them gives one line).
        std::function<void(const std::string&)> log;
    };

    explicit BridgeAnswers(Hooks hooks) : BridgeAnswers(std::move(hooks), Limits{}) {}
    BridgeAnswers(Hooks hooks, Limits limits) : hooks_(std::move(hooks)), limits_(limits) {}
    BridgeAnswers(const BridgeAnswers&) = delete;
    BridgeAnswers& operator=(const BridgeAnswers&) = delete;

    // Queues a command of the page `window` shows now, or answers why it is refused (too many queued).
    // Nothing starts until pump.
    std::expected<void, std::string> ask(std::string_view window, std::string name, Command command);
    // Starts every queued command that may start now, in each window's order. A command that answers at
    // once, inside its start, is counted before the next is looked at; a pump from inside one is a no-op.
    void pump();

    // A command answered with a body too large for the reply: it waits under the ticket answered, or why
    // not (the page that asked is gone; the body is dropped).
    std::expected<std::string, std::string> keep(Id command, std::string body, std::int64_t now_us);
    // A command answered in the reply itself (a small answer of `size` bytes, or a failure): its place is
    // free.
    void done(Id command, std::size_t size);

    // What a fetch of `ticket` by `window`'s page gets, once: the body, and the id under which it counts as
    // held until read answers that WebKit has read it. A wrong window or an unknown, used or dropped ticket
    // gets none.
    struct Taken {
        Id reading;
        std::string body;
    };
    std::optional<Taken> take(std::string_view ticket, std::string_view window, std::int64_t now_us);
    void read(Id reading);

    // The window's page has gone (closed, or a page loaded anew): what waited for it is dropped, its queued
    // commands are cancelled, and answers still coming for it are not kept.
    void page_gone(std::string_view window);

    // Drops the answers nobody fetched in time and ends readings that outlived their limit; answers when
    // the next of them is due (none when nothing waits or is read).
    std::optional<std::int64_t> expire(std::int64_t now_us);

    // What the answers of one window, and of all, hold now (reservations, waiting, being read), in bytes.
    std::size_t held(std::string_view window) const;
    std::size_t held() const { return held_; }
    // Commands of one window running, waiting to be fetched or being read; queued ones.
    std::size_t in_flight(std::string_view window) const;
    std::size_t queued(std::string_view window) const;
    std::size_t waiting() const { return waiting_.size(); }

private:
    struct Queued {
        std::uint64_t page = 0;
        std::string name;
        Command command;
    };
    struct Running {
        std::string window;
        std::uint64_t page = 0;
        std::string name;
        std::size_t reserved = 0;
    };
    struct Waiting {
        std::string window;
        std::string body;
        std::int64_t due_us = 0;
    };
    struct Reading {
        std::string window;
        std::size_t bytes = 0;
        std::int64_t due_us = 0;
    };
    struct Window {
        std::uint64_t page = 0;
        std::size_t held = 0;
        std::size_t in_flight = 0;
        std::deque<Queued> queue;
        bool refusal_logged = false;
    };

    Window& window(std::string_view label);
    // Whether the window may start a command now, and whether a command of `name` may (its size is known,
    // or none of its namesakes runs).
    bool has_room(const Window& w) const;
    bool size_known(const std::string& name) const;
    // Takes a running command off the books; answers it, none when it is unknown.
    std::optional<Running> finish(Id command);
    void hold(const std::string& label, std::size_t bytes);
    void release(const std::string& label, std::size_t bytes);

    Hooks hooks_;
    Limits limits_;
    std::map<std::string, Window, std::less<>> windows_;
    std::map<Id, Running> running_;
    std::map<std::string, Waiting, std::less<>> waiting_;
    std::map<Id, Reading> reading_;
    // The size of the last answer to each command, the reservation of its next run.
    std::map<std::string, std::size_t, std::less<>> last_size_;
    std::size_t held_ = 0;
    Id next_id_ = 1;
    bool pumping_ = false;
};

}  // namespace tt
