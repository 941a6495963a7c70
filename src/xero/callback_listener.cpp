#include "xero/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/http.h"
#include "util/ascii.h"

namespace tt {

namespace {

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
// How long one wait on a socket may block before the clock and the stop request are looked at again.
constexpr int kPollSliceMs = 100;
// How many connections one round of the wait takes from the listener before it reads again.
constexpr std::size_t kAcceptBatch = 256;

// The code point at `pos` of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len && pos + i < text.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {cp, len};
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The pieces of a line between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < line.size()) {
        const auto [cp, len] = decode_at(line, pos);
        if (is_unicode_space(cp)) {
            if (start != std::string_view::npos) pieces.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    if (start != std::string_view::npos) pieces.push_back(line.substr(start));
    return pieces;
}

bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return lossy_utf8(out);
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
    const std::string lower = ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Resolves "." and ".." segments the way a browser's address parser does.
std::string normalise_path(std::string_view raw) {
    std::vector<std::string> out;
    std::vector<std::string_view> segments;
    std::size_t start = 1;  // raw starts with "/"
    for (std::size_t i = 1; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '/' || raw[i] == '\\') {
            segments.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        if (is_double_dot(segments[i])) {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (is_single_dot(segments[i])) {
            if (last) out.emplace_back();
        } else {
            out.emplace_back(segments[i]);
        }
    }
    std::string path;
    for (const auto& s : out) path += "/" + s;
    return path.empty() ? "/" : path;
}

bool set_non_blocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// One connection being read: when it came, when it last sent bytes, and its request line so far.
struct PendingConnection {
    Socket socket;
    std::int64_t started_ms = 0;
    std::int64_t last_bytes_ms = 0;
    std::string line;
};

enum class ReadState { Waiting, Complete, Dropped };

// Reads what a connection has sent so far. Complete once the line has its line feed (the bytes after
// it are cut off) or the client ended its stream; dropped on a failed receive or 8 KiB without a line
// feed.
ReadState read_more(PendingConnection& pending, std::int64_t now_ms) {
    char buffer[kCallbackRequestLineLimit];
    const std::size_t room = kCallbackRequestLineLimit - pending.line.size();
    const ssize_t n = ::recv(pending.socket.fd(), buffer, room, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Waiting : ReadState::Dropped;
    if (n == 0) return ReadState::Complete;
    pending.last_bytes_ms = now_ms;
    pending.line.append(buffer, static_cast<std::size_t>(n));
    if (const auto lf = pending.line.find('\n'); lf != std::string::npos) {
        pending.line.resize(lf + 1);
        return ReadState::Complete;
    }
    return pending.line.size() >= kCallbackRequestLineLimit ? ReadState::Dropped : ReadState::Waiting;
}

// Whether a connection has broken its time limits: nothing for 2 s, or more than 5 s in all.
bool overdue(const PendingConnection& pending, std::int64_t now_ms) {
    return now_ms - pending.started_ms >= kCallbackConnectionDeadline.count() ||
           now_ms - pending.last_bytes_ms >= kCallbackReadTimeout.count();
}

// "0100007F:B9FF": an address and port as the system's TCP tables print them (the address's bytes as
// one native word, the port as a number).
std::string table_address(const sockaddr_in& address) {
    return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
}

// The same for an IPv6 address: its bytes as four native words.
std::string table_address(const in6_addr& address, std::uint16_t port) {
    std::uint32_t words[4];
    std::memcpy(words, address.s6_addr, sizeof words);
    return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", words[0], words[1], words[2], words[3], port);
}
std::string table_address(const sockaddr_in6& address) {
    return table_address(address.sin6_addr, ntohs(address.sin6_port));
}

// An IPv4 address as an IPv6 client's socket shows it (::ffff:a.b.c.d).
std::string table_address_mapped(const sockaddr_in& address) {
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &address.sin_addr.s_addr, 4);
    return table_address(mapped, ntohs(address.sin_port));
}

std::optional<std::string> read_small_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

void write_ignoring_failure(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The expired-link page, written in one go (it carries its fonts, so the socket goes back to blocking
// writes with a time limit); a client that does not read it is given up.
void answer_expired_link(int fd, const Clock& clock) {
    const CallbackFailure failure{std::string(kForeignStateCode), std::string(kForeignStateMessage), std::nullopt,
                                  CallbackPageKind::LinkExpired};
    // The expired-link page has no support link, so it needs no site.
    const std::string page = render_callback_page(failure, false, local_moment_now(clock.now_ms()), {});
    if (!set_non_blocking(fd, false)) return;
    const timeval send_timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    write_ignoring_failure(fd, callback_page_response(page));
}

}  // namespace

void Socket::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string callback_redirect_uri(std::uint16_t port) { return fmt::format("http://localhost:{}/callback", port); }

std::string system_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

namespace {

// A listening socket on one loopback address, or the error number of the step that failed.
std::expected<Socket, int> listen_on(const sockaddr* address, socklen_t length) {
    Socket socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::unexpected(errno);
    const int one = 1;
    // The IPv6 socket holds ::1 alone: IPv4 clients come to the IPv4 socket.
    if (address->sa_family == AF_INET6 && ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
        return std::unexpected(errno);
    // Address reuse lets a new sign-in bind while an old connection lingers in TIME_WAIT. Port sharing
    // (SO_REUSEPORT) is never turned on: it would let another process bind the port beside us.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return std::unexpected(errno);
    if (::bind(socket.fd(), address, length) != 0) return std::unexpected(errno);
    // A backlog as deep as the system allows: a burst of clients must not push the browser's own
    // connection out to its retry timers.
    if (::listen(socket.fd(), SOMAXCONN) != 0) return std::unexpected(errno);
    return socket;
}

// The failures that mean this machine has no IPv6 loopback at all (IPv6 switched off, or no ::1).
bool no_ipv6_here(int error_number) {
    return error_number == EAFNOSUPPORT || error_number == EADDRNOTAVAIL || error_number == EPROTONOSUPPORT;
}

}  // namespace

std::expected<CallbackListener, std::string> bind_callback_listener(std::uint16_t port) {
    auto fail = [port](int error_number) {
        return std::unexpected(fmt::format("Could not listen on port {}: {}", port, system_error_text(error_number)));
    };
    // The redirect address names localhost, which a browser may reach on either loopback address (::1
    // first, where the system's hosts file lists it first): the port is held on both, or the sign-in
    // does not start, so no other program can be the one the browser comes back to. Port 0 (tests)
    // asks for a port that is free on both.
    for (int attempt = 0;; ++attempt) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto socket = listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (!socket) return fail(socket.error());
        socklen_t length = sizeof address;
        if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(errno);
        const std::uint16_t bound = ntohs(address.sin_port);

        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(bound);
        address6.sin6_addr = in6addr_loopback;
        auto socket6 = listen_on(reinterpret_cast<const sockaddr*>(&address6), sizeof address6);
        if (socket6) return CallbackListener{std::move(*socket), std::move(*socket6), bound};
        if (no_ipv6_here(socket6.error())) return CallbackListener{std::move(*socket), Socket(), bound};
        if (port == 0 && socket6.error() == EADDRINUSE && attempt < 16) continue;
        return fail(socket6.error());
    }
}

CallbackFailure callback_failure(const CallbackError& error) {
    return CallbackFailure{error.code, error.message, error.organisation_name, error.kind};
}

std::optional<CallbackUrl> parse_callback_target(std::string_view target) {
    // "http://localhost" + target: the authority runs on to the first "/", "\", "?" or "#".
    const std::string address = "localhost" + std::string(target);
    const auto authority_end = address.find_first_of("/\\?#");
    const std::string_view authority = std::string_view(address).substr(0, authority_end);
    std::string_view host_port = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) host_port = authority.substr(at + 1);
    std::string_view host = host_port;
    if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        const std::string_view port = host_port.substr(colon + 1);
        if (!port.empty()) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        }
    }
    if (host.empty() || host.find_first_of(" #%/:<>?@[\\]^|") != std::string_view::npos) return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;

    std::string_view rest = authority_end == std::string::npos ? std::string_view()
                                                               : std::string_view(address).substr(authority_end);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    CallbackUrl url;
    const auto question = rest.find('?');
    std::string_view raw_path = rest.substr(0, question);
    if (question != std::string_view::npos) url.query = std::string(rest.substr(question + 1));
    url.path = raw_path.empty() ? "/" : normalise_path(raw_path);
    return url;
}

std::optional<std::string> query_param(const CallbackUrl& url, std::string_view name) {
    if (!url.query) return std::nullopt;
    std::string_view query = *url.query;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string key = form_decode(piece.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    }
    return std::nullopt;
}

bool is_tenant_consent_error(std::string_view text) {
    return ascii_lower(text).find("tenantconsent") != std::string::npos;
}

CallbackResult read_callback_query(const CallbackUrl& url, std::string_view expected_state) {
    const auto state = query_param(url, "state");
    if (!state || *state != expected_state)
        return std::unexpected(CallbackError{std::string(kForeignStateCode), std::string(kForeignStateMessage),
                                             std::nullopt, CallbackPageKind::LinkExpired});
    if (const auto error = query_param(url, "error")) {
        const auto description = query_param(url, "error_description");
        if (*error == "access_denied" && description && is_tenant_consent_error(*description))
            return std::unexpected(CallbackError{
                *error,
                "Your Xero user can't connect apps to this organisation. Ask a Xero admin to tick Connected apps on "
                "your user (Settings → Users), or connect a different organisation.",
                std::nullopt, CallbackPageKind::PermissionNeeded});
        return std::unexpected(CallbackError{
            *error,
            description ? fmt::format("Xero sign-in failed: {} ({})", *error, *description)
                        : fmt::format("Xero sign-in failed: {}", *error),
            std::nullopt, *error == "access_denied" ? CallbackPageKind::Cancelled : CallbackPageKind::Failed});
    }
    auto code = query_param(url, "code");
    if (!code)
        return std::unexpected(CallbackError{"missing_code", "Xero did not return an authorisation code.",
                                             std::nullopt, CallbackPageKind::Failed});
    return std::move(*code);
}

bool CallbackConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<uid_t> socket_owner_in_table(std::string_view table, std::string_view local, std::string_view remote) {
    constexpr std::string_view kTimeWait = "06";
    bool header = true;
    while (!table.empty()) {
        const auto nl = table.find('\n');
        const std::string_view row = table.substr(0, nl);
        table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
        if (std::exchange(header, false)) continue;
        std::vector<std::string_view> columns;
        std::size_t pos = 0;
        while (pos < row.size() && columns.size() < 10) {
            while (pos < row.size() && row[pos] == ' ') ++pos;
            const std::size_t from = pos;
            while (pos < row.size() && row[pos] != ' ') ++pos;
            if (pos > from) columns.push_back(row.substr(from, pos - from));
        }
        if (columns.size() < 10 || columns[1] != local || columns[2] != remote || columns[3] == kTimeWait) continue;
        // A socket no process holds any more (closed, waiting out its last packets) shows inode 0 and
        // the owner 0 whoever closed it.
        if (columns[9] == "0") return std::nullopt;
        unsigned long uid = 0;
        const auto [end, ec] = std::from_chars(columns[7].data(), columns[7].data() + columns[7].size(), uid);
        if (ec != std::errc() || end != columns[7].data() + columns[7].size()) return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

PeerOwnerLookup::PeerOwnerLookup()
    : diag_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    // The kernel answers a lookup while it takes the request; the time limit only guards against a
    // kernel that never does.
    const timeval receive_timeout{1, 0};
    if (diag_.valid()) ::setsockopt(diag_.fd(), SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
}

std::optional<uid_t> PeerOwnerLookup::owner(int connection_fd) {
    // The client's socket has the connection's ends the other way round: its local end is our peer.
    sockaddr_storage ours{}, theirs{};
    socklen_t length = sizeof ours;
    if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return std::nullopt;
    length = sizeof theirs;
    if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return std::nullopt;
    const int family = ours.ss_family;
    if ((family != AF_INET && family != AF_INET6) || theirs.ss_family != family) return std::nullopt;
    if (!diag_.valid()) return owner_from_tables(ours, theirs);

    // One socket asked for by its exact address pair: the kernel looks it up in its hash, so the cost
    // does not grow with the number of sockets on the machine. A dual-stack client's socket is found
    // the same way.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = static_cast<std::uint32_t>(sizeof message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    if (family == AF_INET) {
        const auto& ours4 = reinterpret_cast<const sockaddr_in&>(ours);
        const auto& theirs4 = reinterpret_cast<const sockaddr_in&>(theirs);
        message.request.id.idiag_sport = theirs4.sin_port;
        message.request.id.idiag_dport = ours4.sin_port;
        message.request.id.idiag_src[0] = theirs4.sin_addr.s_addr;
        message.request.id.idiag_dst[0] = ours4.sin_addr.s_addr;
    } else {
        const auto& ours6 = reinterpret_cast<const sockaddr_in6&>(ours);
        const auto& theirs6 = reinterpret_cast<const sockaddr_in6&>(theirs);
        message.request.id.idiag_sport = theirs6.sin6_port;
        message.request.id.idiag_dport = ours6.sin6_port;
        std::memcpy(message.request.id.idiag_src, theirs6.sin6_addr.s6_addr, sizeof message.request.id.idiag_src);
        std::memcpy(message.request.id.idiag_dst, ours6.sin6_addr.s6_addr, sizeof message.request.id.idiag_dst);
    }
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag_.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char reply[8192];
    for (;;) {
        const ssize_t n = ::recv(diag_.fd(), reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        auto remaining = static_cast<std::uint32_t>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
            // An answer to an earlier lookup that timed out is passed over.
            if (h->nlmsg_seq != sequence_) continue;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;  // not found (an error message), or not an answer we can read
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // Only a socket a process still holds: one that was closed shows inode 0 and owner 0,
            // whoever closed it.
            if (found->idiag_inode == 0) return std::nullopt;
            return static_cast<uid_t>(found->idiag_uid);
        }
    }
}

std::optional<uid_t> PeerOwnerLookup::owner_from_tables(const sockaddr_storage& ours, const sockaddr_storage& theirs) {
    if (ours.ss_family == AF_INET6) {
        const auto& ours6 = reinterpret_cast<const sockaddr_in6&>(ours);
        const auto& theirs6 = reinterpret_cast<const sockaddr_in6&>(theirs);
        if (const auto table = read_small_file("/proc/net/tcp6"))
            return socket_owner_in_table(*table, table_address(theirs6), table_address(ours6));
        return std::nullopt;
    }
    const auto& ours4 = reinterpret_cast<const sockaddr_in&>(ours);
    const auto& theirs4 = reinterpret_cast<const sockaddr_in&>(theirs);
    if (const auto table = read_small_file("/proc/net/tcp"))
        if (auto uid = socket_owner_in_table(*table, table_address(theirs4), table_address(ours4))) return uid;
    // A dual-stack client reaches the IPv4 listener from an IPv6 socket.
    if (const auto table = read_small_file("/proc/net/tcp6"))
        return socket_owner_in_table(*table, table_address_mapped(theirs4), table_address_mapped(ours4));
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(int connection_fd) { return PeerOwnerLookup().owner(connection_fd); }

namespace {

// How many waits for the browser this process is running.
std::atomic<int> g_waits_for_browser{0};

struct WaitForBrowser {
    WaitForBrowser() { g_waits_for_browser.fetch_add(1); }
    ~WaitForBrowser() { g_waits_for_browser.fetch_sub(1); }
    WaitForBrowser(const WaitForBrowser&) = delete;
    WaitForBrowser& operator=(const WaitForBrowser&) = delete;
};

}  // namespace

bool waiting_for_browser() { return g_waits_for_browser.load() > 0; }

std::expected<AcceptedCallback, std::string> run_callback_server(CallbackListener listener,
                                                                 std::string expected_state, const Clock& clock,
                                                                 std::stop_token stop,
                                                                 const CallbackServerOptions& options) {
    // The listener is closed on every way out, so no later request reaches the app; so is every
    // connection still being read.
    const WaitForBrowser waiting;
    // The IPv4 listener, and the IPv6 one where there is one: both are served alike.
    std::vector<Socket> listeners;
    listeners.push_back(std::move(listener.socket));
    if (listener.socket6.valid()) listeners.push_back(std::move(listener.socket6));
    for (const Socket& l : listeners)
        if (!set_non_blocking(l.fd(), true)) return std::unexpected(system_error_text(errno));
    const std::size_t first_pending = listeners.size();
    const uid_t own_uid = ::geteuid();
    PeerOwnerLookup owners;
    const auto peer_uid = options.peer_uid ? options.peer_uid
                                           : std::function<std::optional<uid_t>(int)>(
                                                 [&owners](int fd) { return owners.owner(fd); });
    const std::int64_t deadline = clock.now_ms() + kCallbackWait.count();
    std::vector<PendingConnection> pending;
    std::vector<pollfd> fds;
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(std::string("Xero sign-in was stopped."));
        std::int64_t now = clock.now_ms();
        if (now >= deadline) return std::unexpected(std::string(kCallbackTimedOut));
        std::erase_if(pending, [now](const PendingConnection& p) { return overdue(p, now); });

        // While every slot is taken, new connections wait in the listener's backlog.
        const bool accepting = pending.size() < kCallbackConcurrentConnections;
        fds.clear();
        for (const Socket& l : listeners) fds.push_back(pollfd{l.fd(), static_cast<short>(accepting ? POLLIN : 0), 0});
        for (const auto& p : pending) fds.push_back(pollfd{p.socket.fd(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), kPollSliceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(system_error_text(errno));
        if (ready == 0) continue;
        now = clock.now_ms();

        // Connections that sent something, in the order they came.
        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (fds[first_pending + i].revents == 0) continue;
            const ReadState state = read_more(pending[i], now);
            if (state != ReadState::Waiting) finished.push_back(i);
            if (state == ReadState::Dropped) pending[i].socket.reset();
        }
        for (const std::size_t i : finished) {
            PendingConnection& p = pending[i];
            if (!p.socket.valid() || !is_valid_utf8(p.line)) continue;  // closed without an answer
            const auto pieces = split_white_space(p.line);
            const std::string_view target = pieces.size() >= 2 ? pieces[1] : std::string_view();
            const auto url = parse_callback_target(target);
            if (!url) continue;
            if (url->path == "/callback") {
                CallbackResult result = read_callback_query(*url, expected_state);
                if (!result && result.error().code == kForeignStateCode) {
                    // Not this sign-in's callback (another local page, an old tab): it learns that its link
                    // has expired, and the sign-in goes on waiting for its own browser.
                    answer_expired_link(p.socket.fd(), clock);
                    continue;
                }
                Socket connection = std::move(p.socket);
                listeners.clear();
                pending.clear();
                // The page is written later, in one go: the connection goes back to blocking writes.
                set_non_blocking(connection.fd(), false);
                const timeval send_timeout{5, 0};
                ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
                return AcceptedCallback{CallbackConnection(std::move(connection)), std::move(result)};
            }
            write_ignoring_failure(p.socket.fd(), kNotFound);
        }
        // Answered or dropped: every finished connection closes here.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it)
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*it));

        for (std::size_t l = 0; l < listeners.size(); ++l) {
            if (!(fds[l].revents & POLLIN)) continue;
            // A bounded batch a round, so a flood of connections cannot keep the loop from reading the
            // ones already taken in (the browser's among them).
            for (std::size_t taken = 0; pending.size() < kCallbackConcurrentConnections && taken < kAcceptBatch;
                 ++taken) {
                Socket connection(::accept4(listeners[l].fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (!connection.valid()) {
                    const int error = errno;
                    if (error == EINTR || error == ECONNABORTED) continue;
                    if (error == EAGAIN || error == EWOULDBLOCK) break;
                    return std::unexpected(system_error_text(error));
                }
                // Another account's client, or one that has already closed its end, is closed before a
                // byte of it is read, without taking one of the slots; the wait goes on.
                if (peer_uid(connection.fd()) != own_uid) continue;
                pending.push_back(PendingConnection{std::move(connection), now, now, {}});
            }
        }
    }
}

}  // namespace tt
