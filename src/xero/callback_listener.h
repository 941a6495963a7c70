#pragma once
// The loopback listener that the browser comes back to at the end of a sign-in: it waits for the one
// request to /callback, answers every other path with an empty 404, and hands the callback's connection
// back still open, so the sign-in can answer the browser with the result page once it is done.
//
// A connection may take at most 5 s and send a request line of at most 8 KiB; a client that breaks
// either limit is closed without an answer. The listener binds 127.0.0.1 with address reuse but never
// with port sharing, so no other process can take the callback over.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "team/callback_page.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::uint16_t kCallbackPort = 47615;
inline constexpr std::string_view kCallbackPortEnv = "TICKTALLY_CALLBACK_PORT";
inline constexpr std::chrono::milliseconds kCallbackWait{300'000};
inline constexpr std::chrono::milliseconds kCallbackReadTimeout{2'000};
inline constexpr std::chrono::milliseconds kCallbackConnectionDeadline{5'000};
inline constexpr std::size_t kCallbackRequestLineLimit = 8192;
inline constexpr std::string_view kCallbackTimedOut = "Timed out waiting for Xero sign-in.";

// TICKTALLY_CALLBACK_PORT when it reads as a port (tests), 47615 otherwise.
std::uint16_t callback_port();
// "http://localhost:{port}/callback"
std::string callback_redirect_uri(std::uint16_t port);

// "{the system's description} (os error {n})"
std::string system_error_text(int error_number);

// A socket closed when its owner goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

struct CallbackListener {
    Socket socket;
    std::uint16_t port = 0;
};

// Binds and listens on 127.0.0.1:`port`. "Could not listen on port {}: {}" with the system's text.
std::expected<CallbackListener, std::string> bind_callback_listener(std::uint16_t port);

// The failure of a sign-in: its short code, the sentence the sign-in answers, the organisation the two
// Projects failures name, and the result page the browser gets.
struct CallbackError {
    std::string code;
    std::string message;
    std::optional<std::string> organisation_name;
    CallbackPageKind kind = CallbackPageKind::Failed;
    bool operator==(const CallbackError&) const = default;
};

// The authorization code, or why there is none.
using CallbackResult = std::expected<std::string, CallbackError>;

// The page's failure record of a sign-in failure.
CallbackFailure callback_failure(const CallbackError& error);

// A request target read as "http://localhost{target}" would be: the normalised path and the query.
struct CallbackUrl {
    std::string path;
    std::optional<std::string> query;
};
// None when "http://localhost" followed by the target is not an address.
std::optional<CallbackUrl> parse_callback_target(std::string_view target);

// The first value of `name` in the query, form-decoded ("+" is a space, bad UTF-8 becomes U+FFFD).
std::optional<std::string> query_param(const CallbackUrl& url, std::string_view name);
// Whether the text mentions "tenantconsent" in any ASCII letter case.
bool is_tenant_consent_error(std::string_view text);
// The state first, then an error Xero sent, then the code.
CallbackResult read_callback_query(const CallbackUrl& url, std::string_view expected_state);

// The callback's connection, still open, to answer the browser on.
class CallbackConnection {
public:
    explicit CallbackConnection(Socket socket) : socket_(std::move(socket)) {}
    // Writes all of `bytes`; false when the browser went away.
    bool write_all(std::string_view bytes);
    void close() { socket_.reset(); }

private:
    Socket socket_;
};

struct AcceptedCallback {
    CallbackConnection connection;
    CallbackResult result;
};

// Waits up to 300 s (on `clock`) for the request to /callback and closes the listener on every way
// out. The error text is kCallbackTimedOut, a system error's text, or "Xero sign-in was stopped." when
// `stop` is requested.
std::expected<AcceptedCallback, std::string> run_callback_server(CallbackListener listener,
                                                                 std::string expected_state, const Clock& clock,
                                                                 std::stop_token stop = {});

}  // namespace tt
