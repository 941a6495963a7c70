#pragma once
// The one record the UI learns the Xero connection from, gathered fresh from the store each time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"
#include "store/xero_cache.h"
#include "util/json.h"

namespace tt {

struct XeroStatus {
    std::optional<ConnectionRow> connection;  // none: not connected
    std::int64_t project_count = 0;
    std::int64_t task_count = 0;
    std::vector<OrganisationRow> organisations;  // by name, ignoring case
    std::optional<TeamRow> team;
    bool operator==(const XeroStatus&) const = default;
};

// The organisation rows ordered by name ignoring case.
StoreResult<std::vector<OrganisationRow>> list_organisations(Store& store);

// Reads the connection, the catalogue counts, the organisations and the team, each read on its own;
// the first failure's text is the answer.
std::expected<XeroStatus, std::string> load_xero_status(Store& store);

// {"connected", "orgName", "userName", "email", "lastSyncedAtMs", "projectCount", "taskCount",
//  "tenantId", "organisations", "team"}, in this order.
Json xero_status_json(const XeroStatus& status);
// null, or {"teamId", "name", "status", "memberName", "email", "matched", "checkedAt"}.
Json team_status_json(const std::optional<TeamRow>& team);
// The status as a command's answer text.
std::string serialize_xero_status(const XeroStatus& status);

// Gathers the status and answers it as JSON text, or the failure's text.
std::expected<std::string, std::string> xero_status_answer(Store& store);

}  // namespace tt
