/*
 * Pushes entries on demand: the caller's ids, or the failed rows found in the store, take one
 * shared path that reads the rounding setting, opens a session and hands both to push_entry_batch.
 * A step that fails ends the path with its text, so nothing is sent until settings and session are
 * both there. A request refused for one entry does not end it; that entry comes back in the
 * summary's failed list.
 */
#include "queue/push_now.h"

#include "store/push_schedule.h"
#include "store/settings.h"
#include "queue/xero_session.h"

namespace tt {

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

std::expected<PushSummary, std::string> push_ids(Store& store, const Clock& clock, CredentialStore* credentials,
                                                 const HttpTransport& http, const ServiceAddresses& services, std::span<const std::int64_t> ids) {
    PushBusy busy;
    // Read before the session is opened, so unreadable settings end the push without a token
    // request.
    auto settings = load_settings(store);
    if (!settings) return std::unexpected(settings.error().message);
    auto session = open_xero_session(store, clock, credentials, http, services);
    if (!session) return std::unexpected(session.error());
    const std::optional<std::string> user = session->xero_user_id();
    return push_entry_batch(settings->rounding_minutes, store, ids, *session, user, clock);
}

std::expected<PushSummary, std::string> push_entries(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     const HttpTransport& http, const ServiceAddresses& services,
                                                     std::span<const std::int64_t> local_ids) {
    // As given: duplicates, unknown and already pushed ids are the batch's to skip.
    return push_ids(store, clock, credentials, http, services, local_ids);
}

std::expected<PushSummary, std::string> retry_failed(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     const HttpTransport& http, const ServiceAddresses& services) {
    auto ids = query_failed_pushes(store);
    if (!ids) return std::unexpected(ids.error().message);
    // Answered before push_ids, which would turn a missing connection into an error even with
    // nothing to send.
    if (ids->empty()) return PushSummary{};
    return push_ids(store, clock, credentials, http, services, *ids);
}

}  // namespace tt
