#pragma once
// The running timer: the single row of table `timer`, and the away period noticed while it runs.
#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"
#include "util/json.h"

namespace tt {

struct Timer {
    std::string description;
    std::optional<std::string> project_id;
    std::optional<std::string> task_id;
    std::int64_t started_at = 0;
    // Which timer this is, kept when its start moves; 0 for a row written without one (beside the app).
    std::int64_t serial = 0;
    bool operator==(const Timer&) const = default;
};

struct IdleSpan {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const IdleSpan&) const = default;
};

// Reads the timer row inside a store call (throws SqlError); none when no timer runs.
std::optional<Timer> read_timer_row(const Db& db);
StoreResult<std::optional<Timer>> load_timer(Store& store);
StoreResult<std::optional<IdleSpan>> query_idle_span(Store& store);
StoreResult<void> clear_idle_span(Store& store);

Json timer_json(const Timer& timer);
std::string serialize_timer(const Timer& timer);
Json idle_span_json(const IdleSpan& span);

}  // namespace tt
