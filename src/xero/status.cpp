#include "xero/status.h"

namespace tt {

StoreResult<std::vector<OrganisationRow>> list_organisations(Store& store) {
    return store.with([](Db& db) {
        std::vector<OrganisationRow> rows;
        auto stmt = db.prepare("SELECT tenant_id, name FROM organisation ORDER BY name COLLATE NOCASE");
        while (stmt.step()) rows.push_back(OrganisationRow{stmt.text(0), stmt.text(1)});
        return rows;
    });
}

std::expected<XeroStatus, std::string> load_xero_status(Store& store) {
    XeroStatus status;
    auto connection = load_connection(store);
    if (!connection) return std::unexpected(connection.error().message);
    status.connection = std::move(*connection);

    auto catalogue = query_project_catalogue(store);
    if (!catalogue) return std::unexpected(catalogue.error().message);
    status.project_count = static_cast<std::int64_t>(catalogue->size());
    for (const CatalogueProject& project : *catalogue)
        status.task_count += static_cast<std::int64_t>(project.tasks.size());

    auto organisations = list_organisations(store);
    if (!organisations) return std::unexpected(organisations.error().message);
    status.organisations = std::move(*organisations);

    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    status.team = std::move(*team);
    return status;
}

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json team_status_json(const std::optional<TeamRow>& team) {
    if (!team) return nullptr;
    Json out = Json::object();
    out["teamId"] = team->team_id;
    out["name"] = team->name;
    out["status"] = team->status;
    out["memberName"] = team->member_name;
    out["email"] = optional_text(team->email);
    out["matched"] = team->matched;
    out["checkedAt"] = team->checked_at;
    return out;
}

Json xero_status_json(const XeroStatus& status) {
    const auto& c = status.connection;
    Json out = Json::object();
    out["connected"] = c.has_value();
    out["orgName"] = c ? Json(c->org_name) : Json(nullptr);
    out["userName"] = c ? optional_text(c->user_name) : Json(nullptr);
    out["email"] = c ? optional_text(c->email) : Json(nullptr);
    out["lastSyncedAtMs"] = c && c->last_synced_at ? Json(*c->last_synced_at) : Json(nullptr);
    out["projectCount"] = status.project_count;
    out["taskCount"] = status.task_count;
    out["tenantId"] = c ? Json(c->tenant_id) : Json(nullptr);
    Json organisations = Json::array();
    for (const OrganisationRow& row : status.organisations)
        organisations.push_back(Json{{"tenantId", row.tenant_id}, {"name", row.name}});
    out["organisations"] = std::move(organisations);
    out["team"] = team_status_json(status.team);
    return out;
}

std::string serialize_xero_status(const XeroStatus& status) {
    return dump_json(xero_status_json(status));
}

std::expected<std::string, std::string> xero_status_answer(Store& store) {
    auto status = load_xero_status(store);
    if (!status) return std::unexpected(status.error());
    return serialize_xero_status(*status);
}

}  // namespace tt
