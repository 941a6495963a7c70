/*
 * Stores a team service reply as a team row and a connection row, so that the team takes the place
 * of a Xero organisation. apply_team_snapshot refreshes both rows when the stored connection
 * already belongs to this team; otherwise it hands over to relink_team_rows, which also clears the
 * cached tasks, projects and organisation. The id made by team_tenant_id decides between the two.
 */
#include "team/team_snapshot.h"

#include <fmt/format.h>

namespace tt {

namespace {

// Deleting first keeps the table at one row. Call it inside a transaction, or a failed insert
// would leave the table empty.
void write_team_row(Db& db, const TeamRow& row) {
    db.run("DELETE FROM team");
    db.run("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
           row.team_id, row.name, row.status, row.member_name, row.email, row.matched, row.checked_at);
}

void write_connection_row(Db& db, const ConnectionRow& row) {
    db.run("DELETE FROM connection");
    db.run("INSERT INTO connection (tenant_id, org_name, xero_user_id, user_name, email, last_synced_at) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
           row.tenant_id, row.org_name, row.xero_user_id, row.user_name, row.email, row.last_synced_at);
}

}  // namespace

// The prefix marks the id as a team's: team "42" becomes "team:42".
std::string team_tenant_id(std::string_view team_id) { return fmt::format("team:{}", team_id); }

std::pair<TeamRow, ConnectionRow> build_team_rows(const TeamReply& reply, std::int64_t now_ms) {
    TeamRow team{
        .team_id = reply.team.id,
        .name = reply.team.name,
        .status = reply.team.status,
        .member_name = reply.me.name,
        .email = reply.me.email,
        .matched = reply.me.matched,
        .checked_at = now_ms,
    };
    // Only a matched member gets a user id, the fixed text "team". The sync time starts empty, so
    // a relinked team counts as not yet synced.
    ConnectionRow connection{
        .tenant_id = team_tenant_id(reply.team.id),
        .org_name = reply.team.name,
        .xero_user_id = reply.me.matched ? std::optional<std::string>("team") : std::nullopt,
        .user_name = reply.me.name,
        .email = reply.me.email,
        .last_synced_at = std::nullopt,
    };
    return {std::move(team), std::move(connection)};
}

StoreResult<void> save_team_row(Store& store, const TeamRow& row) {
    return store.transaction([&](Db& db) { write_team_row(db, row); });
}

std::expected<void, std::string> apply_team_snapshot(Store& store, const TeamReply& reply, std::int64_t now_ms) {
    auto [team, connection] = build_team_rows(reply, now_ms);
    auto stored = load_connection(store);
    if (!stored) return std::unexpected(stored.error().message);
    // With no connection, or one for another tenant, the cached projects can't be this team's, so
    // a plain update is not enough.
    if (!*stored || (*stored)->tenant_id != connection.tenant_id) return relink_team_rows(store, reply, now_ms);

    // build_team_rows leaves this empty; without the copy, each refresh would erase the time of
    // the last sync.
    connection.last_synced_at = (*stored)->last_synced_at;
    if (auto saved = save_team_row(store, team); !saved) return std::unexpected(saved.error().message);
    if (auto saved = save_connection_row(store, connection); !saved) return std::unexpected(saved.error().message);
    return {};
}

std::expected<void, std::string> relink_team_rows(Store& store, const TeamReply& reply, std::int64_t now_ms) {
    const auto rows = build_team_rows(reply, now_ms);
    // One transaction: a failure half way must never leave a team row without its connection, or a
    // connection beside another tenant's projects.
    auto done = store.transaction([&](Db& db) {
        write_team_row(db, rows.first);
        db.run("DELETE FROM connection");
        db.run("DELETE FROM task");
        db.run("DELETE FROM project");
        write_connection_row(db, rows.second);
        db.run("DELETE FROM organisation");
    });
    if (!done) return std::unexpected(done.error().message);
    return {};
}

}  // namespace tt
