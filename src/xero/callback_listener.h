#pragma once
// The loopback listener that the browser comes back to at the end of a sign-in: it waits for the one
// request to /callback, answers every other path with an empty 404, and hands the callback's connection
// back still open, so the sign-in can answer the browser with the result page once it is done.
//
// A connection may take at most 5 s and send a request line of at most 8 KiB; a client that breaks
// either limit is closed without an answer. Up to 32 connections are read at once, each against its own
// deadline, so slow clients cannot keep the browser out for long. The listener binds both loopback
// addresses, 127.0.0.1 and ::1 (the redirect names localhost, which a browser may reach on either), with
// address reuse but never with port sharing, so no other process can take the callback over, and it
// serves only connections whose other end belongs to this user: the authorize address, state included,
// is visible to every account of the machine while the browser runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "xero/callback_page.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::chrono::milliseconds kCallbackWait{300'000};
inline constexpr std::chrono::milliseconds kCallbackReadTimeout{2'000};
inline constexpr std::chrono::milliseconds kCallbackConnectionDeadline{5'000};
inline constexpr std::size_t kCallbackRequestLineLimit = 8192;
inline constexpr std::size_t kCallbackConcurrentConnections = 32;
inline constexpr std::string_view kCallbackTimedOut = "Timed out waiting for Xero sign-in.";
// What a sign-in answers while another one of this app waits for the browser on the port.
inline constexpr std::string_view kSignInAlreadyOpen =
    "A Xero sign-in is already open in your browser. Finish it there, or try again after 5 minutes.";
// The code and message of a callback whose state is not this sign-in's.
inline constexpr std::string_view kForeignStateCode = "invalid_state";
inline constexpr std::string_view kForeignStateMessage = "Sign-in response did not match this request. Please try again.";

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
    Socket socket;   // 127.0.0.1
    Socket socket6;  // ::1; none on a machine without IPv6
    std::uint16_t port = 0;
};

// Binds and listens on 127.0.0.1:`port` and [::1]:`port` (IPv6 alone on that socket), or fails when
// either address's port is held by another socket: "Could not listen on port {}: {}" with the system's
// text. A machine without IPv6 (no ::1) gets the IPv4 listener alone. Port 0 picks a port free on both.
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

// Who holds the client's end of accepted loopback connections (IPv4 or IPv6), asked of the kernel's socket
// diagnostics by the connection's exact address pair (the system's TCP tables where those are missing).
class PeerOwnerLookup {
public:
    PeerOwnerLookup();
    // The account of the process that holds the client's socket; none when no process holds it any
    // more (the client closed it) or it cannot be found.
    std::optional<uid_t> owner(int connection_fd);

private:
    static std::optional<uid_t> owner_from_tables(const sockaddr_storage& ours, const sockaddr_storage& theirs);
    Socket diag_;
    std::uint32_t sequence_ = 0;
};

// The same, for one connection.
std::optional<uid_t> loopback_peer_uid(int connection_fd);

// The owner of the socket whose local end is `local` and whose remote end is `remote`, read from the
// text of a TCP table in the form the system gives it (a header line, then one socket a line; addresses
// as hex "ADDRESS:PORT", the owner in the eighth column, the inode in the tenth). Sockets in TIME_WAIT,
// and sockets no process holds any more (inode 0), have no owner.
std::optional<uid_t> socket_owner_in_table(std::string_view table, std::string_view local, std::string_view remote);

struct CallbackServerOptions {
    // Who owns the client's end of a connection; the system's tables when unset (tests replace it).
    std::function<std::optional<uid_t>(int connection_fd)> peer_uid;
};

struct AcceptedCallback {
    CallbackConnection connection;
    CallbackResult result;
};

// Whether a wait of this process for the browser's callback is running.
bool waiting_for_browser();

// Waits up to 300 s (on `clock`) for the request to /callback and closes the listener on every way
// out. A connection from another account is closed at once without an answer and the wait goes on.
// A callback with another state (another local page, an old tab) gets the expired-link page, and the
// wait goes on as well, so no other page can end a sign-in.
// The error text is kCallbackTimedOut, a system error's text, or "Xero sign-in was stopped." when
// `stop` is requested.
std::expected<AcceptedCallback, std::string> run_callback_server(CallbackListener listener,
                                                                 std::string expected_state, const Clock& clock,
                                                                 std::stop_token stop = {},
                                                                 const CallbackServerOptions& options = {});

}  // namespace tt
