#pragma once
// Pushing at once instead of waiting for the queue: the entries the user ticked, or every failed one.
// `credentials` and `http` open the batch's session.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "queue/push.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// The visible failed entries, ordered by date, start (none first) and local id.
StoreResult<std::vector<std::int64_t>> query_failed_pushes(Store& store);

// Reads the settings, opens a session and pushes `ids` as one batch, holding push_busy_count up
// throughout. The first failure's text, or the batch's summary.
std::expected<PushSummary, std::string> push_ids(Store& store, const Clock& clock, CredentialStore* credentials,
                                                 const HttpTransport& http, const ServiceAddresses& services, std::span<const std::int64_t> ids);

// The command bodies: the summary, or the failure text.
std::expected<PushSummary, std::string> push_entries(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     const HttpTransport& http, const ServiceAddresses& services,
                                                     std::span<const std::int64_t> local_ids);
// Pushes every failed entry now, inside its back-off too; no failed entry answers the empty summary
// without opening a session.
std::expected<PushSummary, std::string> retry_failed(Store& store, const Clock& clock, CredentialStore* credentials,
                                                     const HttpTransport& http, const ServiceAddresses& services);

}  // namespace tt
