#include "timer/idle.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "util/log.h"
#include "store/settings.h"
#include "store/timer_store.h"
#include "util/clock.h"
#include "util/saturating.h"

namespace tt {

IdleWatcher::IdleWatcher(Store& store, IdleSource& idle_source, Shell* shell, LogSink log)
    : store_(store), idle_source_(idle_source), shell_(shell), log_(std::move(log)) {
    if (!log_) log_ = [](std::string_view line) { append_log_line(line); };
}

void IdleWatcher::tick(std::int64_t now) {
    // However the tick ends, it is the reference for the next gap.
    struct MarkTick {
        IdleWatcher& watcher;
        std::int64_t now;
        ~MarkTick() { watcher.last_tick_at_ = now; }
    } mark{*this, now};
    run_tick(now);
}

void IdleWatcher::run_tick(std::int64_t now) {
    auto settings = load_settings(store_);
    if (!settings || !settings->idle_minutes) {
        away_from_.reset();
        return;
    }
    auto timer = load_timer(store_);
    if (!timer || !*timer) {
        away_from_.reset();
        return;
    }
    const std::int64_t threshold = saturating_mul(*settings->idle_minutes, 60'000);

    std::optional<std::uint64_t> idle;
    try {
        if (auto reading = idle_source_.idle_seconds()) idle = *reading;
    } catch (const std::exception&) {
        // A source that throws has failed to read, like one that answers a failure.
    }
    const std::int64_t idle_ms = idle ? seconds_to_ms(*idle) : 0;
    const std::int64_t last_input = saturating_sub(now, idle_ms);

    std::optional<std::int64_t> start = away_from_;
    auto reach_back_to = [&](std::int64_t instant) { start = start ? std::min(*start, instant) : instant; };
    // Only a jump forward makes a gap: now before the last tick (the clock was set back) never does.
    if (last_tick_at_ && saturating_sub(now, *last_tick_at_) > kIdleGapMs) reach_back_to(*last_tick_at_);
    if (idle && idle_ms >= threshold) reach_back_to(last_input);

    if (!idle || *idle > kBackWithinSeconds) {
        // Still away, or no reading: a failed reading never closes a candidate.
        away_from_ = start;
        return;
    }
    away_from_.reset();
    if (start) close_candidate(*start, last_input, threshold, (*timer)->started_at);
}

void IdleWatcher::close_candidate(std::int64_t s, std::int64_t last_input, std::int64_t threshold,
                                  std::int64_t timer_start) {
    const std::int64_t to = last_input;
    if (saturating_sub(to, s) < threshold) return;
    // Time before the timer started was never counted, so it is not offered back.
    const std::int64_t from = std::max(s, timer_start);
    const std::int64_t away_ms = saturating_sub(to, from);
    if (away_ms < threshold) return;

    log_(fmt::format("idle: away {}s", away_ms / 1000));
    // Merged with a period still waiting for an answer: one span from the earliest start to the latest end.
    auto changed = store_.with([&](Db& db) {
        return db.run("UPDATE timer SET idle_from = MIN(COALESCE(idle_from, ?1), ?1),"
                      " idle_to = MAX(COALESCE(idle_to, ?2), ?2) WHERE id = 1",
                      from, to);
    });
    // No row changed: the timer was stopped meanwhile and there is nothing to offer.
    if (!changed || *changed == 0 || !shell_) return;
    try {
        shell_->emit("timer-changed", "null");
    } catch (const std::exception&) {
    }
    try {
        shell_->show_popover();
    } catch (const std::exception&) {
    }
}

void run_idle_watcher(Store& store, const Clock& clock, Shell* shell, IdleSource& idle_source, std::stop_token stop) {
    IdleWatcher watcher(store, idle_source, shell);
    while (clock.sleep_for(std::chrono::milliseconds(kIdleTickMs), stop)) {
        try {
            watcher.tick(clock.now_ms());
        } catch (const std::exception& e) {
            append_log_line(fmt::format("idle: tick failed: {}", e.what()));
        } catch (...) {
            append_log_line("idle: tick failed");
        }
    }
}

}  // namespace tt
