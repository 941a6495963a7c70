// resolve_idle: the user's answer to the away period stored on the running timer.
#include <algorithm>

#include "store/entries.h"
#include "store/push_schedule.h"
#include "store/timer_store.h"
#include "timer/idle.h"
#include "util/saturating.h"

namespace tt {

namespace {

// Pieces shorter than this are not worth an entry of their own.
constexpr std::int64_t kMinPieceMs = 1000;

// The stored span, read inside the caller's store call (throws SqlError).
std::optional<IdleSpan> read_idle_span_row(const Db& db) {
    auto stmt = db.prepare("SELECT idle_from, idle_to FROM timer"
                           " WHERE id = 1 AND idle_from IS NOT NULL AND idle_to IS NOT NULL");
    if (!stmt.step()) return std::nullopt;
    return IdleSpan{stmt.i64(0), stmt.i64(1)};
}

struct Pieces {
    std::optional<Entry> before;  // the work before the away period
    std::optional<Entry> away;    // the away period itself, split off without a project and task
};

void refresh(Shell* shell) {
    refresh_tray(shell);
}

}  // namespace

std::expected<void, std::string> resolve_idle(Store& store, Shell* shell, IdleChoice choice, std::int64_t now) {
    auto timer = load_timer(store);
    if (!timer) return std::unexpected(timer.error().message);
    auto span = query_idle_span(store);
    if (!span) return std::unexpected(span.error().message);
    if (!*timer || !*span) {
        refresh(shell);
        return {};
    }
    if (choice == IdleChoice::Keep) {
        if (auto cleared = clear_idle_span(store); !cleared) return std::unexpected(cleared.error().message);
        refresh(shell);
        return {};
    }

    // The timer and the span are read again inside the transaction that clears the span, so a period
    // the watcher merged since the reads above is acted on with the rest, never cleared unseen.
    auto made = store.transaction([&](Db& db) -> Pieces {
        Pieces pieces;
        auto row = read_timer_row(db);
        auto current = read_idle_span_row(db);
        if (!row || !current) return pieces;
        const std::int64_t from = std::max(current->from, row->started_at);
        const std::int64_t to = std::max(current->to, from);
        const std::int64_t worked_ms = saturating_sub(from, row->started_at);
        if (worked_ms >= kMinPieceMs)
            pieces.before = insert_manual_entry(db, row->description, now, row->started_at, worked_ms / 1000,
                                                row->project_id, row->task_id);
        const std::int64_t away_ms = saturating_sub(to, from);
        if (choice == IdleChoice::Split && away_ms >= kMinPieceMs)
            pieces.away = insert_manual_entry(db, row->description, now, from, away_ms / 1000, std::nullopt,
                                              std::nullopt);
        // The timer goes on from the end of the away period with its description, project and task.
        db.run("UPDATE timer SET started_at = ?1, idle_from = NULL, idle_to = NULL WHERE id = 1", to);
        return pieces;
    });
    if (!made) return std::unexpected(made.error().message);

    // A push that cannot be scheduled leaves the entry pending, to be pushed by hand.
    if (made->before) (void)schedule_auto_push(store, *made->before, now);
    if (made->away) (void)schedule_auto_push(store, *made->away, now);
    refresh(shell);
    return {};
}

}  // namespace tt
