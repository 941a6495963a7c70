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
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "crash/crash_reporter.h"
#include "update/install.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/paths.h"

extern char** environ;

namespace tt {
namespace {

namespace fs = std::filesystem;

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Set (to the supervisor's pid) for a version the supervisor starts by its program: that program then
// runs its app directly instead of supervising one of its own.
constexpr const char* kSupervisorVariable = "TICKTALLY_SUPERVISOR";

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_ending = 0;
// Set by SIGALRM: the version on trial has run for kTrialRun.
volatile sig_atomic_t g_trial_run = 0;

void forward_signal(int sig) {
    g_ending = sig;
    const pid_t child = g_child;
    if (child > 0) ::kill(child, sig);
}

void note_trial_run(int) { g_trial_run = 1; }

// Without SA_RESTART: the alarm ends the wait for the child, which then looks at the trial.
void set_alarm_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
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

// Waits for `child` to end and answers its wait status, reaping every other child that ends meanwhile;
// `on_trial_run` runs when the alarm for the trial goes off meanwhile.
int wait_for(pid_t child, const std::function<void()>& on_trial_run) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == child) return status;
        if (g_trial_run) {
            g_trial_run = 0;
            on_trial_run();
        }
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

std::optional<Layout> own_layout() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto root = installed_root_of(executable);
    if (!root) return std::nullopt;
    const fs::path program = fs::canonical(executable, ec);
    if (ec) return std::nullopt;
    return Layout{*root, program.parent_path().filename().string()};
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

// Points `current` back at the version before the trial and ends the trial. The versions' folders and
// the user's data stay as they are.
std::expected<void, std::string> roll_back(const fs::path& root, const UpdateTrial& trial) {
    const fs::path program = version_program(root, trial.previous);
    if (::access(program.c_str(), X_OK) != 0)
        return std::unexpected(fmt::format("{} cannot be run: {}", program.string(), std::strerror(errno)));
    if (auto switched = switch_current(root, trial.previous); !switched) return switched;
    clear_update_trial(root);
    return {};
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

int supervise(const SupervisedApp& app) {
    const pid_t supervisor = ::getpid();
    // Started by the supervisor of another version: that one watches this app.
    if (const char* parent = std::getenv(kSupervisorVariable)) {
        const bool under_it = std::string_view(parent) == std::to_string(::getppid());
        ::unsetenv(kSupervisorVariable);
        if (under_it) return app.run(app.arguments);
    }
    const RestartPolicy& policy = app.policy;
    const sigset_t forwarded = forwarded_set();
    set_forwarded_handlers(forward_signal);
    set_alarm_handler(note_trial_run);
    // The app's orphans (its web processes, once it is gone) come to the supervisor, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::string pending_note = policy.note;
    auto log_pending_note = [&pending_note] {
        if (!pending_note.empty() && open_app_log()) {
            append_log_line(pending_note);
            pending_note.clear();
        }
    };
    log_pending_note();

    // The version this supervisor runs: its own, or the one on trial when it is the version before it
    // (the launcher starts that one while the trial is pending).
    const std::optional<Layout> layout = own_layout();
    std::string running = layout ? layout->own : std::string();
    std::optional<UpdateTrial> trial;
    if (layout) {
        trial = read_update_trial(layout->root);
        const auto current = current_version(layout->root);
        if (trial && (current != trial->version || (trial->version != layout->own && trial->previous != layout->own)))
            trial.reset();
        if (trial) running = trial->version;
    }

    std::deque<Death> deaths;
    bool after_crash = false;
    for (;;) {
        const bool own_app = !layout || running == layout->own;
        const std::vector<std::string> arguments = after_crash ? with_background(app.arguments) : app.arguments;
        // Another version runs as its program, told by the environment that this supervisor watches it.
        const std::string program = own_app ? std::string() : version_program(layout->root, running).string();
        std::vector<std::string> exec_argv{program};
        exec_argv.insert(exec_argv.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> exec_env = supervised_environment(supervisor);
        std::vector<char*> argv_pointers = c_strings(exec_argv);
        std::vector<char*> env_pointers = c_strings(exec_env);

        // Blocked from the last look at a stop to the fork: a signal that comes meanwhile waits, and is
        // forwarded to the child once it exists. A stop that came before starts nothing.
        sigset_t previous;
        ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
        if (g_ending) {
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            return 0;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            set_forwarded_handlers(SIG_DFL);
            set_alarm_handler(SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != supervisor) std::_Exit(0);
            if (own_app) std::exit(app.run(arguments));
            ::execve(program.c_str(), argv_pointers.data(), env_pointers.data());
            const std::string message = fmt::format("ticktally: cannot start {}: {}\n", program, std::strerror(errno));
            (void)!::write(STDERR_FILENO, message.data(), message.size());
            std::_Exit(127);
        }
        if (child < 0) {
            set_forwarded_handlers(SIG_DFL);
            set_alarm_handler(SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            if (!own_app) {
                ::execv(program.c_str(), argv_pointers.data());
                return 127;
            }
            const int status = app.run(arguments);
            if (status != kRestartIntoUpdateStatus || !layout) return status;
            const std::string failure = exec_current_program(layout->root, app.arguments);
            if (open_app_log()) append_log_line(fmt::format("update: {}", failure));
            return 1;
        }
        g_child = child;
        const auto started = std::chrono::steady_clock::now();
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);

        if (trial) ::alarm(static_cast<unsigned>(kTrialRun.count()));
        const int status = wait_for(child, [&] {
            // The new version has run long enough: it stays, and the version before may go.
            clear_update_trial(layout->root);
            trial.reset();
        });
        ::alarm(0);
        g_child = 0;
        log_pending_note();
        const bool early = std::chrono::steady_clock::now() - started < kTrialRun;
        if (trial && !early) {
            clear_update_trial(layout->root);
            trial.reset();
        }

        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + sig;
        if (sig == 0) {
            if (g_ending) return code == kRestartIntoUpdateStatus ? 0 : code;
            if (code == kRestartIntoUpdateStatus) {
                if (app.on_update_exit) app.on_update_exit();
                reap_ended_children();
                after_crash = false;
                if (!layout) {
                    if (open_app_log())
                        append_log_line("update: this program does not run from the installed layout; "
                                        "starting this version again");
                    continue;
                }
                // The new version starts on trial, against the one that ran until now.
                const auto target = current_version(layout->root);
                if (target && *target != running) {
                    UpdateTrial next{*target, running, 0};
                    if (const auto recorded = read_update_trial(layout->root);
                        recorded && recorded->version == next.version && recorded->previous == next.previous)
                        next = *recorded;
                    if (auto written = write_update_trial(layout->root, next); !written && open_app_log())
                        append_log_line("update: " + written.error());
                    if (open_app_log())
                        append_log_line(fmt::format("update: starting version {}; version {} comes back if it fails to start",
                                                    next.version, next.previous));
                    trial = next;
                    running = next.version;
                    deaths.clear();
                }
                continue;
            }
            // Only a version on trial is started again after a failing status: a missing library, a
            // start-up that fails.
            if (code == 0 || !trial || !early) return code;
        } else if (g_ending || !restarts_after(sig)) {
            return code;
        }

        bool given_up = false;
        if (sig != 0) {
            // Every death counts, however long its run was: a crash a few seconds after each start is as
            // much a broken app as one at start.
            const auto now = std::chrono::steady_clock::now();
            deaths.push_back(Death{now, sig});
            while (!deaths.empty() && now - deaths.front().at >= policy.window) deaths.pop_front();
            leave_crash_record(sig, own_app ? app.release : "ticktally@" + running);
            given_up = deaths.size() >= static_cast<std::size_t>(std::max(policy.deaths, 1));
        }
        std::chrono::milliseconds delay{0};
        if (trial && early) {
            trial->failures += 1;
            const std::string how = ended_text(status);
            if (trial->failures >= kTrialStarts || given_up) {
                const std::string why = fmt::format("update: version {} {} within {} s of its start, {}; ", trial->version,
                                                    how, kTrialRun.count(), times_text(trial->failures));
                if (auto back = roll_back(layout->root, *trial); !back) {
                    if (open_app_log())
                        append_log_line(why + fmt::format("cannot go back to version {}: {}", trial->previous, back.error()));
                    return code;
                }
                if (open_app_log()) append_log_line(why + fmt::format("back to version {}", trial->previous));
                if (auto marked = mark_rolled_back(layout->root, trial->version); !marked && open_app_log())
                    append_log_line("update: " + marked.error());
                running = trial->previous;
                trial.reset();
                deaths.clear();
                after_crash = true;
                reap_ended_children();
                continue;
            }
            (void)write_update_trial(layout->root, *trial);
            delay = restart_delay(policy, static_cast<std::size_t>(trial->failures));
            if (open_app_log())
                append_log_line(fmt::format("update: version {} {} {:.1f} s after its start; starting it again in {:.2f} s",
                                            trial->version, how, seconds_of(std::chrono::steady_clock::now() - started),
                                            seconds_of(delay)));
        } else if (given_up) {
            if (open_app_log())
                append_log_line(fmt::format("app: ended by {} {} in {}; not starting it again", signals_text(deaths),
                                            times_text(deaths.size()), window_text(policy.window)));
            return code;
        } else {
            delay = restart_delay(policy, deaths.size());
            if (open_app_log())
                append_log_line(fmt::format("app: ended by signal {} ({}); starting it again in {:.2f} s", sig,
                                            strsignal(sig), seconds_of(delay)));
        }
        sleep_unless_ending(delay);
        reap_ended_children();
        if (g_ending) return 0;
        after_crash = true;
    }
}

}  // namespace tt
