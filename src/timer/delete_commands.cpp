// Entry deletion and restore: the remote delete of a pushed entry, the local hide, and Undo.
#include <mutex>

#include "commands/dispatcher.h"
#include "commands/register.h"
#include "queue/push_schedule.h"
#include "store/entries.h"
#include "team/team_client.h"
#include "timer/entry_delete.h"
#include "timer/entry_edits.h"
#include "xero/session.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

constexpr int kNotFound = 404;
constexpr std::string_view kEntryGoneText = "That entry no longer exists.";
constexpr std::string_view kUnknownXeroProjectText = "This entry's Xero project is unknown.";

// Deletes the time entry in Xero by the session's route. A time entry that is already gone counts as
// deleted: the answer's status decides, never its text, which quotes the server's body.
std::expected<void, std::string> delete_remote(AppContext& context, XeroSession& session,
                                               const std::string& project_id, const std::string& time_entry_id) {
    if (XeroRoute* direct = session.xero()) {
        auto address = time_entry_url(project_id, time_entry_id);
        if (!address) return std::unexpected(address.error());
        XeroRequest request{"DELETE", direct->tokens.access_token, *address, direct->tenant_id, std::nullopt, 0};
        auto reply = send_xero_request(*context.clock, direct->client, std::move(request));
        if (!reply && !reply.error().is_status(kNotFound)) return std::unexpected(reply.error().message);
        return {};
    }
    TeamRoute& team = *session.team();
    auto reply = send_team_request(team.client, "DELETE", team_time_entry_path(project_id, time_entry_id));
    if (!reply && reply.error().status != kNotFound) return std::unexpected(reply.error().message);
    return {};
}

std::expected<void, std::string> hide(Store& store, const Clock& clock, std::int64_t local_id) {
    auto hidden = soft_delete_entry(store, local_id, clock.now_ms());
    if (!hidden) return std::unexpected(hidden.error().message);
    return {};
}

}  // namespace

StoreResult<void> reset_entry_sync(Store& store, std::int64_t local_id, std::int64_t now_ms) {
    return store.with([&](Db& db) {
        db.run("UPDATE entry SET xero_time_entry_id = NULL, xero_project_id = NULL, sync_status = 'pending',"
               " last_error = NULL, push_attempts = 0, updated_at = ?1 WHERE local_id = ?2",
               now_ms, local_id);
    });
}

std::expected<void, std::string> delete_entry(AppContext& context, std::int64_t local_id) {
    Store& store = *context.store;
    const Clock& clock = *context.clock;
    auto first = load_entry(store, local_id);
    if (!first) return std::unexpected(first.error().message);
    if (!*first) return std::unexpected(std::string(kEntryGoneText));
    // Never in Xero: nothing to ask anyone, not even for a connection.
    if (!(*first)->xero_time_entry_id) return hide(store, clock, local_id);

    PushBusy busy;
    auto session = open_xero_session(context);
    if (!session) return std::unexpected(session.error());

    std::lock_guard no_push_meanwhile(push_lock());
    // A batch may have changed the entry while this waited for the lock.
    auto entry = load_entry(store, local_id);
    if (!entry) return std::unexpected(entry.error().message);
    if (!*entry) return std::unexpected(std::string(kEntryGoneText));
    if (const auto& time_entry_id = (*entry)->xero_time_entry_id) {
        const auto& project = (*entry)->xero_project_id ? (*entry)->xero_project_id : (*entry)->project_id;
        if (!project) return std::unexpected(std::string(kUnknownXeroProjectText));
        if (auto deleted = delete_remote(context, *session, *project, *time_entry_id); !deleted)
            return std::unexpected(deleted.error());
        if (auto reset = reset_entry_sync(store, local_id, clock.now_ms()); !reset)
            return std::unexpected(reset.error().message);
    }
    return hide(store, clock, local_id);
}

std::expected<bool, std::string> restore_entry(AppContext& context, std::int64_t local_id) {
    auto changed = context.store->with([&](Db& db) {
        return db.run("UPDATE entry SET deleted_at = NULL, updated_at = ?1 WHERE local_id = ?2 AND deleted_at IS NOT NULL",
                      context.clock->now_ms(), local_id) > 0;
    });
    if (!changed) return std::unexpected(changed.error().message);
    return rearm_entry_push(*context.store, *context.clock, local_id, *changed);
}

void register_delete_commands(Dispatcher& d) {
    d.add("delete_entry", [](AppContext& ctx, const Args& a) -> CommandResult {
        auto deleted = delete_entry(ctx, a.i64("localId"));
        if (!deleted) return std::unexpected(deleted.error());
        return ok_null();
    });
    d.add("restore_entry", [](AppContext& ctx, const Args& a) -> CommandResult {
        auto restored = restore_entry(ctx, a.i64("localId"));
        if (!restored) return std::unexpected(restored.error());
        return ok_json(Json(*restored));
    });
}

}  // namespace tt
