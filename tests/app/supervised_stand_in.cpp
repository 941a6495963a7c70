// A stand-in for the app under the real supervisor, as the supervisor tests run it. Each start appends
// "<pid> <parent pid> <version> <arguments>" to $TT_STAND_IN_OUT (the version is the name of the folder
// the program runs from; the arguments are those the start was given), then:
//   crash AFTER_MS [EXIT_AT]
//       sets crash reporting up as the app does (a crash record left by the run before is reported to
//       $TICKTALLY_SENTRY_DSN), then dies by SIGILL AFTER_MS later; with EXIT_AT, the EXIT_AT-th start
//       ends by itself with status 0.
// The supervisor takes its limit from TICKTALLY_RESTART_LIMIT, as the app's does.
//   update VERSION...
//       while its version is not the last one named, starts a child that outlives it a moment (as a web
//       process outlives the app) and then adds its own line, "orphan" in place of the version; installs
//       the next version as the updater does (`current` switched, the new version on trial) and asks for
//       the restart into it. A next version whose name sorts up to the one marked as rolled back is not
//       installed, as the updater installs none up to it; the last version, or one with nothing to
//       install, waits until it is ended. With
//       $TT_STAND_IN_STOP_IN_UPDATE set, the supervisor is sent SIGTERM once the app has ended for the
//       restart, before the new version starts.
//   alternate COUNT
//       the odd starts up to COUNT die by SIGILL at once, the even ones switch `current` to the other of
//       0.1.0 and 0.2.0 and ask for the restart into it; later starts wait until they are ended.
//   ready [CRASH_AFTER_MS]
//       removes the old versions as the app does at its start, says it is ready and waits until it is
//       ended; with CRASH_AFTER_MS, dies by SIGILL that long after it was ready.
//   deaf
//       says it is ready, then ignores SIGTERM, as an app stuck in its main loop would.
//   late AFTER_MS
//       ignores SIGTERM and says it is ready only AFTER_MS after its start, as an app slow to start would.
//   stage VERSION [CRASH_AFTER_MS]
//       removes the old versions as the app does at its start, says it is ready and installs VERSION as the
//       updater does (unless it sorts up to the version marked as rolled back), recording "staged VERSION",
//       without asking for the restart; then waits until it is ended, or with CRASH_AFTER_MS, dies by
//       SIGILL that long after.
//   tell PART...
//       writes each PART on the socket to its supervisor as it is, 300 ms apart: "." writes a line end,
//       "close" closes its end of the socket (and records "closed"); then waits until it is ended.
// The starts that update and alternate say they are ready before they ask for the restart, as the app's
// main loop has by then. A file "behaviour" beside the program, when there is one, gives its words in
// place of the arguments, so versions of one layout can behave differently.
// A launch while another one runs the app records "handover" in place of the version, and ends.
// With $TT_STAND_IN_HOLD_LOCK set, the supervisor runs a thread that takes a lock and keeps it, as a
// desktop library's thread may hold one of its locks at any moment; each start records "lock free" when
// it can take that lock within 2 s, "lock held" otherwise.
// With $TT_STAND_IN_THREAD set, the program runs a thread of its own that takes signals, as the app
// does (the desktop's libraries start such threads before main). The supervisor takes its times as the app does; with
// $TT_STAND_IN_STOP_AT_START=N it sends itself SIGTERM in the moment before it makes its N-th child, and
// while the file $TT_STAND_IN_NO_LINK exists, switching `current` fails as on a full disk. With
// $TT_STAND_IN_TRIAL_AGAINST_SELF set, `update` puts the next version on trial against its own version,
// whether or not that one is on trial itself; with $TT_STAND_IN_TRIAL_FAILURES=N, it writes the new
// version's trial with N failures after installing it, as an updater that miscounts would. While the file
// $TT_STAND_IN_CUT_AFTER_SWITCH exists, the supervisor's first switch of `current` removes it and then
// kills the supervisor, as a power cut right after that write would. With
// $TT_STAND_IN_NO_CURRENT_IN_UPDATE set, `current` is removed once the app has ended for the restart.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/supervisor.h"
#include "crash/crash_reporter.h"
#include "net/http.h"
#include "update/install.h"
#include "util/paths.h"

namespace {

namespace fs = std::filesystem;

// This start's end of the socket to its supervisor, as the supervisor handed it; -1 for none.
int g_told_fd = -1;

std::timed_mutex g_library_lock;
std::atomic<bool> g_library_lock_taken{false};

fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }
std::string own_version() { return own_program().parent_path().filename().string(); }

// Appends "<pid> <parent pid> <what>" and answers how many lines there are, this one included.
int record_line(const std::string& what) {
    const char* out = std::getenv("TT_STAND_IN_OUT");
    if (!out) return 0;
    const std::string line = fmt::format("{} {} {}\n", ::getpid(), ::getppid(), what);
    const int fd = ::open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    (void)::write(fd, line.data(), line.size());
    ::close(fd);
    const int read_fd = ::open(out, O_RDONLY | O_CLOEXEC);
    int lines = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
    ::close(read_fd);
    return lines;
}

// This start's line; answers how many lines there are, this one included.
int record_start(const std::vector<std::string>& arguments) {
    return record_line(fmt::format("{} {}", own_version(), fmt::join(arguments, " ")));
}

[[noreturn]] void wait_until_ended() {
    for (;;) ::pause();
}

int crash_after(int start, int after_ms, int exit_at) {
    const auto dir = tt::app_data_dir();
    if (!dir) return 3;
    fs::create_directories(*dir);
    auto reporter = tt::init_crash_reporting(tt::curl_transport(), "0.0.0", true, *dir);
    reporter->flush();
    if (exit_at > 0 && start >= exit_at) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    std::raise(SIGILL);
    return 4;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

int ready_then(int crash_after_ms) {
    if (tt::installed_root_of(own_program())) {
        const auto pruned = tt::prune_old_versions(own_program());
        for (const auto& v : pruned.removed) record_line("removed " + v);
    }
    tt::tell_supervisor("ready");
    if (crash_after_ms < 0) wait_until_ended();
    std::this_thread::sleep_for(std::chrono::milliseconds(crash_after_ms));
    std::raise(SIGILL);
    return 4;
}

int update_through(const std::vector<std::string>& versions) {
    tt::tell_supervisor("ready");
    const std::string version = own_version();
    const auto at = std::ranges::find(versions, version);
    const auto root = tt::installed_root_of(own_program());
    if (!root) return 5;
    if (at == versions.end() || at + 1 == versions.end() || tt::rolled_back_version(*root) >= *(at + 1))
        wait_until_ended();
    const pid_t app = ::getpid();
    if (::fork() == 0) {
        // Once the app is gone (its exit can take a while under the sanitizers), says who took it in.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::getppid() == app && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        record_line("orphan");
        std::_Exit(0);
    }
    if (std::getenv("TT_STAND_IN_TRIAL_AGAINST_SELF")) {
        if (!tt::write_update_trial(*root, tt::UpdateTrial{*(at + 1), version, 0}) || !tt::switch_current(*root, *(at + 1)))
            return 5;
    } else if (!tt::switch_current_on_trial(*root, *(at + 1))) {
        return 5;
    }
    if (const char* failures = std::getenv("TT_STAND_IN_TRIAL_FAILURES")) {
        auto trial = tt::read_update_trial(*root);
        if (!trial) return 5;
        trial->failures = std::atoi(failures);
        if (!tt::write_update_trial(*root, *trial)) return 5;
    }
    return tt::kRestartIntoUpdateStatus;
}

int stage(const std::string& next, int crash_after_ms) {
    const auto root = tt::installed_root_of(own_program());
    if (!root) return 5;
    for (const auto& v : tt::prune_old_versions(own_program()).removed) record_line("removed " + v);
    tt::tell_supervisor("ready");
    if (tt::rolled_back_version(*root) < next) {
        if (!tt::switch_current_on_trial(*root, next)) return 5;
        record_line("staged " + next);
    }
    if (crash_after_ms < 0) wait_until_ended();
    std::this_thread::sleep_for(std::chrono::milliseconds(crash_after_ms));
    std::raise(SIGILL);
    return 4;
}

int alternate(int start, int count) {
    if (start > count) wait_until_ended();
    if (start % 2 == 1) std::raise(SIGILL);
    tt::tell_supervisor("ready");
    const auto root = tt::installed_root_of(own_program());
    if (!root || !tt::switch_current(*root, own_version() == "0.1.0" ? "0.2.0" : "0.1.0")) return 5;
    return tt::kRestartIntoUpdateStatus;
}

int tell(const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (parts[i] == "close") {
            ::close(std::exchange(g_told_fd, -1));
            record_line("closed");
            continue;
        }
        const std::string text = parts[i] == "." ? "\n" : parts[i];
        if (::send(g_told_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return 6;
    }
    wait_until_ended();
}

// Runs the start the arguments name; the tray argument a restart adds is not one of them.
int run(const std::vector<std::string>& arguments) {
    const int start = record_start(arguments);
    if (std::getenv("TT_STAND_IN_HOLD_LOCK"))
        record_line(g_library_lock.try_lock_for(std::chrono::seconds(2)) ? "lock free" : "lock held");
    std::vector<std::string> args;
    for (const auto& a : arguments)
        if (a != tt::kBackgroundArgument) args.push_back(a);
    if (const fs::path behaviour = own_program().parent_path() / "behaviour"; fs::exists(behaviour)) {
        std::ifstream in(behaviour);
        args = words_of(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    if (args.empty()) return 2;
    if (args[0] == "crash" && args.size() >= 2)
        return crash_after(start, std::stoi(args[1]), args.size() >= 3 ? std::stoi(args[2]) : 0);
    if (args[0] == "update") return update_through(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args[0] == "alternate" && args.size() >= 2) return alternate(start, std::stoi(args[1]));
    if (args[0] == "ready") return ready_then(args.size() >= 2 ? std::stoi(args[1]) : -1);
    if (args[0] == "tell") return tell(std::vector<std::string>(args.begin() + 1, args.end()));
    if (args[0] == "stage" && args.size() >= 2) return stage(args[1], args.size() >= 3 ? std::stoi(args[2]) : -1);
    if (args[0] == "late" && args.size() >= 2) {
        std::signal(SIGTERM, SIG_IGN);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
        tt::tell_supervisor("ready");
        wait_until_ended();
    }
    if (args[0] == "deaf") {
        std::signal(SIGTERM, SIG_IGN);
        tt::tell_supervisor("ready");
        wait_until_ended();
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A thread that takes the signals the main thread blocks, as the desktop libraries' threads do.
    if (std::getenv("TT_STAND_IN_THREAD")) {
        std::thread([] {
            for (;;) ::pause();
        }).detach();
    }
    // Only where this program supervises: a start it makes is told by the environment who watches it.
    if (std::getenv("TT_STAND_IN_HOLD_LOCK") && !std::getenv("TICKTALLY_SUPERVISOR")) {
        std::thread([] {
            g_library_lock.lock();
            g_library_lock_taken = true;
            for (;;) ::pause();
        }).detach();
        while (!g_library_lock_taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (argc == 2 && std::string_view(argv[1]) == tt::kLaunchProgramArgument) return tt::print_launch_program();
    if (const char* told = std::getenv("TICKTALLY_READY_FD"); told && std::getenv("TICKTALLY_SUPERVISOR"))
        g_told_fd = std::atoi(told);
    tt::SupervisedApp app;
    app.arguments.assign(argv + 1, argv + argc);
    app.run = run;
    app.release = "ticktally@0.0.0";
    // As the app takes it.
    app.policy = tt::restart_policy_from(std::getenv("TICKTALLY_RESTART_LIMIT"));
    // A launch while another supervisor runs the app: as the app's single instance does, it only shows
    // the running one (here: says so) and ends.
    app.hand_over = [](const std::vector<std::string>& arguments) {
        record_line(fmt::format("handover {}", fmt::join(arguments, " ")));
        return 0;
    };
    if (std::getenv("TT_STAND_IN_STOP_IN_UPDATE")) app.on_update_exit = [] { std::raise(SIGTERM); };
    if (std::getenv("TT_STAND_IN_NO_CURRENT_IN_UPDATE")) {
        app.on_update_exit = [] {
            if (const auto root = tt::installed_root_of(own_program())) fs::remove(*root / "current");
        };
    }
    app.times = tt::supervisor_times_from(std::getenv("TICKTALLY_READY_TIMEOUT_MS"), std::getenv("TICKTALLY_TRIAL_RUN_MS"),
                                          std::getenv("TICKTALLY_STOP_TIMEOUT_MS"));
    if (const char* at = std::getenv("TT_STAND_IN_STOP_AT_START")) {
        app.before_start = [n = std::atoi(at)](int start) {
            // Sent to the process: the main thread has it blocked here, so the other thread takes it,
            // and is given the time to before the child is made.
            if (start != n) return;
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
    }
    if (const char* no_link = std::getenv("TT_STAND_IN_NO_LINK")) {
        app.switch_current = [marker = fs::path(no_link)](const fs::path& root,
                                                          std::string_view version) -> std::expected<void, std::string> {
            if (fs::exists(marker))
                return std::unexpected(fmt::format("cannot make the link to {}: {}", version, std::strerror(ENOSPC)));
            return tt::switch_current(root, version);
        };
    }
    if (const char* cut = std::getenv("TT_STAND_IN_CUT_AFTER_SWITCH")) {
        app.switch_current = [marker = fs::path(cut)](const fs::path& root,
                                                      std::string_view version) -> std::expected<void, std::string> {
            auto switched = tt::switch_current(root, version);
            if (fs::remove(marker)) ::kill(::getpid(), SIGKILL);
            return switched;
        };
    }
    return tt::supervise(app);
}
