#pragma once
// The local mirror of a team membership: the team row and the team's connection row, written from a
// reply of the team service. A reply for another team (another tenant) first empties the cached Xero
// data, so projects of one team or organisation never stay under another.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "store/store.h"
#include "store/xero_cache.h"
#include "team/team_protocol.h"

namespace tt {

// "team:{team id}": the tenant of a team's connection row.
std::string team_tenant_id(std::string_view team_id);

// The two rows of a reply at `now_ms`; the connection's `last_synced_at` is none. `xero_user_id` is
// "team" for a matched member, so the push queue's check for a Projects user holds for teams too.
std::pair<TeamRow, ConnectionRow> build_team_rows(const TeamReply& reply, std::int64_t now_ms);

// Replaces the team row in one transaction.
StoreResult<void> save_team_row(Store& store, const TeamRow& row);

// Writes the reply: for the tenant already stored only the two rows (keeping `last_synced_at` and the
// caches), for another tenant the relink. The store error's text on failure.
std::expected<void, std::string> apply_team_snapshot(Store& store, const TeamReply& reply, std::int64_t now_ms);

// A new tenant, in one transaction: the team row, the Xero cache wiped (connection, tasks, projects),
// the team's connection row, every organisation deleted. A failure leaves everything as it was.
std::expected<void, std::string> relink_team_rows(Store& store, const TeamReply& reply, std::int64_t now_ms);

}  // namespace tt
