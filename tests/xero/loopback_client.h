#pragma once
// A plain TCP client on a loopback address (127.0.0.1, or ::1) for tests of the sign-in listener: it
// plays the browser, or a client that misbehaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tt::test {

enum class Loopback { V4, V6 };

// Whether this machine has the IPv6 loopback address.
inline bool has_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

class LoopbackClient {
public:
    // Connects at once; connected() says whether the port accepted.
    explicit LoopbackClient(std::uint16_t port, Loopback on = Loopback::V4) {
        if (on == Loopback::V6) {
            fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            return;
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything the server sends until it closes the connection; none when it has not closed within
    // `patience_ms` of silence (the server is still holding the connection).
    std::optional<std::string> read_until_closed(int patience_ms) {
        std::string out;
        char buffer[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, patience_ms);
            if (r <= 0) return std::nullopt;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A socket of the test's own that holds [::1]:`port` (IPv6 alone), as another program of the machine
// would; it listens, so it would take any connection to that address.
class Ipv6PortHolder {
public:
    // `share`: asks for address reuse and port sharing, as a program that wants in beside another would.
    explicit Ipv6PortHolder(std::uint16_t port, bool share = false) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (share) {
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
    }
    ~Ipv6PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Ipv6PortHolder(const Ipv6PortHolder&) = delete;
    Ipv6PortHolder& operator=(const Ipv6PortHolder&) = delete;

    bool held() const { return held_; }
    // What connections reached it so far: each one's first bytes (the request line, code and state).
    std::vector<std::string> taken() {
        std::vector<std::string> seen;
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return seen;
            char buffer[4096];
            pollfd p{client, POLLIN, 0};
            const ssize_t n = ::poll(&p, 1, 2000) > 0 ? ::recv(client, buffer, sizeof buffer, 0) : 0;
            seen.emplace_back(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            ::close(client);
        }
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A port that was free on both loopback addresses a moment ago.
inline std::uint16_t free_loopback_port() {
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const std::uint16_t port = ntohs(address.sin_port);
        const bool free6 = !has_ipv6_loopback() || Ipv6PortHolder(port).held();
        ::close(fd);
        if (free6) return port;
    }
}

// The account that plays another user of the machine.
inline constexpr uid_t kOtherUid = 65534;

// Runs a program with `argv` and answers its exit status and what it wrote on standard output; none
// when it could not be started or did not end within `patience`.
struct ProgramRun {
    int status = -1;
    std::string output;
};
inline std::optional<ProgramRun> run_program(std::vector<std::string> argv,
                                             std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    ProgramRun run;
    const auto end = std::chrono::steady_clock::now() + patience;
    bool in_time = true;
    for (char buffer[4096];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            in_time = false;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!in_time) return std::nullopt;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// `argv` run as the other account: root switches to it with setpriv; a normal user goes through sudo,
// without a password (`-n`), where sudo lets this user run programs as that account.
inline std::vector<std::string> as_other_user(std::vector<std::string> argv) {
    const std::string other = std::to_string(kOtherUid);
    std::vector<std::string> wrapped =
        ::geteuid() == 0
            ? std::vector<std::string>{"setpriv", "--reuid=" + other, "--regid=" + other, "--clear-groups"}
            : std::vector<std::string>{"sudo", "-n", "-u", "#" + other, "-g", "#" + other, "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// Whether this machine lets the test run a process as another account: as root, or as a user whom
// sudo lets run programs as that account without a password.
inline bool can_run_as_other_user() {
    static const bool can = [] {
        const auto run = run_program(as_other_user({"bash", "-c", "exit 0"}));
        return run && run->status == 0;
    }();
    return can;
}

// Sends `request` to 127.0.0.1:`port` (or [::1]:`port`) from a process of another account and answers
// what the server sent before it closed the connection; none when the connection could not be made.
inline std::optional<std::string> request_as_other_user(std::uint16_t port, const std::string& request,
                                                        Loopback on = Loopback::V4) {
    const auto run = run_program(as_other_user(
        // The listener may close on a foreign client before reading it, so the write can meet a reset:
        // that must not end the client, which then reports the empty answer it got.
        {"bash", "-c",
         "trap '' PIPE; exec 3<>\"/dev/tcp/$3/$1\" || exit 3; printf '%s' \"$2\" >&3 2>/dev/null; "
         "cat <&3 2>/dev/null; exit 0",
         "client", std::to_string(port), request, on == Loopback::V6 ? "::1" : "127.0.0.1"}));
    if (!run || run->status != 0) return std::nullopt;
    return run->output;
}

// Sends `request` to 127.0.0.1:`port` from a process of another account and closes its end at once,
// `times` times over; false when that process could not be run.
inline bool send_and_close_as_other_user(std::uint16_t port, const std::string& request, int times) {
    const auto run = run_program(as_other_user(
        // As above, a write that meets the listener's reset must not end the client.
        {"bash", "-c",
         "trap '' PIPE; for ((i = 0; i < $3; i++)); do exec 3<>\"/dev/tcp/127.0.0.1/$1\" || exit 3; "
         "printf '%s' \"$2\" >&3 2>/dev/null; exec 3>&-; done",
         "client", std::to_string(port), request, std::to_string(times)}));
    return run && run->status == 0;
}

// Processes of another account that open and close connections to 127.0.0.1:`port` as fast as they
// can, from `clients` loops at once, until the flood goes out of scope.
class OtherUserFlood {
public:
    OtherUserFlood(std::uint16_t port, int clients) {
        // The loops belong to the other account, which this process may not signal: their shell ends
        // them when it is told to stop (sudo passes the signal on), and each stops by itself after a
        // minute should that never come.
        std::vector<std::string> argv = as_other_user(
            {"bash", "-c",
             "trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM; "
             "for ((c = 0; c < $2; c++)); do (while ((SECONDS < 60)); do true 3<>\"/dev/tcp/127.0.0.1/$1\"; done) "
             "2>/dev/null & done; wait",
             "flood", std::to_string(port), std::to_string(clients)});
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~OtherUserFlood() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    OtherUserFlood(const OtherUserFlood&) = delete;
    OtherUserFlood& operator=(const OtherUserFlood&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace tt::test
