#include "app/supervisor.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "crash/crash_reporter.h"
#include "update/install.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/paths.h"

namespace tt {
namespace {

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_ending = 0;

void forward_signal(int sig) {
    g_ending = sig;
    const pid_t child = g_child;
    if (child > 0) ::kill(child, sig);
}

void set_forwarded_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kForwardedSignals) ::sigaction(sig, &action, nullptr);
}

sigset_t forwarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kForwardedSignals) sigaddset(&set, sig);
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

// Waits `delay`, or less when a signal asks the supervisor to end.
void sleep_unless_ending(std::chrono::milliseconds delay) {
    timespec left{static_cast<time_t>(delay.count() / 1000), static_cast<long>(delay.count() % 1000) * 1'000'000};
    while (!g_ending && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Reaps every child that has ended: the processes orphaned below the supervisor come to it.
void reap_ended_children() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits for `child` to end and answers its wait status, reaping every other child that ends meanwhile.
int wait_for(pid_t child) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == child) return status;
        if (pid < 0 && errno != EINTR) return W_EXITCODE(1, 0);  // no children: nothing left to wait for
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

std::string times_text(std::size_t count) {
    static constexpr const char* kWords[] = {"no times", "once",        "twice",      "three times",
                                             "four times", "five times", "six times",  "seven times",
                                             "eight times", "nine times", "ten times"};
    return count < std::size(kWords) ? kWords[count] : fmt::format("{} times", count);
}

std::string window_text(std::chrono::milliseconds window) {
    const auto ms = window.count();
    if (ms % 60'000 == 0) return ms == 60'000 ? "1 minute" : fmt::format("{} minutes", ms / 60'000);
    if (ms % 1000 == 0) return ms == 1000 ? "1 second" : fmt::format("{} seconds", ms / 1000);
    return fmt::format("{} ms", ms);
}

struct Death {
    std::chrono::steady_clock::time_point at;
    int sig = 0;
};

// "signal 11 (Segmentation fault)", or "signals 9 and 11" when the deaths had different signals.
std::string signals_text(const std::deque<Death>& deaths) {
    std::vector<int> distinct;
    for (const Death& d : deaths)
        if (std::ranges::find(distinct, d.sig) == distinct.end()) distinct.push_back(d.sig);
    if (distinct.size() == 1) return fmt::format("signal {} ({})", distinct[0], strsignal(distinct[0]));
    std::string text = "signals ";
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (i > 0) text += i + 1 == distinct.size() ? " and " : ", ";
        text += std::to_string(distinct[i]);
    }
    return text;
}

}  // namespace

RestartPolicy restart_policy_from(const char* limit) {
    RestartPolicy policy;
    if (limit == nullptr) return policy;
    const std::string_view text(limit);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return policy;
    auto whole = [](std::string_view part) -> long {
        long value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() && !part.empty() ? value : 0;
    };
    const long deaths = whole(text.substr(0, slash));
    const long seconds = whole(text.substr(slash + 1));
    if (deaths < 1 || seconds < 1 || deaths > 1'000'000 || seconds > 86'400 * 365) return policy;
    policy.deaths = static_cast<int>(deaths);
    policy.window = std::chrono::seconds(seconds);
    return policy;
}

std::string exec_installed_update(const std::vector<std::string>& arguments) {
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fmt::format("cannot find this program: {}", ec.message());
    const auto root = installed_root_of(executable);
    if (!root) return "this program does not run from the installed layout";
    return exec_current_program(*root, arguments);
}

int supervise(const std::function<int(bool restarted)>& run_app, std::string_view release,
              const std::function<std::string(bool restarted)>& exec_update, const RestartPolicy& policy) {
    const pid_t supervisor = ::getpid();
    const sigset_t forwarded = forwarded_set();
    set_forwarded_handlers(forward_signal);
    // The app's orphans (its web processes, once it is gone) come to the supervisor, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // What an update restart left behind: children of the program this process was before.
    reap_ended_children();
    std::deque<Death> deaths;
    for (bool restarted = false;; restarted = true) {
        // Blocked across the fork, so a signal that comes meanwhile reaches the child too.
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
        const pid_t child = ::fork();
        if (child == 0) {
            set_forwarded_handlers(SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != supervisor) std::_Exit(0);
            std::exit(run_app(restarted));
        }
        if (child < 0) {
            set_forwarded_handlers(SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            const int status = run_app(restarted);
            if (status != kRestartIntoUpdateStatus) return status;
            const std::string failure = exec_update(restarted);
            if (open_app_log()) append_log_line(fmt::format("update: {}", failure));
            return 1;
        }
        g_child = child;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (g_ending) ::kill(child, g_ending);

        const int status = wait_for(child);
        g_child = 0;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != kRestartIntoUpdateStatus || g_ending) return WEXITSTATUS(status);
            // The new program takes this process's place: the same supervisor, a new version.
            reap_ended_children();
            const std::string failure = exec_update(restarted);
            // The update could not be run: the version this process holds is started again.
            if (open_app_log()) append_log_line(fmt::format("update: {}; starting this version again", failure));
            continue;
        }
        const int sig = WTERMSIG(status);
        if (g_ending || !restarts_after(sig)) return 128 + sig;

        // Every death counts, however long its run was: a crash a few seconds after each start is as
        // much a broken app as one at start.
        const auto now = std::chrono::steady_clock::now();
        deaths.push_back(Death{now, sig});
        while (!deaths.empty() && now - deaths.front().at >= policy.window) deaths.pop_front();
        leave_crash_record(sig, release);
        if (deaths.size() >= static_cast<std::size_t>(std::max(policy.deaths, 1))) {
            if (open_app_log())
                append_log_line(fmt::format("app: ended by {} {} in {}; not starting it again", signals_text(deaths),
                                            times_text(deaths.size()), window_text(policy.window)));
            return 128 + sig;
        }
        const auto delay = restart_delay(policy, deaths.size());
        if (open_app_log())
            append_log_line(fmt::format("app: ended by signal {} ({}); starting it again in {:.2f} s", sig,
                                        strsignal(sig), static_cast<double>(delay.count()) / 1000.0));
        sleep_unless_ending(delay);
        reap_ended_children();
        if (g_ending) return 0;
    }
}

}  // namespace tt
