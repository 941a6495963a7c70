#pragma once
// Filing local entries as Xero time entries: one batch under push_lock, entry after entry, through one
// session (the user's own Xero connection or the team service). Each entry is skipped, refused, created
// or updated, and its row records the outcome: synced with the Xero id, or failed with the message and
// the time of the next automatic attempt.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "store/entries.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/json.h"
#include "queue/xero_session.h"

namespace tt {

inline constexpr std::string_view kPickTaskText = "Pick a Xero task first.";
inline constexpr std::string_view kStaffMatchText =
    "Couldn't match you to a Xero Projects user. Check you're listed as staff in Xero Projects, then "
    "reconnect. On a team, ask your admin to match you, then sync.";
// An entry deleted here while its create was out, whose time entry Xero then kept.
inline constexpr std::string_view kDeletedButKeptInXero =
    "Deleted here while it was being sent, but Xero kept its time entry ({}). Restore it, then delete it again.";
inline constexpr std::string_view kTeamUnexpectedReplyPrefix = "Ticktally's team service sent something unexpected: ";

// Longest duration sent: 999 hours.
inline constexpr std::int64_t kMaxPushMinutes = 59'940;
// Back-off after a failed push: 30 s doubling per earlier attempt, at most one hour.
inline constexpr std::int64_t kFirstRetryMs = 30'000;
inline constexpr std::int64_t kMaxRetryMs = 3'600'000;

struct FailedPush {
    std::int64_t local_id = 0;
    std::string error;
    bool operator==(const FailedPush&) const = default;
};

// What a batch did, in processing order. Skipped ids are in neither list.
struct PushSummary {
    std::vector<std::int64_t> pushed;
    std::vector<FailedPush> failed;
    bool operator==(const PushSummary&) const = default;
};

// {"pushed":[ids],"failed":[{"localId":id,"error":text}]}, without white space.
std::string serialize_push_summary(const PushSummary& summary);

// The duration Xero gets, in whole minutes: rounded (halves away from zero) to the rounding step when
// one above 0 is set, at least one step (or one minute), at most kMaxPushMinutes.
std::int64_t push_minutes(std::int64_t duration_seconds, const std::optional<std::int64_t>& rounding_minutes);

// The entry's start as "YYYY-MM-DDTHH:MM:SSZ" (UTC, milliseconds floored away); without a start, noon of
// its date; when the date does not read either, 1970-01-01T00:00:00Z.
std::string date_utc(const Entry& entry);

// The wait before the next automatic attempt of an entry that failed after `attempts` earlier failures.
std::int64_t push_retry_delay_ms(std::int64_t attempts);

// The request bodies: members in name order, the team's without "userId".
Json build_xero_time_entry_body(const std::string& date_utc, const std::string& description, std::int64_t minutes,
                                const std::string& task_id, const std::string& user_id);
Json build_team_time_entry_body(const std::string& date_utc, const std::string& description, std::int64_t minutes,
                                const std::string& task_id);

// This installation's random id, made on first use and kept in the store.
StoreResult<std::string> install_id(Store& store);

// The Idempotency-Key of a create or update of an entry: "{install}-{local id}-{series}", where the
// series moves on only once a request of the entry is known to have happened or not (an answer, a
// refusal). Every try of a request whose answer was lost thus carries the same key, and Xero carries it
// out once. An update's key adds a digest of its body, so an edit made after a lost answer is sent
// as a new request. At most 128 characters.
std::string push_idempotency_key(std::string_view install, std::int64_t local_id, std::int64_t series,
                                 const std::optional<Json>& update_body);

// Deletes a time entry by the session's route. One that is already gone (HTTP status 404) counts as
// deleted; any other failure is its text.
std::expected<void, std::string> delete_remote_time_entry(XeroSession& session, const std::string& project_id,
                                                          const std::string& time_entry_id, const Clock& clock,
                                                          std::stop_token stop = {});

// Pushes the entries of `ids` in that order, holding push_lock for the whole batch. Each entry is read
// again just before it is sent: one that no longer exists, is hidden or is already synced is skipped.
// An entry hidden while its create was out is deleted in Xero again and listed nowhere.
// A store failure ends the batch with its message (rows written before it keep what was written); a
// failed request is recorded on its entry and the batch goes on. `stop` ends rate-limit waits early.
std::expected<PushSummary, std::string> push_entry_batch(const std::optional<std::int64_t>& rounding_minutes,
                                                         Store& store, std::span<const std::int64_t> ids,
                                                         XeroSession& session,
                                                         const std::optional<std::string>& xero_user_id,
                                                         const Clock& clock, std::stop_token stop = {});

}  // namespace tt
