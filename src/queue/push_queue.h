#pragma once
// The push queue: a background loop that pushes entries whose next push time has come, woken by
// kick_push_queue and otherwise every 15 s of the injected clock. A pass that finds due entries and a
// connection opens one session, pushes them as one batch, logs a line and tells every window to reload.
//
// When the session cannot be opened (a refresh token Xero refused, no keychain), asking again every
// 15 s all day helps nobody: the wait doubles after each such pass, up to an hour, and goes back to
// 15 s on a kick or a pass whose session opened. A failure repeated word for word is logged once per
// step of that back-off.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "platform/shell.h"
#include "queue/push.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::chrono::milliseconds kPushQueueInterval{15'000};
inline constexpr std::chrono::milliseconds kPushQueueMaxBackoff{3'600'000};

// Entries due at `now_ms`: pending or failed, visible, with a next push time not after it, ordered by
// date, start (none first) and local id.
StoreResult<std::vector<std::int64_t>> query_due_pushes(Store& store, std::int64_t now_ms);

// Why a pass pushed nothing: the text it logs, and whether the session was the part that failed.
struct PushNotStarted {
    std::string message;
    bool session_failed = false;
};

// Opens a session, reads the settings and pushes `ids` as one batch (the queue's order of steps).
std::expected<PushSummary, PushNotStarted> push_due_entries(Store& store, const Clock& clock,
                                                             CredentialStore* credentials, const HttpTransport& http, const ServiceAddresses& services,
                                                             std::span<const std::int64_t> ids,
                                                             std::stop_token stop = {});

// The wait after a pass whose session could not be opened, given the wait before it.
std::chrono::milliseconds next_session_backoff(std::chrono::milliseconds current);

using PushQueueLog = std::function<void(std::string_view)>;

// The queue thread's body: runs until `stop` is requested. `credentials` and `http` open each pass's
// session; `shell` gets "timer-changed" after a pass (none is fine). `log` defaults to the app's log file.
void run_push_queue(Store& store, const Clock& clock, CredentialStore* credentials, const HttpTransport& http, const ServiceAddresses& services,
                    Shell* shell, std::stop_token stop, PushQueueLog log = {});

}  // namespace tt
