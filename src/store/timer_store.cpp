#include "store/timer_store.h"

namespace tt {

std::optional<Timer> read_timer_row(const Db& db) {
    auto stmt =
        db.prepare("SELECT description, project_id, task_id, started_at, COALESCE(serial, 0) FROM timer WHERE id = 1");
    if (!stmt.step()) return std::nullopt;
    return Timer{stmt.text(0), stmt.opt_text(1), stmt.opt_text(2), stmt.i64(3), stmt.i64(4)};
}

StoreResult<std::optional<Timer>> load_timer(Store& store) {
    return store.with([](Db& db) { return read_timer_row(db); });
}

StoreResult<std::optional<IdleSpan>> query_idle_span(Store& store) {
    return store.with([](Db& db) -> std::optional<IdleSpan> {
        auto stmt = db.prepare("SELECT idle_from, idle_to FROM timer"
                               " WHERE id = 1 AND idle_from IS NOT NULL AND idle_to IS NOT NULL");
        if (!stmt.step()) return std::nullopt;
        return IdleSpan{stmt.i64(0), stmt.i64(1)};
    });
}

StoreResult<void> clear_idle_span(Store& store) {
    return store.with([](Db& db) { db.run("UPDATE timer SET idle_from = NULL, idle_to = NULL WHERE id = 1"); });
}

Json timer_json(const Timer& t) {
    Json j = Json::object();
    j["description"] = t.description;
    j["projectId"] = t.project_id ? Json(*t.project_id) : Json(nullptr);
    j["taskId"] = t.task_id ? Json(*t.task_id) : Json(nullptr);
    j["startedAt"] = t.started_at;
    j["serial"] = t.serial ? Json(t.serial) : Json(nullptr);
    return j;
}

std::string serialize_timer(const Timer& timer) {
    return dump_json(timer_json(timer));
}

Json idle_span_json(const IdleSpan& span) {
    Json j = Json::object();
    j["from"] = span.from;
    j["to"] = span.to;
    return j;
}

}  // namespace tt
