#include "app/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "crash/crash_reporter.h"
#include "update/install.h"
#include "update/update_keeper.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/paths.h"

extern char** environ;

namespace tt {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Set (to the supervisor's pid) for a version the supervisor starts by its program: that program then
// runs its app directly instead of supervising one of its own.
constexpr const char* kSupervisorVariable = "TICKTALLY_SUPERVISOR";
// The socket on which the app tells its supervisor "ready" and "quit", one word a line.
constexpr const char* kReadyVariable = "TICKTALLY_READY_FD";

// Written by the signal handler, which may run on any thread of the process (the desktop's libraries
// start threads of their own before main): atomics, so the loop sees what another thread wrote.
std::atomic<pid_t> g_child{0};
std::atomic<int> g_ending{0};
// The supervisor's wake-up pipe: the handler writes a byte, the loop polls the other end.
int g_wake[2] = {-1, -1};
// In the app: its end of the socket to its supervisor; -1 when it has none.
int g_tell_fd = -1;

void on_signal(int sig) {
    const int saved = errno;
    if (sig != SIGCHLD) {
        g_ending.store(sig);
        const pid_t child = g_child.load();
        if (child > 0) ::kill(child, sig);
    }
    if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
    errno = saved;
}

void set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

// The wait before the next start when `deaths` deaths are in the window.
std::chrono::milliseconds restart_delay(const RestartPolicy& policy, std::size_t deaths) {
    const auto doublings = std::clamp<std::size_t>(deaths, 1, 11) - 1;
    return std::min(policy.first_delay * (1 << doublings), policy.longest_delay);
}

bool restarts_after(int sig) {
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer's report ends the process with SIGABRT: that run stays ended, so the report is seen.
    if (sig == SIGABRT) return false;
#endif
    (void)sig;
    return true;
}

// Reaps every child that has ended (the processes orphaned below the supervisor come to it); answers
// the wait status of `child` when it is one of them.
std::optional<int> reap(pid_t child) {
    std::optional<int> ended;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return ended;
        if (pid == child) ended = status;
    }
}

// Sleeps until `deadline` (none: until woken), or until a signal or `fd` (when not -1) wakes the loop.
void wait_for_wake(int fd, std::optional<Steady::time_point> deadline) {
    int timeout = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // Without a wake-up pipe the loop looks again every 50 ms.
    if (g_wake[0] < 0 && (timeout < 0 || timeout > 50)) timeout = 50;
    pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    (void)::poll(fds, 2, timeout);
    char drained[64];
    while (g_wake[0] >= 0 && ::read(g_wake[0], drained, sizeof drained) > 0) {
    }
}

// Waits `delay`, or less when a signal asks the supervisor to end, reaping orphans meanwhile.
void sleep_unless_ending(std::chrono::milliseconds delay) {
    const auto until = Steady::now() + delay;
    while (!g_ending.load() && Steady::now() < until) {
        wait_for_wake(-1, until);
        (void)reap(0);
    }
}

// The app's log, opened in the app data folder once it exists; false before the first start made it.
bool open_app_log() {
    const auto dir = app_data_dir();
    if (!dir || !std::filesystem::is_directory(*dir)) return false;
    set_log_file_path(*dir / kLogFile, system_clock());
    return true;
}

// The crash record for the next start to report, unless the child's own handlers left one.
void leave_crash_record(int sig, std::string_view release) {
    const auto dir = app_data_dir();
    if (!dir || !std::filesystem::is_directory(*dir)) return;
    (void)write_crash_record(*dir, sig, system_clock().now_ms(), release);
}

std::string window_text(std::chrono::milliseconds window) {
    const auto ms = window.count();
    if (ms % 60'000 == 0) return ms == 60'000 ? "1 minute" : fmt::format("{} minutes", ms / 60'000);
    if (ms % 1000 == 0) return ms == 1000 ? "1 second" : fmt::format("{} seconds", ms / 1000);
    return fmt::format("{} ms", ms);
}

struct Death {
    Steady::time_point at;
    int status = 0;  // the wait status
};

// "ended by signal 11 (Segmentation fault)", "ended by signals 9 and 11", "ended with status 90", or
// both, "ended by signal 11 (Segmentation fault) and with status 90".
std::string deaths_text(const std::deque<Death>& deaths) {
    std::vector<int> signals, codes;
    for (const Death& d : deaths) {
        auto& into = WIFSIGNALED(d.status) ? signals : codes;
        const int value = WIFSIGNALED(d.status) ? WTERMSIG(d.status) : WEXITSTATUS(d.status);
        if (std::ranges::find(into, value) == into.end()) into.push_back(value);
    }
    auto list = [](const std::vector<int>& values) {
        std::string text;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) text += i + 1 == values.size() ? " and " : ", ";
            text += std::to_string(values[i]);
        }
        return text;
    };
    std::string text = "ended";
    if (signals.size() == 1) text += fmt::format(" by signal {} ({})", signals[0], strsignal(signals[0]));
    else if (!signals.empty()) text += " by signals " + list(signals);
    if (!signals.empty() && !codes.empty()) text += " and";
    if (codes.size() == 1) text += fmt::format(" with status {}", codes[0]);
    else if (!codes.empty()) text += " with statuses " + list(codes);
    return text;
}

double seconds_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// "ended by signal 11 (Segmentation fault)", "ended with status 127".
std::string ended_text(int status) {
    if (WIFSIGNALED(status)) return fmt::format("ended by signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
    return fmt::format("ended with status {}", WEXITSTATUS(status));
}

// The installed layout this program runs from, and its own version folder there.
struct Layout {
    fs::path root;
    std::string own;
};

// The program this process runs, as /proc/self/exe names it; empty when that cannot be read.
fs::path own_executable() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : executable;
}

std::optional<Layout> own_layout(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    const auto root = installed_root_of(executable);
    if (!root) return std::nullopt;
    std::error_code ec;
    const fs::path program = fs::canonical(executable, ec);
    if (ec) return std::nullopt;
    return Layout{*root, program.parent_path().filename().string()};
}

// The program to start this version afresh: its path (so the app's process keeps its name), or, when
// that file has been replaced since, the program this process runs all the same.
std::string program_to_start(const fs::path& executable) {
    const std::string path = executable.string();
    if (path.empty() || path.ends_with(" (deleted)")) return "/proc/self/exe";
    return path;
}

// The user's arguments, with the tray start added unless they have it.
std::vector<std::string> with_background(const std::vector<std::string>& arguments) {
    std::vector<std::string> result = arguments;
    if (std::ranges::find(result, kBackgroundArgument) == result.end()) result.emplace_back(kBackgroundArgument);
    return result;
}

// This process's environment, naming `supervisor` as the one that watches the program started with it.
std::vector<std::string> supervised_environment(pid_t supervisor) {
    const std::string prefix = std::string(kSupervisorVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(supervisor));
    return env;
}

// The strings as a null-ended array for exec; they must outlive it.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The one supervisor of the user's app holds a lock on this file of the app data folder while it runs;
// the file says "ready" while the app it runs has said so.
constexpr const char* kSupervisorLockFile = "supervisor.lock";
constexpr std::string_view kReadyMark = "ready\n";
constexpr std::chrono::seconds kTakenForReadyAfter{10};

void mark_lock(int lock_fd, bool ready) {
    if (lock_fd < 0) return;
    if (ready) (void)!::pwrite(lock_fd, kReadyMark.data(), kReadyMark.size(), 0);
    (void)!::ftruncate(lock_fd, ready ? static_cast<off_t>(kReadyMark.size()) : 0);
}

// Takes the supervisor's lock; when another supervisor holds it, hands this launch over to that one:
// a start into the tray has nothing to do (the app is there), any other waits until the running app is
// ready and then runs as a second launch of it, which shows its window and ends.
struct Held {
    int lock_fd = -1;                 // -1 when there is no data folder to hold the lock in
    std::optional<int> handed_over;   // the status this launch ends with, when it handed over
};
Held hold_or_hand_over(const SupervisedApp& app) {
    const auto dir = app_data_dir();
    if (!dir || !ensure_private_dir(*dir)) return {};
    const fs::path path = *dir / kSupervisorLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0) return {fd, std::nullopt};
    const bool background = std::ranges::find(app.arguments, kBackgroundArgument) != app.arguments.end();
    // Long enough for the running one to start a version, find it not ready and go back from it.
    const auto give_up = Steady::now() + app.times.ready_timeout * (kTrialStarts + 2);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {fd, std::nullopt};  // the other has ended: this one runs it
        if (background) break;
        char mark[8] = {};
        if (::pread(fd, mark, sizeof mark, 0) == static_cast<ssize_t>(kReadyMark.size()) &&
            std::string_view(mark, kReadyMark.size()) == kReadyMark)
            break;
        if (Steady::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    if (background) return {-1, 0};
    return {-1, app.hand_over ? app.hand_over(app.arguments) : app.run(app.arguments)};
}

// What the app says on its socket, one word a line. Only a whole line counts: a line longer than any
// word is dropped whole, however its pieces come, so its end is never taken for a word of its own.
class ToldLines {
public:
    explicit ToldLines(int fd) : fd_(fd) {}
    // The socket to wait on; -1 once the app has closed its end (or it cannot be read): nothing more can
    // come, and a socket at its end would wake every wait at once.
    int fd() const { return fd_; }
    // Reads all that has come and hands each whole line to `on_line`, without its "\n".
    template <typename OnLine>
    void read(OnLine&& on_line) {
        char buffer[256];
        while (fd_ >= 0) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                fd_ = -1;  // its end is closed; the owner closes this one
                return;
            }
            for (std::string_view rest(buffer, static_cast<std::size_t>(n)); !rest.empty();) {
                const std::size_t end = rest.find('\n');
                const std::string_view piece = rest.substr(0, end);
                if (!too_long_ && line_.size() + piece.size() > kLongestLine) {
                    too_long_ = true;
                    line_.clear();
                }
                if (!too_long_) line_.append(piece);
                if (end == std::string_view::npos) break;
                if (!too_long_) on_line(std::string_view(line_));
                line_.clear();
                too_long_ = false;
                rest.remove_prefix(end + 1);
            }
        }
    }

private:
    static constexpr std::size_t kLongestLine = 64;
    int fd_;
    std::string line_;       // the line so far, while it is short enough to be a word
    bool too_long_ = false;  // the line so far is longer than any word: dropped up to its end
};

// How one start of the app ended, as the supervisor saw it.
struct RunEnd {
    int status = 0;     // the wait status
    bool ready = false;  // it said "ready"
    bool quit = false;   // it said "quit" after it was ready: the user ended it
    bool not_ready_in_time = false;  // stopped by the supervisor for want of readiness
    bool passed = false;  // its trial passed while it ran
    Steady::time_point ready_at;

    int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
    // The status the supervisor ends with after it: the child's own, or 128 + the signal.
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + signal(); }
    // It asked for the restart into an update.
    bool asked_for_update() const { return signal() == 0 && code() == kRestartIntoUpdateStatus; }
};

// A start the supervisor made: the child, and the supervisor's end of the socket it speaks on.
struct Child {
    pid_t pid = -1;
    int told = -1;
};

// The supervisor of the user's app, once it holds the lock: its state from one start to the next (the
// version that runs, its trial, the deaths, the way back) and the steps of its loop. A start is made,
// watched until it ends, and then either the supervisor ends, or the next start is chosen: the update
// the app asked for, the same version again after a failed start on trial or a death, or the version
// to go back to.
class Supervision {
public:
    Supervision(const SupervisedApp& app, int lock_fd);
    int run();

private:
    // A stop (SIGTERM, SIGINT, SIGHUP) has come: nothing new starts.
    static bool stopping() { return g_ending.load() != 0; }

    void log(const std::string& line);
    void log_pending_notes();
    std::expected<Child, int> start(int number);
    int run_here(const std::vector<std::string>& arguments, const std::string& program,
                 std::vector<char*>& argv_pointers);
    RunEnd watch(const Child& child);
    void pass_trial();
    std::optional<int> after(const RunEnd& end);
    std::optional<std::string> update_target(const RunEnd& end) const;
    void start_update(const std::string& target);
    std::optional<int> after_failed_trial_start(const RunEnd& end, const std::string& how);
    std::optional<int> after_death(const RunEnd& end, const std::string& how);
    bool count_death(int status);
    void after_go_back();
    bool wait_to_restart(std::chrono::milliseconds delay);
    bool on_trial() const { return keeper_ && keeper_->trial().has_value(); }
    std::string running() const { return keeper_ ? keeper_->running() : std::string(); }
    bool own_app() const { return !layout_ || running() == layout_->own; }
    std::string running_release() const { return own_app() ? app_.release : "ticktally@" + running(); }

    const SupervisedApp& app_;
    const RestartPolicy& policy_;
    const SupervisorTimes& times_;
    const int lock_fd_;
    const pid_t pid_ = ::getpid();
    const fs::path executable_ = own_executable();
    const std::optional<Layout> layout_ = own_layout(executable_);
    // The update state of the layout, changed only through the keeper; none outside the installed layout.
    std::unique_ptr<UpdateFiles> files_;
    std::optional<UpdateKeeper> keeper_;
    // Every start runs a program afresh, this version's too, never the app in the forked copy of this
    // process: the desktop's libraries have started threads here, and a lock one of them held at the
    // fork (an allocator's, a library's own) would stay taken in the copy for good, hanging the app.
    const std::string self_ = program_to_start(executable_);
    std::vector<std::string> pending_notes_;

    // The deaths within the restart window.
    std::deque<Death> deaths_;
    // The next start follows a crash (or a failed start): it starts into the tray.
    bool after_crash_ = false;
};

Supervision::Supervision(const SupervisedApp& app, int lock_fd)
    : app_(app),
      policy_(app.policy),
      times_(app.times),
      lock_fd_(lock_fd) {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    set_handlers(on_signal);
    // The app's orphans (its web processes, once it is gone) come to the supervisor, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const std::string* note : {&policy_.note, &times_.note})
        if (!note->empty()) pending_notes_.push_back(*note);
    log_pending_notes();
    // The version this supervisor runs: its own, or the one on trial when it is the version before it
    // (the launcher starts that one while the trial is pending).
    if (layout_) {
        files_ = installed_update_files(layout_->root, app.switch_current);
        keeper_.emplace(*files_, layout_->own, [this](const std::string& line) { log(line); });
        keeper_->resume();
    }
}

// The notes wait until the app's data folder exists (the first start makes it).
void Supervision::log_pending_notes() {
    if (!pending_notes_.empty() && open_app_log()) {
        for (const auto& note : pending_notes_) append_log_line(note);
        pending_notes_.clear();
    }
}

void Supervision::log(const std::string& line) {
    log_pending_notes();
    if (open_app_log()) append_log_line(line);
}

int Supervision::run() {
    for (int number = 1;; ++number) {
        const auto child = start(number);
        if (!child) return child.error();
        const RunEnd end = watch(*child);
        g_child.store(0);
        mark_lock(lock_fd_, false);
        if (child->told >= 0) ::close(child->told);
        log_pending_notes();
        if (const auto status = after(end)) return *status;
    }
}

// Makes the next start of the running version; the status to end with when none is made (a stop came,
// or no child could be made and the app ran in this process).
std::expected<Child, int> Supervision::start(int number) {
    const std::vector<std::string> arguments = after_crash_ ? with_background(app_.arguments) : app_.arguments;
    // The program runs its app, told by the environment that this supervisor watches it.
    const std::string program = own_app() ? self_ : version_program(layout_->root, running()).string();
    // Made before the fork: the child may do no more than what is safe between a fork and an exec.
    const std::string cannot_start = fmt::format("ticktally: cannot start {}: ", program);
    std::vector<std::string> exec_argv{program};
    exec_argv.insert(exec_argv.end(), arguments.begin(), arguments.end());
    // The child's end of the socket on which it says that it is ready; the supervisor reads the other.
    int told[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, told) != 0) told[0] = told[1] = -1;
    else ::fcntl(told[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> exec_env = supervised_environment(pid_);
    if (told[1] >= 0) exec_env.push_back(fmt::format("{}={}", kReadyVariable, told[1]));
    std::vector<char*> argv_pointers = c_strings(exec_argv);
    std::vector<char*> env_pointers = c_strings(exec_env);
    auto close_told = [&told] {
        for (int& fd : told)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    };

    // Blocked on this thread from the last look at a stop to the fork, so the child starts with them
    // blocked until it has its own handling. A stop that another thread takes meanwhile is seen by
    // the watch, which passes it on once the child exists.
    const sigset_t stops = stop_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    if (stopping()) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        close_told();
        return std::unexpected(0);
    }
    if (app_.before_start) app_.before_start(number);
    const pid_t child = ::fork();
    if (child == 0) {
        set_handlers(SIG_DFL);
        for (int& fd : g_wake)
            if (fd >= 0) ::close(std::exchange(fd, -1));
        if (told[0] >= 0) ::close(told[0]);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != pid_) std::_Exit(0);
        if (told[1] >= 0) ::fcntl(told[1], F_SETFD, 0);
        ::execve(program.c_str(), argv_pointers.data(), env_pointers.data());
        const char* why = ::strerrordesc_np(errno);
        (void)!::write(STDERR_FILENO, cannot_start.data(), cannot_start.size());
        if (why) (void)!::write(STDERR_FILENO, why, std::strlen(why));
        (void)!::write(STDERR_FILENO, "\n", 1);
        std::_Exit(127);
    }
    if (child < 0) {
        close_told();
        set_handlers(SIG_DFL);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return std::unexpected(run_here(arguments, program, argv_pointers));
    }
    g_child.store(child);
    ::close(std::exchange(told[1], -1));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return Child{child, told[0]};
}

// Where no child can be made: the app runs in this process (or the version to run replaces it).
int Supervision::run_here(const std::vector<std::string>& arguments, const std::string& program,
                          std::vector<char*>& argv_pointers) {
    if (!own_app()) {
        ::execv(program.c_str(), argv_pointers.data());
        return 127;
    }
    const int status = app_.run(arguments);
    if (status != kRestartIntoUpdateStatus || !layout_) return status;
    const std::string failure = exec_current_program(layout_->root, app_.arguments);
    log(fmt::format("update: {}", failure));
    return 1;
}

// Waits for the child to end, reading what it says and reaping every other child that ends meanwhile.
// A stop is passed on to it (again, should the handler have come before its pid was known), and a child
// that has not ended the stop timeout later is killed. On trial, a child that is not ready within the
// readiness time is stopped the same way, and one that is ready and has run for the trial time passes.
// A "ready" that comes after the readiness time, or while the child is being stopped, counts for nothing.
RunEnd Supervision::watch(const Child& child) {
    RunEnd end;
    const bool on_trial = this->on_trial();
    const auto started = Steady::now();
    ToldLines told(child.told);
    bool stopping_child = false;
    bool taken_for_ready = false;
    std::optional<Steady::time_point> kill_at;
    auto ready = [&] {
        if (!std::exchange(taken_for_ready, true)) mark_lock(lock_fd_, true);
    };
    auto stop = [&](int sig) {
        ::kill(child.pid, sig);
        if (!stopping_child) kill_at = Steady::now() + times_.stop_timeout;
        stopping_child = true;
    };
    for (;;) {
        const std::optional<int> ended = reap(child.pid);
        // What it said before it ended is read too.
        told.read([&](std::string_view word) {
            const bool too_late = stopping_child || (on_trial && Steady::now() >= started + times_.ready_timeout);
            if (word == "ready" && !end.ready && !too_late) {
                end.ready = true;
                end.ready_at = Steady::now();
                ready();
            } else if (word == "quit" && end.ready) {
                end.quit = true;
            }
        });
        if (ended) {
            end.status = *ended;
            return end;
        }
        const auto now = Steady::now();
        if (const int sig = g_ending.load(); sig != 0 && !stopping_child) stop(sig);
        if (on_trial && !end.ready && !stopping_child && now >= started + times_.ready_timeout) {
            end.not_ready_in_time = true;
            stop(SIGTERM);
        }
        // A version that is not on trial has started before; one that never says so (it predates
        // saying it) is taken for ready once it has run a while, so a second launch is not kept waiting.
        if (!on_trial && !end.ready && !taken_for_ready && now >= started + kTakenForReadyAfter) ready();
        if (on_trial && end.ready && !end.passed && !stopping_child && now >= end.ready_at + times_.trial_run) {
            end.passed = true;
            pass_trial();
        }
        if (kill_at && now >= *kill_at) {
            ::kill(child.pid, SIGKILL);
            kill_at.reset();
        }
        std::optional<Steady::time_point> deadline = kill_at;
        auto sooner = [&deadline](Steady::time_point at) {
            if (!deadline || at < *deadline) deadline = at;
        };
        if (on_trial && !end.ready && !stopping_child) sooner(started + times_.ready_timeout);
        if (!on_trial && !end.ready && !taken_for_ready) sooner(started + kTakenForReadyAfter);
        if (on_trial && end.ready && !end.passed && !stopping_child) sooner(end.ready_at + times_.trial_run);
        wait_for_wake(told.fd(), deadline);
    }
}

// The new version is ready and has run long enough: it stays, and the version it came from is kept as
// its way back until a newer update passes its own trial.
void Supervision::pass_trial() {
    const UpdateTrial passed = keeper_->pass();
    log(fmt::format("update: version {} is ready and ran {:.0f} s; it stays, and version {} is kept to go back to",
                    passed.version, seconds_of(times_.trial_run), passed.previous));
}

// What follows the end of a start: the status to end with, or none when the next start is to be made.
std::optional<int> Supervision::after(const RunEnd& end) {
    if (stopping()) return end.code() == kRestartIntoUpdateStatus ? 0 : end.code();
    if (const auto target = update_target(end)) {
        start_update(*target);
        return std::nullopt;
    }
    // "ended by signal 11 (Segmentation fault)", "ended with status 90 with no update installed".
    const std::string how = ended_text(end.status) + (end.asked_for_update() ? " with no update installed" : "");
    return on_trial() ? after_failed_trial_start(end, how) : after_death(end, how);
}

// The restart into an update: only when one is installed (`current` names another version, not one
// gone back from), and from a version on trial only once it was ready. Read once: what starts is what
// was found here.
std::optional<std::string> Supervision::update_target(const RunEnd& end) const {
    if (!end.asked_for_update() || !keeper_) return std::nullopt;
    return keeper_->update_target(end.ready);
}

// The version `current` names starts next, on trial against the version to go back to: the one that
// ran until now, or when that one is on trial itself, the version its own trial goes back to. What the
// trial file says, as the version on trial wrote it, does not change that: its updater is what is not
// yet trusted. When `current` names that version itself, it starts with no trial.
void Supervision::start_update(const std::string& target) {
    if (app_.on_update_exit) app_.on_update_exit();
    (void)reap(0);
    after_crash_ = false;
    deaths_.clear();
    keeper_->start_update(target);
}

// A start of the version on trial failed, unless the user quit it: after kTrialStarts of them (or as
// many deaths as the restart limit allows), the version before runs; otherwise it starts again.
std::optional<int> Supervision::after_failed_trial_start(const RunEnd& end, const std::string& how) {
    const int sig = end.signal();
    // The user quit it after it was ready: not a failed start, and the trial goes on next time.
    if (sig == 0 && end.code() == 0 && end.quit) return 0;
    const int failures = keeper_->count_failed_start();
    const std::string failure =
        end.not_ready_in_time
            ? fmt::format("was not ready within {:.0f} s", seconds_of(times_.ready_timeout))
            : end.ready ? fmt::format("{} {:.1f} s after it was ready", how, seconds_of(Steady::now() - end.ready_at))
                        : how + " before it was ready";
    bool given_up = false;
    // A start the supervisor stopped for want of readiness left no crash of its own.
    if (sig != 0 && !end.not_ready_in_time) {
        leave_crash_record(sig, running_release());
        given_up = count_death(end.status);
    }
    const std::string version = running();
    if (failures >= kTrialStarts || given_up) {
        const std::string why = fmt::format("update: version {} failed to start {} (the last time it {}); ", version,
                                            times_text(static_cast<std::size_t>(failures)), failure);
        if (!keeper_->go_back_from_trial(why)) return end.code();
        after_go_back();
        return std::nullopt;
    }
    const auto delay = restart_delay(policy_, static_cast<std::size_t>(failures));
    log(fmt::format("update: version {} {}; starting it again in {:.2f} s", version, failure, seconds_of(delay)));
    if (!wait_to_restart(delay)) return 0;
    return std::nullopt;
}

// An end of a version not on trial: its own end, unless it died (or asked for an update that is not
// there); a death starts it again until the restart limit, when a version that came by update goes
// back to the one it came from, and any other is given up.
std::optional<int> Supervision::after_death(const RunEnd& end, const std::string& how) {
    const int sig = end.signal();
    if (sig == 0 && !end.asked_for_update()) return end.code();
    if (sig != 0 && !restarts_after(sig)) return end.code();
    // Every death counts, however long its run was: a crash a few seconds after each start is as much
    // a broken app as one at start.
    const bool limit = count_death(end.status);
    if (sig != 0) leave_crash_record(sig, running_release());
    if (limit) {
        const std::string why = fmt::format("{} {} in {}", deaths_text(deaths_), times_text(deaths_.size()),
                                            window_text(policy_.window));
        if (keeper_ && keeper_->go_back_from_passed(fmt::format("app: version {} {}; ", running(), why))) {
            after_go_back();
            return std::nullopt;
        }
        log(fmt::format("app: {}; not starting it again", why));
        return end.code();
    }
    const auto delay = restart_delay(policy_, deaths_.size());
    log(fmt::format("app: {}; starting it again in {:.2f} s", how, seconds_of(delay)));
    if (!wait_to_restart(delay)) return 0;
    return std::nullopt;
}

// Counts a death in the window; whether the restart limit is reached.
bool Supervision::count_death(int status) {
    const auto now = Steady::now();
    deaths_.push_back(Death{now, status});
    while (!deaths_.empty() && now - deaths_.front().at >= policy_.window) deaths_.pop_front();
    return deaths_.size() >= static_cast<std::size_t>(std::max(policy_.deaths, 1));
}

// The wait before a start after a crash; false when a stop came meanwhile.
bool Supervision::wait_to_restart(std::chrono::milliseconds delay) {
    sleep_unless_ending(delay);
    if (stopping()) return false;
    after_crash_ = true;
    return true;
}

// The version gone back to starts next, into the tray, with no deaths counted against it.
void Supervision::after_go_back() {
    deaths_.clear();
    after_crash_ = true;
    (void)reap(0);
}
}  // namespace

RestartPolicy restart_policy_from(const char* limit) {
    RestartPolicy policy;
    if (limit == nullptr || *limit == '\0') return policy;
    const std::string_view text(limit);
    // Digits only: no sign, no spaces, no fraction, exactly one slash.
    auto whole = [](std::string_view part) -> long {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return 0;
        long value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() ? value : 0;
    };
    const auto slash = text.find('/');
    const long deaths = slash == std::string_view::npos ? 0 : whole(text.substr(0, slash));
    const long seconds = slash == std::string_view::npos ? 0 : whole(text.substr(slash + 1));
    constexpr long kMostDeaths = 1'000'000;
    constexpr long kLongestWindow = 86'400L * 365;
    if (deaths >= 1 && seconds >= 1 && deaths <= kMostDeaths && seconds <= kLongestWindow) {
        policy.deaths = static_cast<int>(deaths);
        policy.window = std::chrono::seconds(seconds);
        return policy;
    }
    // The value goes into the log: printable, and not without end.
    std::string shown;
    for (const char c : text.substr(0, 40)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > 40) shown += "...";
    policy.note = fmt::format(
        "app: TICKTALLY_RESTART_LIMIT \"{}\" is not DEATHS/SECONDS in whole numbers from 1 (at most {} and {}); "
        "using {}/{}",
        shown, kMostDeaths, kLongestWindow, policy.deaths,
        std::chrono::duration_cast<std::chrono::seconds>(policy.window).count());
    return policy;
}

SupervisorTimes supervisor_times_from(const char* ready_timeout, const char* trial_run, const char* stop_timeout) {
    SupervisorTimes times;
    std::vector<std::string> refused;
    auto take = [&refused](const char* name, const char* text, std::chrono::milliseconds& into) {
        if (text == nullptr || *text == '\0') return;
        const std::string_view value(text);
        long long ms = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        constexpr long long kLongest = 86'400'000LL;
        if (value.find_first_not_of("0123456789") == std::string_view::npos && ec == std::errc() &&
            end == value.data() + value.size() && ms >= 1 && ms <= kLongest) {
            into = std::chrono::milliseconds(ms);
            return;
        }
        std::string shown;
        for (const char c : value.substr(0, 40)) shown += c >= 0x20 && c < 0x7f ? c : '?';
        refused.push_back(fmt::format("{} \"{}\" is not whole milliseconds from 1 to {}; using {}", name, shown,
                                      kLongest, into.count()));
    };
    take("TICKTALLY_READY_TIMEOUT_MS", ready_timeout, times.ready_timeout);
    take("TICKTALLY_TRIAL_RUN_MS", trial_run, times.trial_run);
    take("TICKTALLY_STOP_TIMEOUT_MS", stop_timeout, times.stop_timeout);
    for (const auto& r : refused) times.note += (times.note.empty() ? "app: " : "; ") + r;
    return times;
}

int print_launch_program() {
    const fs::path executable = own_executable();
    const auto root = executable.empty() ? std::nullopt : installed_root_of(executable);
    if (!root) return 1;
    std::fputs((launch_program(*root).string() + "\n").c_str(), stdout);
    return 0;
}

void tell_supervisor(std::string_view word) {
    if (g_tell_fd < 0) return;
    const std::string line = std::string(word) + "\n";
    // A supervisor that is gone is no reason to end the app.
    (void)::send(g_tell_fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int supervise(const SupervisedApp& app) {
    // Started by the supervisor of another version: that one watches this app.
    if (const char* parent = std::getenv(kSupervisorVariable)) {
        const bool under_it = std::string_view(parent) == std::to_string(::getppid());
        ::unsetenv(kSupervisorVariable);
        if (under_it) {
            if (const char* told = std::getenv(kReadyVariable)) {
                int fd = -1;
                const std::string_view text(told);
                if (std::from_chars(text.data(), text.data() + text.size(), fd).ec == std::errc() && fd > STDERR_FILENO &&
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0)
                    g_tell_fd = fd;
            }
            ::unsetenv(kReadyVariable);
            return app.run(app.arguments);
        }
    }
    ::unsetenv(kReadyVariable);
    const Held held = hold_or_hand_over(app);
    if (held.handed_over) return *held.handed_over;
    return Supervision(app, held.lock_fd).run();
}

}  // namespace tt
