#pragma once
// One call to Xero's API host with the user's own access token: the bearer token, the tenant header,
// an optional JSON body, a bounded wait on the rate limit (429), and one error record on failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.h"
#include "net/services.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

// The addresses below are built on Xero's API host (ServiceAddresses::xero_api); one that is not
// allowed stays that error.
// "{api}/projects.xro/2.0"
std::expected<std::string, std::string> projects_base_url(const ServiceAddress& api);
// "{api}/connections"
std::expected<std::string, std::string> connections_url(const ServiceAddress& api);
// "{projects base}/projects/{project}/time", the id percent-encoded.
std::expected<std::string, std::string> time_entries_url(const ServiceAddress& api, std::string_view project_id);
// "{projects base}/projects/{project}/time/{time entry}", both ids percent-encoded.
std::expected<std::string, std::string> time_entry_url(const ServiceAddress& api, std::string_view project_id,
                                                       std::string_view time_entry_id);

struct XeroRequest {
    std::string method;        // GET, POST, PUT, DELETE
    std::string access_token;  // sent as "Authorization: Bearer {}"
    std::string address;       // the full address, query included; error texts quote it unchanged
    std::optional<std::string> tenant_id;  // sent as "xero-tenant-id" when present
    std::optional<Json> body;              // sent as JSON when present
    int retries = 0;                       // rate-limit retries done so far (at most 2)
    // Sent as "Idempotency-Key" when present: Xero answers a request it has seen with this key before
    // with that request's result instead of doing it again.
    std::optional<std::string> idempotency_key = std::nullopt;
};

// Xero takes idempotency keys of at most this many characters.
inline constexpr std::size_t kMaxIdempotencyKeyLength = 128;

// A failed call. `message` is "{method} {address} failed ({status} {reason}): {body}" for an HTTP
// failure, or the HTTP client's own text when no answer came. `status` is the HTTP status when Xero
// answered: decide on it ("already gone" is status 404), not on the text, which holds Xero's body.
struct XeroError {
    std::string message;
    std::optional<int> status;

    bool is_status(int code) const { return status && *status == code; }
};

// The reply body of a 2xx answer, or the failure. A 429 is retried at most twice, after the wait its
// "retry-after" header asks for (at most 60 s, 5 s when it does not read), measured on `clock`. A wait
// ended by `stop` gives up at once with that 429's error.
std::expected<std::string, XeroError> send_xero_request(const Clock& clock, HttpClient& client, XeroRequest request,
                                                        std::stop_token stop = {});

// The wait a 429's "retry-after" value asks for, in seconds, before the 60 s cap: the value must be
// visible ASCII or tabs and read whole as an unsigned decimal (one leading '+' allowed); anything
// else, or no header at all, gives 5.
std::uint64_t retry_after_seconds(std::optional<std::string_view> value);

}  // namespace tt
