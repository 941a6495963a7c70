// The push commands: push_entries and retry_failed, each one batch inside its command task.
#include "queue/push_commands.h"

#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/push_schedule.h"
#include "store/settings.h"
#include "queue/xero_session.h"

namespace tt {

// next_push_at plays no part in the choice, so an entry still waiting out its back-off is picked
// as well. Hidden entries are left out here, as the batch would only skip them.
StoreResult<std::vector<std::int64_t>> query_failed_pushes(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare(
            "SELECT local_id FROM entry WHERE sync_status = 'failed' AND deleted_at IS NULL"
            " ORDER BY date, started_at, local_id");
        std::vector<std::int64_t> ids;
        while (stmt.step()) ids.push_back(stmt.i64(0));
        return ids;
    });
}

std::expected<PushSummary, std::string> push_ids(AppContext& context, std::span<const std::int64_t> ids) {
    // Held from before the settings are read until the batch has returned, so every early return
    // below also ends the busy state.
    PushBusy busy;
    auto settings = load_settings(*context.store);
    if (!settings) return std::unexpected(settings.error().message);
    auto session = open_xero_session(*context.store, *context.clock, context.credentials, *context.http, context.services.team);
    if (!session) return std::unexpected(session.error());
    // A copy, because xero_user_id() returns a reference into the session, which the batch
    // receives as a mutable object.
    const std::optional<std::string> user = session->xero_user_id();
    // No stop token is passed, so the batch sits out any rate-limit wait in full.
    return push_entry_batch(settings->rounding_minutes, *context.store, ids, *session, user, *context.clock);
}

std::expected<PushSummary, std::string> push_entries(AppContext& context, std::span<const std::int64_t> local_ids) {
    // As given: duplicates, unknown and already pushed ids are the batch's to skip.
    return push_ids(context, local_ids);
}

std::expected<PushSummary, std::string> retry_failed(AppContext& context) {
    auto ids = query_failed_pushes(*context.store);
    if (!ids) return std::unexpected(ids.error().message);
    // Without this return, a user who is not connected would get an error although there is
    // nothing to push.
    if (ids->empty()) return PushSummary{};
    return push_ids(context, *ids);
}

namespace {

// Entries that failed one by one are still a successful answer, listed under "failed". The command
// itself fails only when the batch could not start or was cut short.
CommandResult answer_summary(const std::expected<PushSummary, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return serialize_push_summary(*result);
}

}  // namespace

void register_push_commands(Dispatcher& d) {
    d.add("push_entries", [](AppContext& ctx, const Args& a) {
        return answer_summary(push_entries(ctx, a.ids("localIds")));
    });
    d.add("retry_failed", [](AppContext& ctx, const Args&) { return answer_summary(retry_failed(ctx)); });
}

}  // namespace tt
