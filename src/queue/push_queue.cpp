#include "queue/push_queue.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "store/push_schedule.h"
#include "util/log.h"
#include "store/settings.h"
#include "store/xero_cache.h"
#include "queue/xero_session.h"

namespace tt {

namespace {

enum class WaitEnd { Kicked, TimedOut, Stopped };

// Waits for a kick or for `delay` on `clock`, whichever comes first. The clock can only be waited on by
// sleeping, and a kick only signals the queue's condition variable, so a helper thread sleeps out the
// delay and then signals that variable too; a kick or a stop ends the helper's sleep.
WaitEnd wait_for_kick(const Clock& clock, std::chrono::milliseconds delay, std::stop_token stop) {
    PushQueueWakeup& w = push_queue_wakeup();
    std::unique_lock lock(w.mutex);
    if (w.kicked) {
        // A kick that came while the previous pass ran.
        w.kicked = false;
        return WaitEnd::Kicked;
    }
    bool timed_out = false;
    std::jthread timer([&](std::stop_token timer_stop) {
        const bool reached = clock.sleep_for(delay, timer_stop);
        {
            std::lock_guard timer_lock(w.mutex);
            timed_out = reached;
        }
        w.wakeup.notify_all();
    });
    w.wakeup.wait(lock, stop, [&] { return w.kicked || timed_out; });
    const bool kicked = std::exchange(w.kicked, false);
    const bool reached = timed_out;
    lock.unlock();
    timer.request_stop();
    timer.join();
    if (kicked) return WaitEnd::Kicked;
    if (reached) return WaitEnd::TimedOut;
    return WaitEnd::Stopped;
}

void emit_timer_changed(Shell* shell) {
    if (!shell) return;
    try {
        shell->emit("timer-changed", "null");
    } catch (...) {
        // Windows reload at their next event; a failed emit changes nothing else.
    }
}

}  // namespace

StoreResult<std::vector<std::int64_t>> query_due_pushes(Store& store, std::int64_t now_ms) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare(
            "SELECT local_id FROM entry"
            " WHERE sync_status IN ('pending', 'failed') AND deleted_at IS NULL"
            " AND next_push_at IS NOT NULL AND next_push_at <= ?1"
            " ORDER BY date, started_at, local_id");
        stmt.bind_all(now_ms);
        std::vector<std::int64_t> ids;
        while (stmt.step()) ids.push_back(stmt.i64(0));
        return ids;
    });
}

std::expected<PushSummary, PushNotStarted> push_due_entries(Store& store, const Clock& clock,
                                                             CredentialStore* credentials, const HttpTransport& http, const ServiceAddresses& services,
                                                             std::span<const std::int64_t> ids,
                                                             std::stop_token stop) {
    auto session = open_xero_session(store, clock, credentials, http, services);
    if (!session) return std::unexpected(PushNotStarted{session.error(), true});
    auto settings = load_settings(store);
    if (!settings) return std::unexpected(PushNotStarted{settings.error().message, false});
    const std::optional<std::string> user = session->xero_user_id();
    auto summary = push_entry_batch(settings->rounding_minutes, store, ids, *session, user, clock, stop);
    if (!summary) return std::unexpected(PushNotStarted{summary.error(), false});
    return std::move(*summary);
}

std::chrono::milliseconds next_session_backoff(std::chrono::milliseconds current) {
    if (current >= kPushQueueMaxBackoff / 2) return kPushQueueMaxBackoff;
    return std::max(current * 2, kPushQueueInterval);
}

void run_push_queue(Store& store, const Clock& clock, CredentialStore* credentials, const HttpTransport& http, const ServiceAddresses& services,
                    Shell* shell, std::stop_token stop, PushQueueLog log) {
    if (!log) log = [](std::string_view line) { append_log_line(line); };

    std::chrono::milliseconds delay = kPushQueueInterval;
    // The session failure last logged and the back-off step it was logged at.
    std::optional<std::pair<std::string, std::chrono::milliseconds>> logged_failure;

    while (!stop.stop_requested()) {
        const WaitEnd end = wait_for_kick(clock, delay, stop);
        if (end == WaitEnd::Stopped) return;
        if (end == WaitEnd::Kicked) delay = kPushQueueInterval;
        try {
            auto due = query_due_pushes(store, clock.now_ms());
            if (!due) {
                log(fmt::format("queue: reading due pushes failed: {}", due.error().message));
                continue;
            }
            if (due->empty()) continue;
            // Without a connection the entries stay due, silently, until there is one.
            auto connection = load_connection(store);
            if (!connection || !*connection) continue;

            PushBusy busy;
            auto outcome = push_due_entries(store, clock, credentials, http, services, *due, stop);
            if (outcome) {
                delay = kPushQueueInterval;
                logged_failure.reset();
                log(fmt::format("queue: pushed {}, failed {}", outcome->pushed.size(), outcome->failed.size()));
            } else if (outcome.error().session_failed) {
                delay = next_session_backoff(delay);
                auto key = std::make_pair(outcome.error().message, delay);
                if (logged_failure != key) {
                    log(fmt::format("queue: push not started: {}", outcome.error().message));
                    logged_failure = std::move(key);
                }
            } else {
                // The session opened; what failed after it is logged every time.
                delay = kPushQueueInterval;
                logged_failure.reset();
                log(fmt::format("queue: push not started: {}", outcome.error().message));
            }
            emit_timer_changed(shell);
        } catch (const std::exception& e) {
            // The loop lives as long as the app: a fault ends this pass only.
            log(fmt::format("queue: pass failed: {}", e.what()));
        } catch (...) {
            log("queue: pass failed");
        }
    }
}

}  // namespace tt
