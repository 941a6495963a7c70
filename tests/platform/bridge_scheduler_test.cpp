#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/bridge_scheduler.h"

namespace tt {
namespace {

// The app's bounds and sizes at a thousandth (a KiB for each of its MiB), which keeps the answers quick to
// make and the proportions the same.
constexpr std::size_t kMiB = std::size_t{1} << 10;
constexpr std::int64_t kLifetime = BridgeScheduler::Limits{}.lifetime_us;

BridgeScheduler::Limits scaled(BridgeScheduler::Limits limits = {}) {
    limits.window_bytes >>= 10;
    limits.total_bytes >>= 10;
    return limits;
}

// The bridge as the desktop drives it, with pages that fetch every answer they are given and a WebKit that
// reads what they fetch: commands run until told to answer (as on the worker threads), or answer inside
// their start (as on the main thread). It counts the bytes of answers that exist at once: built, waiting
// for their page, or being read.
class Bridge {
public:
    explicit Bridge(BridgeScheduler::Limits limits = scaled())
        : book_(BridgeScheduler::Hooks{[this]() -> std::expected<std::string, std::string> {
                                           if (!tickets) return std::unexpected(std::string("no randomness"));
                                           return fmt::format("{:032x}", ++tickets_made_);
                                       },
                                     [this](const std::string& line) { log.push_back(line); }},
                limits) {}

    struct Asked {
        std::string window;
        std::size_t size = 0;
        bool fulfilled = false;
        std::string failure;  // why it was cancelled or not kept
    };

    // The page of `window` asks for a command whose answer is `size` bytes; one of `timer_state` grows
    // with the store and runs on a worker, as in the app.
    std::size_t ask(const std::string& window, std::size_t size, bool at_once = false,
                    const std::string& name = "timer_state", CommandShape shape = {AnswerSize::Grows, true}) {
        const std::size_t n = asked.size();
        asked.push_back(Asked{window, size, false, {}});
        BridgeScheduler::Command command;
        command.shape = shape;
        command.start = [this, n, at_once](BridgeScheduler::Id id) {
            running_.emplace_back(id, n);
            if (at_once) answer_running();
        };
        command.cancel = [this, n](const std::string& why) { asked[n].failure = why; };
        const auto queued = book_.ask(window, name, std::move(command));
        if (!queued) asked[n].failure = queued.error();
        return n;
    }

    // The running commands answer: their answers are built (and counted), then handed over.
    void answer_running() {
        while (!running_.empty()) {
            std::vector<std::pair<BridgeScheduler::Id, std::size_t>> building(running_.begin(), running_.end());
            running_.clear();
            for (const auto& [id, n] : building) alive_ += asked[n].size;
            note();
            for (const auto& [id, n] : building) {
                auto ticket = book_.keep(id, std::string(asked[n].size, 'x'), now);
                alive_ -= asked[n].size;
                if (ticket) {
                    waiting_.emplace_back(*ticket, n);
                    alive_ += asked[n].size;
                } else {
                    asked[n].failure = ticket.error();
                }
            }
            note();
        }
    }

    // The running commands fail.
    void fail_running() {
        for (const auto& [id, n] : running_) {
            book_.failed(id);
            asked[n].failure = "failed";
        }
        running_.clear();
    }

    // The oldest answer waiting is fetched and read; answers its window.
    std::string deliver_one() {
        if (waiting_.empty()) return {};
        const auto [ticket, n] = waiting_.front();
        waiting_.pop_front();
        auto taken = book_.take(ticket, asked[n].window, now);
        if (!taken) return {};
        asked[n].fulfilled = true;
        book_.read(taken->reading);
        alive_ -= asked[n].size;
        return asked[n].window;
    }

    // Until nothing moves: commands start and answer, pages fetch their answers, WebKit reads them.
    void run(bool fetch = true) {
        for (int round = 0; round < 100'000; ++round) {
            book_.pump();
            note();
            const bool ran = !running_.empty();
            answer_running();
            if (!ran && (!fetch || waiting_.empty())) return;
            if (!fetch) continue;
            for (const auto& [ticket, n] : waiting_) {
                auto taken = book_.take(ticket, asked[n].window, now);
                if (!taken) {
                    asked[n].failure = "not found";
                    alive_ -= asked[n].size;
                    continue;
                }
                asked[n].fulfilled = taken->body.size() == asked[n].size;
                reading_.emplace_back(taken->reading, n);
            }
            waiting_.clear();
            note();
            for (const auto& [reading, n] : reading_) {
                book_.read(reading);
                alive_ -= asked[n].size;
            }
            reading_.clear();
        }
        ADD_FAILURE() << "the bridge does not settle";
    }

    std::size_t fulfilled() const {
        return static_cast<std::size_t>(std::ranges::count_if(asked, [](const Asked& a) { return a.fulfilled; }));
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& a : asked)
            if (!a.failure.empty()) out.push_back(a.failure);
        return out;
    }

    BridgeScheduler& book() { return book_; }
    // Tickets given to pages and not fetched yet.
    std::deque<std::pair<std::string, std::size_t>>& waiting() { return waiting_; }

    std::vector<Asked> asked;
    std::vector<std::string> log;
    bool tickets = true;  // whether tickets can be made
    std::int64_t now = 1'000;
    std::size_t peak_alive = 0;  // answers' bytes at once: built, waiting, read
    std::size_t peak_held = 0;   // what the books counted at once
    std::map<std::string, std::size_t> peak_window_held;

private:
    void note() {
        peak_alive = std::max(peak_alive, alive_);
        peak_held = std::max(peak_held, book_.held());
        for (const auto& a : asked) {
            auto& peak = peak_window_held[a.window];
            peak = std::max(peak, book_.held(a.window));
        }
    }

    std::uint64_t tickets_made_ = 0;
    BridgeScheduler book_;
    std::deque<std::pair<BridgeScheduler::Id, std::size_t>> running_;
    std::deque<std::pair<std::string, std::size_t>> waiting_;
    std::deque<std::pair<BridgeScheduler::Id, std::size_t>> reading_;
    std::size_t alive_ = 0;
};

TEST(BridgeScheduler, EveryAnswerAskedArrivesWhateverItsSizeWithinBoundedMemory) {
    // The bounds: 32 MiB a window, 64 MiB in all. Whatever is asked, every answer arrives whole, and what
    // exists at once stays within the bound plus the one answer that may start under it in each window.
    struct Case {
        const char* what;
        std::vector<std::string> windows;  // one page asking in each
        int asks;                          // from each page, at once
        std::size_t size;
        bool at_once;  // answered inside their start, as commands on the main thread
    } cases[] = {
        {"one answer larger than a window's share", {"workspace"}, 1, 41 * kMiB, false},
        {"two of 30 MiB from one window, overlapping", {"main"}, 2, 30 * kMiB, false},
        {"ten of 40 MiB at once", {"workspace"}, 10, 40 * kMiB, false},
        {"ten of 40 MiB at once, answered on the main thread", {"workspace"}, 10, 40 * kMiB, true},
        {"three hundred of 6.3 MB at once", {"main"}, 300, (6'300'000 * kMiB) >> 20, false},
        {"twenty of 30 MiB from each of two windows", {"main", "workspace"}, 20, 30 * kMiB, false},
        {"one of 90 MiB in each of three windows, larger than the app's cap", {"main", "workspace", "about"}, 1,
         90 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge bridge;
        for (int i = 0; i < c.asks; ++i)
            for (const auto& window : c.windows)
                bridge.ask(window, c.size, c.at_once, "timer_state", {AnswerSize::Grows, !c.at_once});
        bridge.run();
        EXPECT_EQ(bridge.fulfilled(), c.asks * c.windows.size());
        EXPECT_TRUE(bridge.failures().empty()) << bridge.failures().front();
        EXPECT_LE(bridge.peak_alive, 64 * kMiB + c.size);
        for (const auto& [window, peak] : bridge.peak_window_held) EXPECT_LE(peak, 32 * kMiB + c.size) << window;
        EXPECT_EQ(bridge.book().held(), 0u);
        EXPECT_TRUE(bridge.log.empty()) << bridge.log.front();
    }
    // Ten answers of 40 MiB go one after another: one of them exists at a time.
    Bridge ten;
    for (int i = 0; i < 10; ++i) ten.ask("workspace", 40 * kMiB);
    ten.run();
    EXPECT_EQ(ten.fulfilled(), 10u);
    EXPECT_EQ(ten.peak_alive, 40 * kMiB);
}

constexpr CommandShape kSmall{AnswerSize::Small, false};
constexpr CommandShape kGrowsOnMain{AnswerSize::Grows, false};
constexpr CommandShape kSignIn{AnswerSize::WaitsForPerson, true};

TEST(BridgeScheduler, ACommandThatGrowsStartsOnlyWhileItsReservationFitsAndSmallOnesNeverWait) {
    Bridge bridge;
    bridge.ask("workspace", 40 * kMiB);
    bridge.run();  // its size is known from now on
    bridge.ask("workspace", 40 * kMiB);
    bridge.ask("workspace", 40 * kMiB);
    bridge.ask("workspace", 100, false, "start_timer", kSmall);  // passes them
    bridge.run(false);
    // The 40 MiB answer waits for its page, and Start's beside it; the third waits for room.
    EXPECT_EQ(bridge.waiting().size(), 2u);
    EXPECT_EQ(bridge.book().in_flight("workspace"), 2u);
    EXPECT_EQ(bridge.book().queued("workspace"), 1u);
    EXPECT_EQ(bridge.book().held("workspace"), 40 * kMiB + 100);
    // While the page's WebKit reads the answer, it still holds the window's share.
    auto& waiting = bridge.waiting();
    const auto ours = std::ranges::find_if(waiting, [&](const auto& w) { return bridge.asked[w.second].size == 40 * kMiB; });
    ASSERT_NE(ours, waiting.end());
    const std::string ticket = ours->first;
    waiting.erase(ours);
    auto taken = bridge.book().take(ticket, "workspace", bridge.now);
    ASSERT_TRUE(taken.has_value());
    bridge.book().pump();
    EXPECT_EQ(bridge.book().queued("workspace"), 1u);
    bridge.book().read(taken->reading);
    bridge.run();
    EXPECT_EQ(bridge.book().queued("workspace"), 0u);
    EXPECT_EQ(bridge.book().held(), 0u);

    // A command of unknown size runs alone; once its size is known, its namesakes start while their
    // reservations fit under the window's share.
    Bridge fresh;
    for (int i = 0; i < 5; ++i) fresh.ask("main", 10 * kMiB, false, "week", kGrowsOnMain);
    fresh.book().pump();
    EXPECT_EQ(fresh.book().in_flight("main"), 1u);
    fresh.run();
    EXPECT_EQ(fresh.fulfilled(), 5u);
    for (int i = 0; i < 5; ++i) fresh.ask("main", 10 * kMiB, false, "week", kGrowsOnMain);
    fresh.book().pump();
    EXPECT_EQ(fresh.book().in_flight("main"), 3u);  // 10, 20 and 30 MiB of 32
    fresh.run();
    EXPECT_EQ(fresh.fulfilled(), 10u);

    // A sign-in that waits for the browser holds up nothing: a second one starts at once (and answers
    // that the first is open), and so do the window's other commands.
    Bridge waits;
    waits.ask("main", 100, false, "xero_connect", kSignIn);
    waits.book().pump();  // runs until the user has signed in
    waits.ask("main", 100, false, "xero_connect", kSignIn);
    waits.ask("main", 100, false, "get_settings", kSmall);
    waits.book().pump();
    EXPECT_EQ(waits.book().queued("main"), 0u);
    EXPECT_EQ(waits.book().busy_workers(), 0u);
    EXPECT_EQ(waits.book().held(), 0u);
    waits.run();
    EXPECT_EQ(waits.fulfilled(), 3u);
}

TEST(BridgeScheduler, AReservationIsTheLargestRecentSuccessfulAnswerAndAFailureDoesNotLowerIt) {
    // One answer of 40 MiB, then a failure or a small answer, then twenty asked at once: one runs at a
    // time, as the 40 MiB answer says, not sixteen beside each other.
    struct Case {
        const char* what;
        bool fails;
    } cases[] = {{"after a failure", true}, {"after a small answer", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bridge bridge{scaled({.workers = 8})};
        bridge.ask("workspace", 40 * kMiB);
        bridge.run();
        bridge.ask("workspace", 1);
        bridge.book().pump();
        bridge.book().pump();
        ASSERT_EQ(bridge.book().in_flight("workspace"), 1u);
        if (c.fails) bridge.fail_running();
        else bridge.answer_running();
        bridge.run();
        for (int i = 0; i < 20; ++i) bridge.ask("workspace", 40 * kMiB);
        bridge.book().pump();
        EXPECT_EQ(bridge.book().in_flight("workspace"), 1u);
        bridge.run();
        EXPECT_LE(bridge.peak_alive, 64 * kMiB + 40 * kMiB);
        EXPECT_EQ(bridge.book().held(), 0u);
    }
}

TEST(BridgeScheduler, WindowsTakeTurnsForFreedPlacesAndWorkersBoundWhatStarts) {
    // Three windows each ask for ten answers of 20 MiB at once, with room in the app for three of them:
    // the places go round the windows, not to the first window by name.
    Bridge bridge{scaled({.window_bytes = std::size_t{64} << 20, .total_bytes = std::size_t{60} << 20, .workers = 8})};
    for (const char* w : {"about", "main", "workspace"}) bridge.ask(w, 20 * kMiB, false, "week", kGrowsOnMain);
    bridge.run();  // the size is known
    for (int i = 0; i < 10; ++i)
        for (const char* w : {"about", "main", "workspace"}) bridge.ask(w, 20 * kMiB, false, "week", kGrowsOnMain);
    bridge.book().pump();
    for (const char* w : {"about", "main", "workspace"}) EXPECT_EQ(bridge.book().queued(w), 9u) << w;
    std::vector<std::string> turns;
    for (int i = 0; i < 9; ++i) {
        bridge.answer_running();
        bridge.deliver_one();
        std::map<std::string, std::size_t> before;
        for (const char* w : {"about", "main", "workspace"}) before[w] = bridge.book().queued(w);
        bridge.book().pump();
        EXPECT_LE(bridge.book().held(), 60 * kMiB);
        for (const auto& [w, n] : before)
            if (bridge.book().queued(w) < n) turns.push_back(w);
    }
    const std::vector<std::string> round = {"about", "main", "workspace"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(turns, expected);
    bridge.run();
    EXPECT_EQ(bridge.fulfilled(), 33u);

    // Commands for the pool start only while a worker is free; the others pass them.
    Bridge pool{scaled({.workers = 2})};
    for (int i = 0; i < 3; ++i) pool.ask("main", 1, false, "xero_sync", {AnswerSize::Small, true});
    pool.ask("main", 1, false, "stop_timer", kSmall);
    pool.book().pump();
    EXPECT_EQ(pool.book().busy_workers(), 2u);
    EXPECT_EQ(pool.book().queued("main"), 1u);
    pool.run();
    EXPECT_EQ(pool.book().busy_workers(), 0u);
    EXPECT_EQ(pool.fulfilled(), 4u);
}

TEST(BridgeScheduler, AnAnswerThatCannotBeKeptSaysWhyAndHoldsNothing) {
    Bridge bridge;
    bridge.tickets = false;
    const auto n = bridge.ask("main", 2 * kMiB);
    bridge.run();
    EXPECT_EQ(bridge.asked[n].failure, "no ticket could be made for it: no randomness");
    EXPECT_EQ(bridge.book().held(), 0u);
    EXPECT_EQ(bridge.book().in_flight("main"), 0u);
    EXPECT_EQ(bridge.book().busy_workers(), 0u);
}

TEST(BridgeScheduler, AnAnswerNobodyFetchesIsDroppedAtItsLifetimeAndSaysSoOnce) {
    Bridge bridge;
    bridge.ask("main", 40 * kMiB);
    bridge.ask("main", 40 * kMiB);
    bridge.run(false);  // the page never fetches
    ASSERT_EQ(bridge.waiting().size(), 1u);
    EXPECT_EQ(bridge.book().queued("main"), 1u);  // the next waits for the first to go
    const std::int64_t made = bridge.now;
    EXPECT_EQ(bridge.book().expire(made + kLifetime), made + kLifetime);
    EXPECT_EQ(bridge.book().held("main"), 40 * kMiB);
    EXPECT_TRUE(bridge.log.empty());

    EXPECT_EQ(bridge.book().expire(made + kLifetime + 1), std::nullopt);
    EXPECT_EQ(bridge.book().held("main"), 0u);
    ASSERT_EQ(bridge.log.size(), 1u);
    EXPECT_NE(bridge.log[0].find("1 answer (0.0 MiB) for the main window dropped: its page did not fetch"),
              std::string::npos)
        << bridge.log[0];
    EXPECT_EQ(bridge.book().take(bridge.waiting().front().first, "main", made + kLifetime + 2), std::nullopt);
    bridge.waiting().clear();
    // The window's next command starts now and its answer arrives.
    bridge.now = made + kLifetime + 3;
    bridge.run();
    EXPECT_EQ(bridge.fulfilled(), 1u);
    EXPECT_TRUE(bridge.asked[1].fulfilled);

    // Several dropped at once are one line; a reading WebKit never ends stops counting at its limit.
    Bridge many{BridgeScheduler::Limits{.window_bytes = 100}};
    for (int i = 0; i < 3; ++i) many.ask("about", 10);
    many.run(false);
    EXPECT_EQ(many.book().waiting(), 3u);
    const std::int64_t fetched = many.now + kLifetime - 1;
    auto taken = many.book().take(many.waiting().front().first, "about", fetched);
    ASSERT_TRUE(taken.has_value());
    many.book().expire(many.now + kLifetime + 1);
    ASSERT_EQ(many.log.size(), 1u);
    EXPECT_NE(many.log[0].find("2 answers"), std::string::npos) << many.log[0];
    EXPECT_EQ(many.book().held("about"), 10u);
    EXPECT_EQ(many.book().expire(fetched + BridgeScheduler::Limits{}.reading_us + 1), std::nullopt);
    EXPECT_EQ(many.book().held("about"), 0u);
    EXPECT_EQ(many.book().in_flight("about"), 0u);
}

TEST(BridgeScheduler, APageLoadedAgainFindsNothingOfThePageBefore) {
    Bridge bridge{scaled({.window_commands = 2})};
    const auto given = bridge.ask("workspace", 1 * kMiB);
    bridge.ask("main", 1 * kMiB);
    bridge.run(false);
    ASSERT_EQ(bridge.waiting().size(), 2u);
    const auto [old_ticket, old_n] = bridge.waiting().front().second == given ? bridge.waiting().front()
                                                                              : bridge.waiting().back();
    const auto [main_ticket, main_n] = bridge.waiting().front().second == given ? bridge.waiting().back()
                                                                                : bridge.waiting().front();
    bridge.waiting().clear();
    // The old page also has a command running and two queued behind a large one.
    bridge.ask("workspace", 40 * kMiB);
    bridge.book().pump();
    const auto queued_a = bridge.ask("workspace", 100);
    const auto queued_b = bridge.ask("workspace", 100);
    bridge.book().pump();
    EXPECT_EQ(bridge.book().queued("workspace"), 2u);

    bridge.book().page_gone("workspace");
    EXPECT_EQ(bridge.book().take(old_ticket, "workspace", bridge.now), std::nullopt);
    for (auto n : {queued_a, queued_b})
        EXPECT_EQ(bridge.asked[n].failure, "The window's page was loaded again before this command ran.");
    ASSERT_EQ(bridge.log.size(), 1u);
    EXPECT_NE(bridge.log[0].find("workspace"), std::string::npos);
    // The answer still coming for the old page is not kept, and leaves nothing held.
    bridge.answer_running();
    EXPECT_EQ(bridge.asked[2].failure, "the page that asked is gone");
    EXPECT_EQ(bridge.book().held("workspace"), 0u);
    EXPECT_EQ(bridge.book().in_flight("workspace"), 0u);
    // Another window keeps what it was given; a window's answer is never another's.
    EXPECT_EQ(bridge.book().take(main_ticket, "workspace", bridge.now), std::nullopt);
    EXPECT_TRUE(bridge.book().take(main_ticket, "main", bridge.now).has_value());
    EXPECT_EQ(bridge.book().take(main_ticket, "main", bridge.now), std::nullopt);  // once only
    // The new page's commands run.
    const auto fresh = bridge.ask("workspace", 2 * kMiB);
    bridge.run();
    EXPECT_TRUE(bridge.asked[fresh].fulfilled);
}

TEST(BridgeScheduler, APageThatAsksFasterThanItsAnswersComeIsRefusedWithAReasonLoggedOnce) {
    Bridge bridge{scaled({.window_queue = 3})};
    bridge.ask("main", 40 * kMiB);
    bridge.book().pump();  // running: the rest queue
    for (int i = 0; i < 6; ++i) bridge.ask("main", 100);
    EXPECT_EQ(bridge.book().queued("main"), 3u);
    EXPECT_EQ(bridge.failures(), std::vector<std::string>(3, "Too many commands are waiting for this window; try "
                                                             "again in a moment."));
    ASSERT_EQ(bridge.log.size(), 1u);
    EXPECT_NE(bridge.log[0].find("commands of the main window refused"), std::string::npos) << bridge.log[0];
    bridge.run();
    EXPECT_EQ(bridge.fulfilled(), 4u);
}


// A model of the app around the scheduler, driven by seeded random events over three windows: pages ask
// for commands that answer small (on the main thread or a worker), that grow with the store (answers of
// the store's size, a little less for some arguments, as the store grows and shrinks), or that wait for
// a person (a sign-in: a second one answers at once that the first is open); commands build their
// answers, some failing, and hand them over; pages fetch them and WebKit reads them; pages reload and
// windows close; the clock runs past answers' lifetimes.
class Model {
public:
    enum class Lane { Main, Worker, Person };
    struct Kind {
        std::string name;
        CommandShape shape;
    };
    // An ask's course: queued, running, built, waiting for its page, being read; then it ends.
    enum class Stage { Queued, Running, Built, Waiting, Reading, Ended };
    struct Ask {
        std::string window;
        std::uint64_t page = 0;
        const Kind* kind = nullptr;
        double factor = 1;  // the share of the store its arguments ask for
        Stage stage = Stage::Queued;
        BridgeScheduler::Id id = 0;
        std::size_t size = 0;
        bool ok = true;
        std::string ticket;
        BridgeScheduler::Id reading = 0;
        std::int64_t due_us = 0;  // when its answer stops waiting for its page
        std::string outcome;  // "answered", or the reason it was refused
    };

    explicit Model(std::uint64_t seed)
        : random_(seed),
          limits_(scaled({.window_commands = pick(2, 16),
                          .window_queue = pick(4, 40),
                          .workers = pick(1, 4),
                          .recent_answers = pick(1, 8)})),
          book_(BridgeScheduler::Hooks{[this]() -> std::expected<std::string, std::string> {
                                           if (chance(0.02)) return std::unexpected(std::string("no randomness"));
                                           return fmt::format("t{}", ++tickets_);
                                       },
                                       [](const std::string&) {}},
                limits_) {
        for (const auto& kind : kinds_)
            if (kind.shape.answer == AnswerSize::Grows) store_[kind.name] = pick(1, 90) * kMiB;
    }

    // One random event, then the checks.
    void step() {
        const std::size_t what = pick(0, 99);
        if (what < 30) ask();
        else if (what < 45) build();
        else if (what < 60) hand_over();
        else if (what < 72) fetch();
        else if (what < 82) read();
        else if (what < 86) page_gone();
        else if (what < 90) later();
        else if (what < 93) finish_sign_in();
        else drift();
        settle();
        check();
    }

    // Everything still on its way ends: commands answer, pages fetch, WebKit reads.
    void drain() {
        for (int round = 0; round < 100'000; ++round) {
            if (std::ranges::all_of(asks_, [](const Ask& a) { return a.stage == Stage::Ended; })) return;
            finish_sign_in();
            for (std::size_t i = 0; i < asks_.size(); ++i) {
                if (asks_[i].stage == Stage::Running) build_one(i);
                if (asks_[i].stage == Stage::Built) hand_over_one(i);
                if (asks_[i].stage == Stage::Waiting) fetch_one(i);
                if (asks_[i].stage == Stage::Reading) read_one(i);
            }
            settle();
            check();
        }
        ADD_FAILURE() << "the asks do not end";
    }

    // After every step: what exists at once stays within the app's bound plus the largest answer; no
    // command that answers small or waits for a person waits for a namesake or for room (one for the pool
    // waits only for a worker); the books match the asks.
    void check() {
        std::size_t alive = 0;
        std::map<std::string, std::size_t> queued;
        for (const Ask& a : asks_) {
            if (a.stage == Stage::Built || a.stage == Stage::Waiting || a.stage == Stage::Reading) alive += a.size;
            if (a.stage != Stage::Queued) continue;
            ++queued[a.window];
            const AnswerSize answer = a.kind->shape.answer;
            const bool pool_full = book_.busy_workers() >= limits_.workers;
            if (answer == AnswerSize::WaitsForPerson || (answer == AnswerSize::Small && !(a.kind->shape.on_worker && pool_full)))
                fail(fmt::format("{} waits in the {} window", a.kind->name, a.window));
        }
        if (alive > limits_.total_bytes + largest_)
            fail(fmt::format("{} bytes exist at once; the bound is {} and the largest answer {}", alive,
                             limits_.total_bytes, largest_));
        if (book_.busy_workers() > limits_.workers) fail("more workers busy than the pool has");
        for (const auto& window : kWindows)
            if (book_.queued(window) != queued[window])
                fail(fmt::format("the {} window has {} queued, the books say {}", window, queued[window],
                                 book_.queued(window)));
    }

    // At the end: every ask answered or refused with a reason, and nothing held.
    void check_end() {
        for (const Ask& a : asks_)
            if (a.stage != Stage::Ended || a.outcome.empty()) fail(fmt::format("{} was never answered", a.kind->name));
        if (book_.held() != 0) fail(fmt::format("{} bytes still held", book_.held()));
        for (const auto& window : kWindows)
            if (book_.in_flight(window) != 0) fail(fmt::format("{} still in flight in {}", book_.in_flight(window), window));
        if (book_.busy_workers() != 0) fail("workers still busy");
    }

    std::string failure;

private:
    static constexpr std::array<const char*, 3> kWindows = {"main", "workspace", "about"};
    // Answers up to this size go in the reply itself, as up to 8 KiB do in the app.
    static constexpr std::size_t kInline = 8;

    std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    void fail(const std::string& why) {
        if (failure.empty()) failure = why;
    }
    template <typename Pred>
    std::optional<std::size_t> any(Pred pred) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < asks_.size(); ++i)
            if (pred(asks_[i])) found.push_back(i);
        if (found.empty()) return std::nullopt;
        return found[pick(0, found.size() - 1)];
    }
    void end(std::size_t i, std::string outcome) {
        asks_[i].stage = Stage::Ended;
        asks_[i].outcome = outcome.empty() ? "(no reason)" : std::move(outcome);
    }

    void ask() {
        const std::string window = kWindows[pick(0, kWindows.size() - 1)];
        const std::size_t n = asks_.size();
        Ask a;
        a.window = window;
        a.page = pages_[window];
        a.kind = &kinds_[pick(0, kinds_.size() - 1)];
        a.factor = std::array{1.0, 0.97, 0.9}[pick(0, 2)];
        asks_.push_back(a);
        BridgeScheduler::Command command;
        command.shape = a.kind->shape;
        command.start = [this, n](BridgeScheduler::Id id) {
            if (asks_[n].stage != Stage::Queued) fail("a command started twice or after it ended");
            asks_[n].stage = Stage::Running;
            asks_[n].id = id;
            // On the main thread a command answers inside its start; a second sign-in answers at once.
            const bool second_sign_in =
                asks_[n].kind->shape.answer == AnswerSize::WaitsForPerson &&
                std::ranges::any_of(asks_, [&](const Ask& o) {
                    return &o != &asks_[n] && o.kind->shape.answer == AnswerSize::WaitsForPerson && o.stage == Stage::Running;
                });
            if (!asks_[n].kind->shape.on_worker || second_sign_in) {
                build_one(n, second_sign_in);
                hand_over_one(n);
            }
        };
        command.cancel = [this, n](const std::string& why) {
            if (asks_[n].stage != Stage::Queued) fail("a command cancelled after it started");
            end(n, why);
        };
        if (auto queued = book_.ask(window, a.kind->name, std::move(command)); !queued) end(n, queued.error());
    }

    void build_one(std::size_t i, bool refuse = false) {
        Ask& a = asks_[i];
        if (a.kind->shape.answer == AnswerSize::WaitsForPerson && !refuse && a.stage == Stage::Running && !signed_in_)
            return;  // still waiting for the browser
        a.ok = !refuse && !chance(0.15);
        if (!a.ok) a.size = pick(10, 60);  // a failure's text
        else if (a.kind->shape.answer == AnswerSize::Grows)
            a.size = static_cast<std::size_t>(static_cast<double>(store_[a.kind->name]) * a.factor);
        else a.size = pick(0, 2 * kInline);
        largest_ = std::max(largest_, a.size);
        a.stage = Stage::Built;
    }
    void build() {
        if (auto i = any([](const Ask& a) { return a.stage == Stage::Running; })) build_one(*i);
    }

    void hand_over_one(std::size_t i) {
        Ask& a = asks_[i];
        if (!a.ok) {
            book_.failed(a.id);
            end(i, "failed");
        } else if (a.size <= kInline) {
            book_.done(a.id, a.size);
            end(i, "answered");
        } else if (auto ticket = book_.keep(a.id, std::string(a.size, 'x'), now_)) {
            a.ticket = *ticket;
            a.due_us = now_ + limits_.lifetime_us;
            a.stage = Stage::Waiting;
        } else {
            end(i, ticket.error());
        }
    }
    void hand_over() {
        if (auto i = any([](const Ask& a) { return a.stage == Stage::Built; })) hand_over_one(*i);
    }

    void fetch_one(std::size_t i) {
        Ask& a = asks_[i];
        if (a.page != pages_[a.window]) {
            end(i, "the page that asked is gone");
            return;
        }
        auto taken = book_.take(a.ticket, a.window, now_);
        if (!taken) {
            end(i, "The answer is gone; ask again.");
            return;
        }
        if (taken->body.size() != a.size) fail("an answer came back of another size");
        a.reading = taken->reading;
        a.stage = Stage::Reading;
    }
    void fetch() {
        if (auto i = any([](const Ask& a) { return a.stage == Stage::Waiting; })) fetch_one(*i);
    }

    void read_one(std::size_t i) {
        book_.read(asks_[i].reading);
        end(i, "answered");
    }
    void read() {
        if (auto i = any([](const Ask& a) { return a.stage == Stage::Reading; })) read_one(*i);
    }

    void page_gone() {
        const std::string window = kWindows[pick(0, kWindows.size() - 1)];
        ++pages_[window];
        book_.page_gone(window);
        // What it was given and never fetched goes with it.
        for (std::size_t i = 0; i < asks_.size(); ++i)
            if (asks_[i].window == window && asks_[i].stage == Stage::Waiting) end(i, "the page that asked is gone");
    }

    // The clock runs on, sometimes past the answers' lifetime; WebKit reads what it was given first.
    void later() {
        for (std::size_t i = 0; i < asks_.size(); ++i)
            if (asks_[i].stage == Stage::Reading) read_one(i);
        now_ += chance(0.3) ? limits_.lifetime_us + 1 : static_cast<std::int64_t>(pick(1, 1'000'000));
        book_.expire(now_);
    }

    void finish_sign_in() {
        signed_in_ = true;
        if (auto i = any([](const Ask& a) {
                return a.kind->shape.answer == AnswerSize::WaitsForPerson && a.stage == Stage::Running;
            }))
            build_one(*i);
        signed_in_ = false;
    }

    // The store grows and shrinks a little (entries added, pushed to Xero).
    void drift() {
        for (auto& [name, size] : store_)
            size = std::max<std::size_t>(64, static_cast<std::size_t>(static_cast<double>(size) *
                                                                     std::array{0.98, 1.0, 1.01}[pick(0, 2)]));
    }

    // As the desktop does after every change: what fell due goes, and what may start starts.
    void settle() {
        book_.expire(now_);
        for (std::size_t i = 0; i < asks_.size(); ++i)
            if (asks_[i].stage == Stage::Waiting && now_ > asks_[i].due_us) end(i, "The answer is gone; ask again.");
        book_.pump();
    }

    std::mt19937_64 random_;
    BridgeScheduler::Limits limits_;
    std::uint64_t tickets_ = 0;
    BridgeScheduler book_;
    const std::vector<Kind> kinds_ = {
        {"stop_timer", {AnswerSize::Small, false}},       {"xero_sync", {AnswerSize::Small, true}},
        {"timer_state", {AnswerSize::Grows, true}},       {"review_day", {AnswerSize::Grows, true}},
        {"list_projects", {AnswerSize::Grows, false}},    {"xero_connect", {AnswerSize::WaitsForPerson, true}},
        {"team_join_xero", {AnswerSize::WaitsForPerson, true}},
    };
    std::map<std::string, std::size_t> store_;
    std::map<std::string, std::uint64_t> pages_;
    std::vector<Ask> asks_;
    std::size_t largest_ = 0;
    std::int64_t now_ = 1'000;
    bool signed_in_ = false;
};

TEST(BridgeScheduler, RandomSequencesOfAsksAnswersAndPagesKeepTheBoundsAndAnswerEveryAsk) {
    const std::uint64_t first = std::random_device{}();
    for (std::uint64_t n = 0; n < 3000; ++n) {
        const std::uint64_t seed = first + n;
        Model model(seed);
        for (int i = 0; i < 200 && model.failure.empty(); ++i) model.step();
        if (model.failure.empty()) model.drain();
        if (model.failure.empty()) model.check_end();
        ASSERT_TRUE(model.failure.empty()) << model.failure << " (seed " << seed << ")";
    }
}

}  // namespace
}  // namespace tt
