#pragma once
// The local copy of the Xero side: the connection in use, the organisations the login may pick from,
// the projects with their tasks, and the team membership. Syncs replace it; pickers and the describer
// only read it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace tt {

// A row of `connection` as read (its unused `expires_at` left out).
struct ConnectionRow {
    std::string tenant_id;
    std::string org_name;
    std::optional<std::string> xero_user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> email;
    std::optional<std::int64_t> last_synced_at;  // epoch ms
    bool operator==(const ConnectionRow&) const = default;
};

struct OrganisationRow {
    std::string tenant_id;
    std::string name;
    bool operator==(const OrganisationRow&) const = default;
};

// This computer's membership of a team.
struct TeamRow {
    std::string team_id;
    std::string name;
    std::string status;  // "active", "reconnect" or "signed_out"
    std::string member_name;
    std::optional<std::string> email;
    bool matched = false;
    std::int64_t checked_at = 0;  // epoch ms
    bool operator==(const TeamRow&) const = default;
};

// A task as the sync delivers it; every text is stored as given, none as NULL.
struct XeroTask {
    std::string task_id;
    std::string name;
    std::string charge_type;  // Xero's code: TIME, FIXED, NON_CHARGEABLE ...
    std::string status;
    bool operator==(const XeroTask&) const = default;
};

// A project as the sync delivers it, with its tasks in list order.
struct XeroProject {
    std::string project_id;
    std::string name;
    std::string status;
    std::vector<XeroTask> tasks;
    bool operator==(const XeroProject&) const = default;
};

struct CatalogueTask {
    std::string task_id;
    std::string name;
    std::optional<std::string> charge_type;
    bool operator==(const CatalogueTask&) const = default;
};

// An active project for the task pickers: one with at least one active task, holding only those.
struct CatalogueProject {
    std::string project_id;
    std::string name;
    std::optional<std::string> contact_name;
    std::vector<CatalogueTask> tasks;
    bool operator==(const CatalogueProject&) const = default;
};

// The first connection row, or none when not connected.
StoreResult<std::optional<ConnectionRow>> load_connection(Store& store);
// Replaces the connection row whole (old row deleted, new one inserted) in one transaction.
StoreResult<void> save_connection_row(Store& store, const ConnectionRow& row);
// The team row, or none when this computer is on no team.
StoreResult<std::optional<TeamRow>> load_team(Store& store);
// Deletes the connection, every task and every project in one transaction; organisations, the team,
// entries and the timer stay.
StoreResult<void> wipe_xero_data(Store& store);
// Replaces every organisation with `rows`; of two rows with one tenant id the later name stays.
StoreResult<void> replace_organisations(Store& store, const std::vector<OrganisationRow>& rows);
// Replaces the whole project and task cache and stamps the connection's `last_synced_at` with
// `now_ms`, all or nothing: a project or task id given twice leaves the former cache in place.
StoreResult<void> replace_projects_and_tasks(Store& store, const std::vector<XeroProject>& projects,
                                             std::int64_t now_ms);
// The projects with at least one active task (status NULL or ACTIVE), ordered by name ignoring case,
// then by id; each with its active tasks ordered by name ignoring case.
StoreResult<std::vector<CatalogueProject>> query_project_catalogue(Store& store);

// The catalogue as the front end reads it: [{projectId, name, contactName, tasks: [{taskId, name,
// chargeType}]}], absent values as null.
Json catalogue_json(const std::vector<CatalogueProject>& catalogue);

}  // namespace tt
