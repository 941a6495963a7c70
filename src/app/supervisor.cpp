#include "app/supervisor.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "crash/crash_reporter.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/clock.h"

namespace tt {
namespace {

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The first restart comes quickly; a child that keeps dying soon after its start is started less
// often, up to one start every 5 s. One that ran 3 s (past its start-up) starts the count afresh.
constexpr std::chrono::milliseconds kFirstRestartDelay{250};
constexpr std::chrono::milliseconds kLongestRestartDelay{5000};
constexpr std::chrono::seconds kSettledAfter{3};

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

std::chrono::milliseconds restart_delay(int quick_deaths) {
    const int doublings = std::clamp(quick_deaths - 1, 0, 10);
    return std::min(kFirstRestartDelay * (1 << doublings), kLongestRestartDelay);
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

// The crash record for the next start to report, unless the child's own handlers left one, and a
// line in the app's log.
void record_death(int sig, std::chrono::milliseconds delay, std::string_view release) {
    const auto dir = app_data_dir();
    if (!dir || !std::filesystem::is_directory(*dir)) return;
    (void)write_crash_record(*dir, sig, system_clock().now_ms(), release);
    set_log_file_path(*dir / kLogFile, system_clock());
    append_log_line(fmt::format("app: ended by signal {} ({}); starting it again in {:.2f} s", sig,
                                strsignal(sig), static_cast<double>(delay.count()) / 1000.0));
}

}  // namespace

int supervise(const std::function<int(bool restarted)>& run_app, std::string_view release) {
    const pid_t supervisor = ::getpid();
    const sigset_t forwarded = forwarded_set();
    set_forwarded_handlers(forward_signal);
    int quick_deaths = 0;
    for (bool restarted = false;; restarted = true) {
        // Blocked across the fork, so a signal that comes meanwhile reaches the child too.
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
        const auto started = std::chrono::steady_clock::now();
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
            return run_app(restarted);
        }
        g_child = child;
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (g_ending) ::kill(child, g_ending);

        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        const int sig = WTERMSIG(status);
        if (g_ending || !restarts_after(sig)) return 128 + sig;

        const bool settled = std::chrono::steady_clock::now() - started >= kSettledAfter;
        quick_deaths = settled ? 1 : quick_deaths + 1;
        const auto delay = restart_delay(quick_deaths);
        record_death(sig, delay, release);
        sleep_unless_ending(delay);
        if (g_ending) return 0;
    }
}

}  // namespace tt
