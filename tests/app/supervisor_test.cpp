// The app's supervisor, run for real around a stand-in app: it gives up an app that keeps dying, reports
// no death twice, and runs the restarts into updates in its own place, reaping whatever the app leaves.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_sentry.h"
#include "support/files.h"
#include "support/test_app.h"

extern char** environ;

namespace tt {
namespace {

namespace fs = std::filesystem;

// Starts `argv` with the test's environment plus `extra` ("NAME=value"); the pid, or -1.
pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    std::vector<std::string> env_text(extra);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
    return pid;
}

// Waits for `pid` with a generous bound; its wait status, or none when it was still running (then it is
// killed).
std::optional<int> wait_ended(pid_t pid, std::chrono::seconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// One line a start: pid, parent pid, version.
struct Start {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string version;
};
std::vector<Start> starts_in(const fs::path& out) {
    std::vector<Start> starts;
    std::istringstream lines(read_text(out));
    for (Start s; lines >> s.pid >> s.parent >> s.version;) starts.push_back(s);
    return starts;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line.substr(line.find(' ') + 1));
    return found;
}

// Every process below `root`, with its state letter (Z for a zombie).
std::map<pid_t, char> descendants_of(pid_t root) {
    std::map<pid_t, std::pair<pid_t, char>> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = '?';
        pid_t parent = 0;
        rest >> state >> parent;
        all[std::stoi(name)] = {parent, state};
    }
    std::map<pid_t, char> below;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, info] : all)
            if ((info.first == root || below.contains(info.first)) && !below.contains(pid)) {
                below[pid] = info.second;
                grew = true;
            }
    }
    return below;
}

std::string describe(const std::map<pid_t, char>& processes) {
    std::string text;
    for (const auto& [pid, state] : processes) text += fmt::format("{} {}; ", pid, state);
    return text;
}

// Builds that crash at different times after each start, and one whose deaths lie further apart than
// the window: the first two are given up after a few starts, with no more crash reports than deaths;
// the third is never given up, as its deaths leave the window before the next one comes.
TEST(Supervisor, AnAppThatKeepsDyingIsGivenUpWithOneReportADeathAtMost) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string limit;          // TICKTALLY_RESTART_LIMIT, when set
        int status;                 // the supervisor's own
        std::size_t fewest_starts;  // bounds on the starts
        std::size_t most_starts;
        bool gives_up;
        std::size_t deaths_of(std::size_t starts) const { return status == 0 ? starts - 1 : starts; }
    };
    const std::vector<Case> cases{
        {"crashes 0.5 s after each start", {"crash", "500"}, "", 128 + SIGILL, 2, 6, true},
        {"crashes 3.5 s after each start", {"crash", "3500"}, "", 128 + SIGILL, 2, 6, true},
        {"crashes 1.5 s after each start, each death out of a 1 s window before the next",
         {"crash", "1500", "4"}, "2/1", 0, 4, 4, false},
    };
    struct Run {
        test::TempDir dir;
        test::FakeSentry sentry;
        std::future<std::optional<int>> status;
    };
    std::vector<std::unique_ptr<Run>> runs;
    // The cases run side by side: each is a real supervisor with its own data folder and service.
    for (const Case& c : cases) {
        auto run = std::make_unique<Run>();
        std::vector<std::string> argv{TT_SUPERVISED_STAND_IN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env{"XDG_DATA_HOME=" + run->dir.path().string(),
                                     "TT_STAND_IN_OUT=" + (run->dir / "starts").string(),
                                     "TICKTALLY_SENTRY_DSN=" + run->sentry.dsn()};
        if (!c.limit.empty()) env.push_back("TICKTALLY_RESTART_LIMIT=" + c.limit);
        const pid_t pid = spawn_with(argv, env);
        ASSERT_GT(pid, 0) << c.name;
        run->status = std::async(std::launch::async, [pid] { return wait_ended(pid, std::chrono::seconds(180)); });
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Run& run = *runs[i];
        SCOPED_TRACE(c.name);
        const std::optional<int> status = run.status.get();
        ASSERT_TRUE(status) << "the supervisor was still running after 3 minutes";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.status);

        const std::size_t starts = starts_in(run.dir / "starts").size();
        EXPECT_GE(starts, c.fewest_starts);
        EXPECT_LE(starts, c.most_starts);
        // It stays ended: nothing starts the app after the supervisor ended.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(starts_in(run.dir / "starts").size(), starts);

        const std::string log = read_text(run.dir / "hk.fernbrook.ticktally" / "spike.log");
        const auto given_up = lines_with(log, "not starting it again");
        if (c.gives_up) {
            EXPECT_EQ(given_up, std::vector<std::string>{fmt::format(
                                    "app: ended by signal {} ({}) five times in 10 minutes; not starting it again",
                                    SIGILL, strsignal(SIGILL))})
                << log;
        } else {
            EXPECT_EQ(given_up, std::vector<std::string>{}) << log;
        }
        // Each start reports the death before it, once; the last death waits in its record for the next
        // start the user makes.
        const std::size_t deaths = c.deaths_of(starts);
        const std::size_t reports = run.sentry.events().size();
        EXPECT_LE(reports, deaths);
        EXPECT_GE(reports, starts - 1);
        EXPECT_EQ(fs::exists(run.dir / "hk.fernbrook.ticktally" / "crash-record"), c.gives_up);
    }
}

// Two updates in a row, each restarted into from the app: the one supervisor runs each new version in
// its own place, so its pid stays and it is the parent of every start; the child the app leaves behind
// at each restart (as a web process outlives the app) is taken in and reaped, so no zombie stays below.
TEST(Supervisor, UpdateRestartsKeepOneSupervisorAndLeaveNoZombie) {
    test::TempDir dir;
    const fs::path root = dir / "lib" / "ticktally";
    const std::vector<std::string> versions{"0.1.0", "0.2.0", "0.3.0"};
    for (const auto& v : versions) {
        fs::create_directories(root / "versions" / v);
        fs::copy_file(TT_SUPERVISED_STAND_IN, root / "versions" / v / "ticktally");
    }
    fs::create_directory_symlink("versions/0.1.0", root / "current");
    const fs::path out = dir / "starts";

    std::vector<std::string> argv{(root / "versions" / "0.1.0" / "ticktally").string(), "update"};
    argv.insert(argv.end(), versions.begin(), versions.end());
    const pid_t supervisor = spawn_with(argv, {"XDG_DATA_HOME=" + dir.path().string(), "TT_STAND_IN_OUT=" + out.string()});
    ASSERT_GT(supervisor, 0);

    // Settled: the third version runs, and the supervisor has nothing else below it (the children left
    // behind have ended and been reaped).
    std::vector<Start> starts, orphans;
    std::map<pid_t, char> below;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        starts.clear();
        orphans.clear();
        for (const Start& s : starts_in(out)) (s.version == "orphan" ? orphans : starts).push_back(s);
        below = descendants_of(supervisor);
        if (starts.size() >= 3 && orphans.size() >= 2 && below.size() == 1 && below.contains(starts.back().pid))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(starts.size(), 3u) << read_text(out);
    ASSERT_EQ(orphans.size(), 2u) << read_text(out);
    for (const Start& orphan : orphans)
        EXPECT_EQ(orphan.parent, supervisor) << "the supervisor did not take in what the app left behind";
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i].version, versions[i]);
        EXPECT_EQ(starts[i].parent, supervisor) << "start " << i << " ran under another supervisor";
    }
    std::set<pid_t> below_pids;
    for (const auto& [pid, state] : below) below_pids.insert(pid);
    EXPECT_EQ(below_pids, std::set<pid_t>{starts.back().pid}) << describe(below);
    for (const auto& [pid, state] : below) EXPECT_NE(state, 'Z') << pid << " is a zombie";
    EXPECT_EQ(fs::canonical(fs::path("/proc") / std::to_string(supervisor) / "exe"),
              fs::canonical(root / "versions" / "0.3.0" / "ticktally"))
        << "the supervisor itself runs the new version";

    ::kill(supervisor, SIGTERM);
    const auto status = wait_ended(supervisor, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

}  // namespace
}  // namespace tt
