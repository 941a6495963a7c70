// Entry deletion and restore: the remote delete of a pushed entry, the local hide, and Undo.
#include "queue/entry_delete.h"

#include <mutex>

#include "queue/push.h"
#include "store/entries.h"
#include "queue/xero_session.h"
#include "store/entry_edits.h"
#include "store/push_schedule.h"

namespace tt {

namespace {

constexpr std::string_view kEntryGoneText = "That entry no longer exists.";
constexpr std::string_view kUnknownXeroProjectText = "This entry's Xero project is unknown.";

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

std::expected<void, std::string> delete_entry(Store& store, const Clock& clock, CredentialStore* credentials,
                                              const HttpTransport& http, const ServiceAddresses& services, std::int64_t local_id) {
    auto first = load_entry(store, local_id);
    if (!first) return std::unexpected(first.error().message);
    if (!*first) return std::unexpected(std::string(kEntryGoneText));
    if (!(*first)->xero_time_entry_id) {
        // Never in Xero: nothing to ask anyone, not even for a connection. Hidden only while it still has
        // no Xero id, though: a push that landed since then takes the remote delete below, so no hidden
        // entry stays billed in Xero.
        auto hidden = store.with([&](Db& db) {
            return db.run("UPDATE entry SET deleted_at = ?1, next_push_at = NULL, updated_at = ?1"
                          " WHERE local_id = ?2 AND deleted_at IS NULL AND xero_time_entry_id IS NULL",
                          clock.now_ms(), local_id) > 0;
        });
        if (!hidden) return std::unexpected(hidden.error().message);
        if (*hidden) return {};
        auto now = load_entry(store, local_id);
        if (!now) return std::unexpected(now.error().message);
        if (!*now) return std::unexpected(std::string(kEntryGoneText));
        if ((*now)->deleted_at) return {};  // hidden already
    }

    PushBusy busy;
    auto session = open_xero_session(store, clock, credentials, http, services);
    if (!session) return std::unexpected(session.error());

    std::lock_guard no_push_meanwhile(push_lock());
    // A batch may have changed the entry while this waited for the lock.
    auto entry = load_entry(store, local_id);
    if (!entry) return std::unexpected(entry.error().message);
    if (!*entry) return std::unexpected(std::string(kEntryGoneText));
    if (const auto& time_entry_id = (*entry)->xero_time_entry_id) {
        const auto& project = (*entry)->xero_project_id ? (*entry)->xero_project_id : (*entry)->project_id;
        if (!project) return std::unexpected(std::string(kUnknownXeroProjectText));
        // Already gone in Xero (404) counts as deleted.
        if (auto deleted = delete_remote_time_entry(*session, *project, *time_entry_id, clock); !deleted)
            return std::unexpected(deleted.error());
        if (auto reset = reset_entry_sync(store, local_id, clock.now_ms()); !reset)
            return std::unexpected(reset.error().message);
    }
    return hide(store, clock, local_id);
}

std::expected<bool, std::string> restore_entry(Store& store, const Clock& clock, std::int64_t local_id) {
    auto changed = store.with([&](Db& db) {
        return db.run("UPDATE entry SET deleted_at = NULL, updated_at = ?1 WHERE local_id = ?2 AND deleted_at IS NOT NULL",
                      clock.now_ms(), local_id) > 0;
    });
    if (!changed) return std::unexpected(changed.error().message);
    return rearm_entry_push(store, clock, local_id, *changed);
}

}  // namespace tt
