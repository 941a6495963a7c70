#pragma once
// The windows' commands on their way through the bridge, as plain logic: when each may start and on
// which lane, what their answers hold while they are built, while they wait for their page to fetch them
// and while WebKit reads them, how long an answer waits, and what a page that has gone leaves behind. The
// desktop (gtk_desktop.cpp) feeds it what WebKit delivers and gives it the clock; it starts no timer,
// thread or window itself.
//
// What a command's answer may hold is known before it runs (the command table says it):
// - most answer a few kilobytes by their nature. They start as soon as their lane has room, whatever the
//   windows' answers hold, and reserve nothing;
// - a sign-in waits for the person at the browser. It runs on a lane of its own, started at once, so a
//   second one answers at once (that the first is still open) and no worker waits with it;
// - only the commands whose answers grow with the store or the calendars are held back, and only they
//   wait for a namesake. One reserves the largest of the last few successful answers of its name (a
//   failure leaves the reservation as it was) from when it starts until it answers. One whose name has
//   no successful answer yet could be any size: it starts once no other answer holds memory and nothing
//   else that grows runs, and nothing that grows starts beside it, namesakes included.
//   A command that grows starts when its reservation fits under its window's share and under the app's
//   bound, or when nothing of its window (of the app) holds memory: an answer larger than the share is
//   still built and delivered, with nothing else beside it, so ten answers of 40 MiB asked at once
//   arrive one after another with one of them in memory at a time. A window runs at most
//   `window_commands` of them at once (running, waiting to be fetched, being read).
// A queued command holds nothing; it costs a name and arguments. Commands for the worker pool start only
// while one of its workers is free, so what one reserves is taken when a worker takes it up. A command
// that cannot start yet lets the window's later commands that can pass it. The windows take turns: the
// search for the next command to start begins after the window served last.
//
// Nothing a page is still going to fetch is dropped to make room. Dropped are only an answer nobody fetched
// within its lifetime, and what a page that has gone (its window closed or loaded a page anew) was given or
// still had queued; every queued command dropped is told why.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/invoke.h"

namespace tt {

class BridgeScheduler {
public:
    struct Limits {
        std::size_t window_bytes = std::size_t{32} << 20;
        std::size_t total_bytes = std::size_t{64} << 20;
        // Commands of one window whose answers grow, running, waiting to be fetched or being read at once.
        std::size_t window_commands = 16;
        // Commands of one window queued before the next is refused.
        std::size_t window_queue = 10'000;
        // The worker pool's workers the bridge may keep busy at once.
        std::size_t workers = 2;
        // How many of a command's last successful answers its reservation is the largest of.
        std::size_t recent_answers = 8;
        // How long an answer waits for its page to fetch it.
        std::int64_t lifetime_us = 30'000'000;
        // The longest a fetched answer counts as held while WebKit reads it, should WebKit never say it has.
        std::int64_t reading_us = 10'000'000;
    };
    using Id = std::uint64_t;
    // A queued command: exactly one of the two is called, `start` with its id when it may run (it answers
    // through keep, done or failed, at once or later), or `cancel` with the reason when it will not run.
    struct Command {
        CommandShape shape;
        std::function<void(Id)> start;
        std::function<void(const std::string&)> cancel;
    };
    struct Hooks {
        // A fresh, unguessable ticket, or why none can be made.
        std::function<std::expected<std::string, std::string>()> new_ticket;
        // One line for the app's log, once for each refusal or drop (a burst of them gives one line).
        std::function<void(const std::string&)> log;
    };

    explicit BridgeScheduler(Hooks hooks) : BridgeScheduler(std::move(hooks), Limits{}) {}
    BridgeScheduler(Hooks hooks, Limits limits) : hooks_(std::move(hooks)), limits_(limits) {}
    BridgeScheduler(const BridgeScheduler&) = delete;
    BridgeScheduler& operator=(const BridgeScheduler&) = delete;

    // Queues a command of the page `window` shows now, or answers why it is refused (too many queued).
    // Nothing starts until pump.
    std::expected<void, std::string> ask(std::string_view window, std::string name, Command command);
    // Starts every queued command that may start now, the windows taking turns. A command that answers at
    // once, inside its start, is counted before the next is looked at; a pump from inside one is a no-op.
    void pump();

    // A command answered with a body too large for the reply: it waits under the ticket answered, or why
    // not (the page that asked is gone, or no ticket could be made; the body is dropped).
    std::expected<std::string, std::string> keep(Id command, std::string body, std::int64_t now_us);
    // A command answered in the reply itself with `size` bytes: its place is free.
    void done(Id command, std::size_t size);
    // A command failed: its place is free, and what its namesakes reserve stays as it was.
    void failed(Id command);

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
    // Commands of one window that grow running, and answers of the window waiting to be fetched or being
    // read; queued commands.
    std::size_t in_flight(std::string_view window) const;
    std::size_t queued(std::string_view window) const;
    std::size_t waiting() const { return waiting_.size(); }
    // Workers of the pool busy with the bridge's commands.
    std::size_t busy_workers() const { return busy_workers_; }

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
        CommandShape shape;
        std::size_t reserved = 0;
        bool unsized = false;  // no answer of its name had given a size when it started
    };
    struct Start {
        std::size_t reserve = 0;
        bool unsized = false;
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
    // Whether `q`, queued in `w`, may start now, and what it reserves when it does.
    std::optional<Start> may_start(const Window& w, const Queued& q) const;
    // What a command of `name` that grows reserves: none while its size is unknown.
    std::optional<std::size_t> reservation(const std::string& name) const;
    // Takes a running command off the books; answers it, none when it is unknown.
    std::optional<Running> finish(Id command);
    void remember(const Running& running, std::size_t size);
    void hold(const std::string& label, std::size_t bytes);
    void release(const std::string& label, std::size_t bytes);
    // One less in flight for the window (an answer fetched and read, dropped, or not kept).
    void land(const std::string& label, std::size_t bytes);

    Hooks hooks_;
    Limits limits_;
    std::map<std::string, Window, std::less<>> windows_;
    std::map<Id, Running> running_;
    std::map<std::string, Waiting, std::less<>> waiting_;
    std::map<Id, Reading> reading_;
    // The sizes of the last successful answers of each command that grows, oldest first.
    std::map<std::string, std::deque<std::size_t>, std::less<>> recent_;
    std::size_t held_ = 0;
    std::size_t busy_workers_ = 0;
    // Commands that grow running, and those among them whose size was unknown when they started.
    std::size_t grows_running_ = 0;
    std::size_t unsized_running_ = 0;
    // The window whose command started last: the next search begins after it.
    std::string last_served_;
    Id next_id_ = 1;
    bool pumping_ = false;
};

}  // namespace tt
