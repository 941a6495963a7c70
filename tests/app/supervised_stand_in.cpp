// A stand-in for the app under the real supervisor, as the supervisor tests run it. Each start appends
// "<pid> <parent pid> <version>" to $TT_STAND_IN_OUT (the version is the name of the folder the program
// runs from), then:
//   crash AFTER_MS [EXIT_AT]
//       sets crash reporting up as the app does (a crash record left by the run before is reported to
//       $TICKTALLY_SENTRY_DSN), then dies by SIGILL AFTER_MS later; with EXIT_AT, the EXIT_AT-th start
//       ends by itself with status 0.
// The supervisor takes its limit from TICKTALLY_RESTART_LIMIT, as the app's does.
//   update VERSION...
//       while its version is not the last one named, starts a child that outlives it a moment (as a web
//       process outlives the app) and then adds its own line, "orphan" in place of the version; points
//       the installed layout's `current` at the next version and asks for the restart into it. The
//       last version waits until it is ended.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/supervisor.h"
#include "crash/crash_reporter.h"
#include "net/http.h"
#include "update/install.h"
#include "util/paths.h"

namespace {

namespace fs = std::filesystem;

fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }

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

// This start's line; answers how many starts there were, this one included.
int record_start() { return record_line(own_program().parent_path().filename().string()); }

int crash_after(int after_ms, int exit_at) {
    const int start = record_start();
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

int update_through(const std::vector<std::string>& versions) {
    record_start();
    const std::string version = own_program().parent_path().filename().string();
    const auto at = std::ranges::find(versions, version);
    if (at == versions.end() || at + 1 == versions.end()) {
        for (;;) ::pause();
    }
    const pid_t app = ::getpid();
    if (::fork() == 0) {
        // Once the app is gone (its exit can take a while under the sanitizers), says who took it in.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::getppid() == app && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        record_line("orphan");
        std::_Exit(0);
    }
    const auto root = tt::installed_root_of(own_program());
    if (!root || !tt::switch_current(*root, *(at + 1))) return 5;
    return tt::kRestartIntoUpdateStatus;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    // As the app takes it.
    const tt::RestartPolicy policy = tt::restart_policy_from(std::getenv("TICKTALLY_RESTART_LIMIT"));
    std::function<int(bool)> run_app;
    if (args[0] == "crash" && args.size() >= 2) {
        const int after_ms = std::stoi(args[1]);
        const int exit_at = args.size() >= 3 ? std::stoi(args[2]) : 0;
        run_app = [after_ms, exit_at](bool) { return crash_after(after_ms, exit_at); };
    } else if (args[0] == "update") {
        run_app = [versions = std::vector<std::string>(args.begin() + 1, args.end())](bool) {
            return update_through(versions);
        };
    } else {
        return 2;
    }
    return tt::supervise(run_app, "ticktally@0.0.0", [&args](bool) { return tt::exec_installed_update(args); },
                         policy);
}
