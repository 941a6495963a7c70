#pragma once
// Shared set-up of the benchmarks: a store in a temporary folder, filled with a realistic history.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "store/local_days.h"
#include "store/store.h"

namespace tt::bench {

inline std::filesystem::path temp_path(const std::string& name) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / fmt::format("tt-bench-{}-{}", name, rd());
    std::filesystem::create_directories(dir);
    return dir;
}

// Monday 2026-12-14 00:00 UTC, the week the benchmarks read.
inline constexpr std::int64_t kWeekStartMs = 1'797'206'400'000;

// `count` entries spread evenly over the two years before the end of the benchmark week, so a week
// holds about count / 104 of them; a few are hidden. Everything older than two weeks is in Xero, as
// it would be for someone who pushes their time; a third of the last two weeks is not.
inline void fill_entries(Store& store, int count) {
    auto filled = store.transaction([&](Db& db) {
        auto stmt = db.prepare(
            "INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
            " sync_status, xero_time_entry_id, xero_project_id, created_at, updated_at, deleted_at)"
            " VALUES ('manual', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?1, ?5, ?5, ?9)");
        const std::int64_t span = 104LL * 7 * 86'400'000;
        const std::int64_t end = kWeekStartMs + 7LL * 86'400'000;
        for (int i = 0; i < count; ++i) {
            const std::int64_t start = end - span + span / count * i;
            const bool recent = start >= kWeekStartMs - 7LL * 86'400'000;
            const bool synced = !recent || i % 3 != 0;
            stmt.bind_all(fmt::format("project-{}", i % 40), fmt::format("task-{}", i % 200),
                          fmt::format("Client work item {} — review and follow-up", i), local_date_string(start),
                          start, 1800 + i % 3600, synced ? "synced" : "pending",
                          synced ? std::optional<std::string>(fmt::format("xero-{}", i)) : std::nullopt,
                          i % 50 == 0 ? std::optional<std::int64_t>(start) : std::nullopt);
            stmt.run();
            sqlite3_reset(stmt.raw());
        }
    });
    if (!filled) throw std::runtime_error(filled.error().message);
}

}  // namespace tt::bench
