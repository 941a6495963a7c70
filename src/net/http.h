#pragma once
// The one HTTP client of the app, over libcurl. Every request has a connect timeout and a stall guard,
// verifies TLS, refuses plain http except to this machine, follows no redirects (unless asked) and refuses header
// values that could split the request. Transport failures come back as curl's own text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tt {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";  // sent unchanged: GET, POST, PUT, DELETE ...
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;          // none: no body at all
    std::optional<std::string> content_type;  // sent as Content-Type when given
};

struct HttpResponse {
    int status = 0;
    // Names lower-cased, in the order received. Values as sent: only the one space after the colon and
    // the line end are dropped, so a reader that must refuse padded values still can.
    std::vector<HttpHeader> headers;
    std::string body;

    // The first value of a header (name in lower case), or none.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

// A request that got no HTTP answer: refused before sending, no connection, TLS, a stall, a malformed
// address. The message is curl's own description (or ours for a request refused before sending).
struct HttpError {
    std::string message;
    // The final answer's headers had arrived: the failure happened while reading its body.
    bool after_headers = false;
    // The body grew past HttpOptions::max_body_bytes and the transfer was stopped there.
    bool body_too_large = false;
    // The status when the failure came after the answer's status line (a body cut off or timed out),
    // else 0.
    int status = 0;
};

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // The stall guard: a transfer that moves fewer than `stall_bytes_per_second` bytes a second for
    // `stall_time` is given up.
    long stall_bytes_per_second = 1;
    std::chrono::seconds stall_time{30};
    // Plain http to any host (subscribed calendar feeds); otherwise only to this machine.
    bool allow_plain_http = false;
    // Redirects followed; 0 follows none. With plain http allowed a redirect may lead to http or https;
    // otherwise it keeps the scheme it came from, and plain http stays on this machine.
    long max_redirects = 0;
    // A limit on the whole request, body included; zero sets none.
    std::chrono::milliseconds total_timeout{0};
    // A body longer than this stops the transfer as it arrives (HttpError::body_too_large); zero: no cap.
    std::uint64_t max_body_bytes = 0;
};

// One client per operation (a push batch, a command, a sync); it keeps its connections between the
// requests of that operation. Not for use by two threads at once.
class HttpClient {
public:
    using BodySink = std::function<bool(std::string_view piece)>;
    // Carries one request in place of curl: the hook of a transport that answers requests itself.
    using Exchange = std::function<std::expected<HttpResponse, HttpError>(
        const HttpRequest& request, const HttpOptions& options, const BodySink* body_sink)>;

    explicit HttpClient(HttpOptions options = {});
    HttpClient(HttpOptions options, Exchange exchange);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request);
    // The same, but the final answer's body goes to `body_sink` piece by piece as it arrives and
    // HttpResponse::body stays empty; a sink that answers false stops the transfer.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, const BodySink& body_sink);

    const HttpOptions& options() const { return options_; }

private:
    struct Handle;
    HttpOptions options_;
    std::unique_ptr<Handle> handle_;
    Exchange exchange_;
};

// Where the HTTP clients of the app come from. Domain code takes one and asks it for a client per
// operation, so a test can hand in a transport of its own; the app's sends through curl.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpClient client(HttpOptions options = {}) const { return HttpClient(options); }
};

// The app's transport: curl, with the app's checks.
const HttpTransport& curl_transport();

// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(int status);
// "404 Not Found": the status as error texts write it.
std::string status_text(int status);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), so an id can never
// add a path segment, a query or a fragment.
std::string percent_encode_path_segment(std::string_view segment);

// An application/x-www-form-urlencoded body of the fields in the given order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);
// One value as an HTML form writes it: a space becomes "+", every byte other than letters, digits and
// "*-._" becomes %XX.
std::string form_encode(std::string_view text);

// Whether an address may be used as a service's base: https://HOST..., or http:// to 127.0.0.1 or
// localhost (any port) for test servers on this machine.
bool is_allowed_base_url(std::string_view url);

// The base address of a remote service: the environment variable's value when it is set (without a
// trailing slash), the built-in address otherwise. An address that is not allowed is an error, never
// silently replaced.
std::expected<std::string, std::string> service_base_url(const char* env_var, std::string_view built_in);

// Why a redirect from the address `from` to `location` (absolute, or relative to `from`) may not be
// followed, or "" when it may: with plain http allowed, to http or https only; otherwise only within
// the scheme it came from, and plain http only to this machine.
std::string redirect_refusal(std::string_view from, std::string_view location, bool allow_plain_http);

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tt
