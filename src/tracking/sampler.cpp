#include "tracking/sampler.h"

#include <algorithm>
#include <chrono>

#include <date/tz.h>

#include "store/local_days.h"
#include "store/settings.h"
#include "util/trim.h"
#include "util/unicode.h"

namespace tt {

void SamplerState::push(WindowSample sample) {
    std::lock_guard lock(mutex_);
    samples_.push_front(std::move(sample));
    while (samples_.size() > kKeptSamples) samples_.pop_back();
}

std::vector<WindowSample> SamplerState::samples() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

bool in_schedule(const Schedule& s, int weekday, int minute) {
    const auto start = static_cast<std::int64_t>(s.start_minute);
    const auto end = static_cast<std::int64_t>(s.end_minute);
    const bool today = s.days[static_cast<std::size_t>(weekday)];
    if (start == end) return today;
    if (start < end) return today && start <= minute && minute < end;
    const bool yesterday = s.days[static_cast<std::size_t>((weekday + 6) % 7)];
    return (today && minute >= start) || (yesterday && minute < end);
}

bool in_schedule_at(const Schedule& schedule, std::int64_t epoch_ms) {
    if (!schedule.on) return true;
    using namespace std::chrono;
    const auto local = local_zone()->to_local(sys_time<milliseconds>(milliseconds(epoch_ms)));
    const auto day = floor<days>(local);
    const int weekday = static_cast<int>(date::weekday(day).iso_encoding()) - 1;  // Monday 0
    const int minute = static_cast<int>(floor<minutes>(local - day).count());
    return in_schedule(schedule, weekday, minute);
}

std::string title_to_store(bool read_titles, std::string_view app_name, std::string_view raw_title) {
    if (!read_titles) return {};
    const std::string name = to_lower_unicode(trim_white_space(app_name));
    // Password managers and the system's settings never leave their titles behind; the Linux desktop's
    // own password managers and settings stand beside the Mac's.
    static constexpr std::string_view kPrivate[] = {
        "1password", "1password 7", "passwords", "keychain access", "system settings", "system preferences",
        "keepassxc", "keepass", "keepass2", "bitwarden", "passwords and keys", "seahorse", "settings"};
    if (std::ranges::find(kPrivate, name) != std::end(kPrivate)) return {};
    return std::string(raw_title);
}

std::int64_t sampler_idle_threshold_seconds(Store& store) {
    auto settings = load_settings(store);
    if (!settings || !settings->idle_minutes) return 300;
    const std::int64_t minutes = *settings->idle_minutes;
    if (minutes > INT64_MAX / 60) return INT64_MAX;
    return minutes * 60;
}

ActivitySampler::ActivitySampler(Store& store, SamplerState& state, WindowSource& windows, IdleSource& idle,
                                 const Clock& clock)
    : store_(store), state_(state), windows_(windows), idle_(idle), clock_(clock) {}

void ActivitySampler::tick(std::int64_t now) {
    // Old stretches go on their own daily clock: turning watching off must not keep them for ever.
    prune_if_due(now);

    const TrackingSettings settings = load_tracking_settings(store_);
    if (!settings.watching) return;
    if (!in_schedule_at(settings.schedule, now)) return;
    const std::int64_t threshold = sampler_idle_threshold_seconds(store_);
    if (auto idle = idle_.idle_seconds(); idle && *idle >= static_cast<std::uint64_t>(std::max<std::int64_t>(threshold, 0)))
        return;

    WindowSample sample;
    auto window = windows_.read_frontmost_window();
    sample.at_ms = clock_.now_ms();
    if (window) {
        sample.app_name = std::string(cut_at_grapheme(window->app_name, kMaxActivityTextChars));
        sample.title = title_to_store(settings.read_titles, sample.app_name,
                                      cut_at_grapheme(window->title, kMaxActivityTextChars));
        sample.process_path = std::move(window->process_path);
        if (!sample.app_name.empty()) record(sample, now);
    } else {
        sample.error = std::move(window.error());
    }
    state_.push(std::move(sample));
}

void ActivitySampler::record(const WindowSample& sample, std::int64_t now) {
    // Both statements under one hold of the lock: nothing else runs between the read and the write.
    (void)store_.with([&](Db& db) {
        auto newest = db.prepare("SELECT id, app_name, title, ended_at FROM activity\n"
                                 "ORDER BY ended_at DESC, id DESC LIMIT 1");
        if (newest.step()) {
            const std::int64_t id = newest.i64(0);
            const std::int64_t ended_at = newest.i64(3);
            if (newest.text(1) == sample.app_name && newest.text(2) == sample.title && now >= ended_at &&
                now - ended_at <= kStretchGapMs) {
                db.run("UPDATE activity SET ended_at = ?1 WHERE id = ?2", now, id);
                return;
            }
        }
        db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?3)",
               sample.app_name, sample.title, now);
    });
}

void ActivitySampler::prune_if_due(std::int64_t now) {
    if (now - last_prune_at_ <= kPruneEveryMs) return;
    (void)store_.with([&](Db& db) { db.run("DELETE FROM activity WHERE ended_at < ?1", now - kKeepActivityMs); });
    last_prune_at_ = now;
}

void activity_watcher(Store& store, const Clock& clock, SamplerState& state, WindowSource& windows, IdleSource& idle,
                      std::stop_token stop) {
    ActivitySampler sampler(store, state, windows, idle, clock);
    while (clock.sleep_for(std::chrono::milliseconds(kSampleIntervalMs), stop)) {
        try {
            sampler.tick(clock.now_ms());
        } catch (...) {
            // The sampler writes no log; the next tick tries again.
        }
    }
}

}  // namespace tt
