#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/bridge_answers.h"

namespace tt {
namespace {

// The app's bounds and sizes at a thousandth (a KiB for each of its MiB), which keeps the answers quick to
// make and the proportions the same.
constexpr std::size_t kMiB = std::size_t{1} << 10;
constexpr std::int64_t kLifetime = BridgeAnswers::Limits{}.lifetime_us;

BridgeAnswers::Limits scaled(BridgeAnswers::Limits limits = {}) {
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
    explicit Bridge(BridgeAnswers::Limits limits = scaled())
        : book_(BridgeAnswers::Hooks{[this] { return fmt::format("{:032x}", ++tickets_made_); },
                                     [this](const std::string& line) { log.push_back(line); }},
                limits) {}

    struct Asked {
        std::string window;
        std::size_t size = 0;
        bool fulfilled = false;
        std::string failure;  // why it was cancelled or not kept
    };

    // The page of `window` asks for a command whose answer is `size` bytes.
    std::size_t ask(const std::string& window, std::size_t size, bool at_once = false,
                    const std::string& name = "timer_state") {
        const std::size_t n = asked.size();
        asked.push_back(Asked{window, size, false, {}});
        BridgeAnswers::Command command;
        command.start = [this, n, at_once](BridgeAnswers::Id id) {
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
            std::vector<std::pair<BridgeAnswers::Id, std::size_t>> building(running_.begin(), running_.end());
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

    BridgeAnswers& book() { return book_; }
    // Tickets given to pages and not fetched yet.
    std::deque<std::pair<std::string, std::size_t>>& waiting() { return waiting_; }

    std::vector<Asked> asked;
    std::vector<std::string> log;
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
    BridgeAnswers book_;
    std::deque<std::pair<BridgeAnswers::Id, std::size_t>> running_;
    std::deque<std::pair<std::string, std::size_t>> waiting_;
    std::deque<std::pair<BridgeAnswers::Id, std::size_t>> reading_;
    std::size_t alive_ = 0;
};

TEST(BridgeAnswers, EveryAnswerAskedArrivesWhateverItsSizeWithinBoundedMemory) {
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
            for (const auto& window : c.windows) bridge.ask(window, c.size, c.at_once);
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

TEST(BridgeAnswers, AWindowStartsItsNextCommandOnlyWhileItsAnswersHoldLessThanItsShare) {
    Bridge bridge;
    bridge.ask("workspace", 40 * kMiB);
    bridge.run();  // its size is known from now on
    bridge.ask("workspace", 40 * kMiB);
    bridge.ask("workspace", 100, false, "get_settings");  // a small command behind it waits its turn
    bridge.ask("main", 100, false, "get_settings");       // another window's does not
    bridge.run(false);
    EXPECT_EQ(bridge.book().in_flight("workspace"), 1u);
    EXPECT_EQ(bridge.book().queued("workspace"), 1u);
    EXPECT_EQ(bridge.book().held("workspace"), 40 * kMiB);
    EXPECT_EQ(bridge.book().queued("main"), 0u);
    // While the page's WebKit reads the answer, it still holds the window's share.
    auto& waiting = bridge.waiting();
    const auto ours = std::ranges::find_if(waiting, [&](const auto& w) { return bridge.asked[w.second].window == "workspace"; });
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

    // A command of unknown size runs alone among its namesakes of the window; once its size is known, its
    // namesakes start while the window holds less than its share, each reserving that size.
    Bridge fresh;
    for (int i = 0; i < 5; ++i) fresh.ask("main", 10 * kMiB, false, "week");
    fresh.book().pump();
    EXPECT_EQ(fresh.book().in_flight("main"), 1u);
    fresh.run();
    EXPECT_EQ(fresh.fulfilled(), 5u);
    for (int i = 0; i < 5; ++i) fresh.ask("main", 10 * kMiB, false, "week");
    fresh.book().pump();
    EXPECT_EQ(fresh.book().in_flight("main"), 4u);  // 0, 10, 20 and 30 MiB reserved when each started
    fresh.run();
    EXPECT_EQ(fresh.fulfilled(), 10u);

    // A command that runs long holds up its namesakes of unknown size, not the window's other commands.
    Bridge waits;
    waits.ask("main", 100, false, "xero_connect");
    waits.book().pump();  // runs until the user has signed in
    const auto again = waits.ask("main", 100, false, "xero_connect");
    const auto week = waits.ask("main", 1 * kMiB, false, "timer_state");
    waits.book().pump();
    EXPECT_EQ(waits.book().queued("main"), 1u);
    waits.run();
    EXPECT_TRUE(waits.asked[week].fulfilled);
    EXPECT_TRUE(waits.asked[again].fulfilled);
}

TEST(BridgeAnswers, AnAnswerNobodyFetchesIsDroppedAtItsLifetimeAndSaysSoOnce) {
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
    Bridge many{BridgeAnswers::Limits{.window_bytes = 100}};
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
    EXPECT_EQ(many.book().expire(fetched + BridgeAnswers::Limits{}.reading_us + 1), std::nullopt);
    EXPECT_EQ(many.book().held("about"), 0u);
    EXPECT_EQ(many.book().in_flight("about"), 0u);
}

TEST(BridgeAnswers, APageLoadedAgainFindsNothingOfThePageBefore) {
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

TEST(BridgeAnswers, APageThatAsksFasterThanItsAnswersComeIsRefusedWithAReasonLoggedOnce) {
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

}  // namespace
}  // namespace tt
