#include "store/xero_cache.h"

namespace tt {

StoreResult<void> save_connection_row(Store& store, const ConnectionRow& row) {
    return store.transaction([&](Db& db) {
        db.run("DELETE FROM connection");
        db.run("INSERT INTO connection (tenant_id, org_name, xero_user_id, user_name, email, last_synced_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
               row.tenant_id, row.org_name, row.xero_user_id, row.user_name, row.email, row.last_synced_at);
    });
}

StoreResult<std::optional<ConnectionRow>> load_connection(Store& store) {
    return store.with([](Db& db) -> std::optional<ConnectionRow> {
        auto stmt = db.prepare(
            "SELECT tenant_id, org_name, xero_user_id, user_name, email, last_synced_at FROM connection LIMIT 1");
        if (!stmt.step()) return std::nullopt;
        return ConnectionRow{
            .tenant_id = stmt.text(0),
            .org_name = stmt.text(1),
            .xero_user_id = stmt.opt_text(2),
            .user_name = stmt.opt_text(3),
            .email = stmt.opt_text(4),
            .last_synced_at = stmt.opt_i64(5),
        };
    });
}

StoreResult<std::optional<TeamRow>> load_team(Store& store) {
    return store.with([](Db& db) -> std::optional<TeamRow> {
        auto stmt = db.prepare(
            "SELECT team_id, name, status, member_name, email, matched, checked_at FROM team LIMIT 1");
        if (!stmt.step()) return std::nullopt;
        return TeamRow{
            .team_id = stmt.text(0),
            .name = stmt.text(1),
            .status = stmt.text(2),
            .member_name = stmt.text(3),
            .email = stmt.opt_text(4),
            .matched = stmt.boolean(5),
            .checked_at = stmt.i64(6),
        };
    });
}

StoreResult<void> wipe_xero_data(Store& store) {
    return store.transaction([](Db& db) {
        db.run("DELETE FROM connection");
        db.run("DELETE FROM task");
        db.run("DELETE FROM project");
    });
}

StoreResult<void> replace_organisations(Store& store, const std::vector<OrganisationRow>& rows) {
    return store.transaction([&](Db& db) {
        db.run("DELETE FROM organisation");
        for (const auto& row : rows)
            db.run("INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES (?1, ?2)", row.tenant_id, row.name);
    });
}

StoreResult<void> replace_projects_and_tasks(Store& store, const std::vector<XeroProject>& projects,
                                             std::int64_t now_ms) {
    return store.transaction([&](Db& db) {
        db.run("DELETE FROM task");
        db.run("DELETE FROM project");
        // Plain inserts: an id given twice breaks the key and rolls the whole replacement back.
        for (const auto& project : projects) {
            db.run("INSERT INTO project (project_id, name, status) VALUES (?1, ?2, ?3)", project.project_id,
                   project.name, project.status);
            for (const auto& task : project.tasks)
                db.run("INSERT INTO task (task_id, project_id, name, charge_type, status) VALUES (?1, ?2, ?3, ?4, ?5)",
                       task.task_id, project.project_id, task.name, task.charge_type, task.status);
        }
        // No connection row is no error: nothing to stamp.
        db.run("UPDATE connection SET last_synced_at = ?1", now_ms);
    });
}

StoreResult<std::vector<CatalogueProject>> query_project_catalogue(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare(
            "SELECT p.project_id, p.name, p.contact_name, t.task_id, t.name, t.charge_type "
            "FROM project p JOIN task t ON t.project_id = p.project_id "
            "WHERE t.status IS NULL OR t.status = 'ACTIVE' "
            "ORDER BY p.name COLLATE NOCASE, p.project_id, t.name COLLATE NOCASE");
        std::vector<CatalogueProject> out;
        while (stmt.step()) {
            std::string project_id = stmt.text(0);
            // Rows come grouped by project, so a new id starts a new project.
            if (out.empty() || out.back().project_id != project_id) {
                out.push_back(CatalogueProject{
                    .project_id = std::move(project_id),
                    .name = stmt.text(1),
                    .contact_name = stmt.opt_text(2),
                    .tasks = {},
                });
            }
            out.back().tasks.push_back(CatalogueTask{
                .task_id = stmt.text(3),
                .name = stmt.text(4),
                .charge_type = stmt.opt_text(5),
            });
        }
        return out;
    });
}

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json catalogue_json(const std::vector<CatalogueProject>& catalogue) {
    Json out = Json::array();
    for (const auto& project : catalogue) {
        Json tasks = Json::array();
        for (const auto& task : project.tasks) {
            Json t = Json::object();
            t["taskId"] = task.task_id;
            t["name"] = task.name;
            t["chargeType"] = optional_text(task.charge_type);
            tasks.push_back(std::move(t));
        }
        Json p = Json::object();
        p["projectId"] = project.project_id;
        p["name"] = project.name;
        p["contactName"] = optional_text(project.contact_name);
        p["tasks"] = std::move(tasks);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace tt
