// The app's supervisor, run for real around a stand-in app: it gives up an app that keeps dying, reports
// no death twice, runs the restarts into updates, reaping whatever the app leaves, and goes back to the
// version before when a new one fails to start.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "fakes/fake_sentry.h"
#include "support/files.h"
#include "support/test_app.h"
#include "update/install.h"

extern char** environ;

namespace tt {
namespace {

namespace fs = std::filesystem;

// Starts `argv` with the test's environment plus `extra` ("NAME=value"); the pid, or -1.
pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    // A name given in `extra` replaces the inherited one rather than standing beside it: with both, the C
    // library reads the first and a shell (the launcher) the last.
    std::vector<std::string> env_text(extra);
    const auto named_in_extra = [&](std::string_view entry) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) return false;
        const auto name = entry.substr(0, equals + 1);
        return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!named_in_extra(*e)) env_text.emplace_back(*e);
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

// One line a start: pid, parent pid, version (or "orphan"), the arguments it was given.
struct Start {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string version;
    std::vector<std::string> arguments;
};
std::vector<Start> all_lines_in(const fs::path& out) {
    std::vector<Start> starts;
    std::istringstream lines(read_text(out));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Start s;
        if (!(fields >> s.pid >> s.parent >> s.version)) continue;
        for (std::string a; fields >> a;) s.arguments.push_back(a);
        starts.push_back(s);
    }
    return starts;
}
// The starts of the app, without the lines of the children it leaves behind.
std::vector<Start> starts_in(const fs::path& out) {
    std::vector<Start> starts;
    for (Start& s : all_lines_in(out))
        if (s.version != "orphan" && s.version != "removed" && s.version != "handover" && s.version != "lock" &&
            s.version != "closed")
            starts.push_back(std::move(s));
    return starts;
}

// Ends a supervisor still running when its test stops early; what runs below it ends with it.
struct EndsSupervisor {
    pid_t pid = -1;
    ~EndsSupervisor() {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// One of many supervisors a test starts side by side, each in a folder of its own.
struct SupervisedRun {
    test::TempDir dir;
    pid_t supervisor = -1;
    EndsSupervisor ends;
};

// An installed layout: PREFIX/lib/ticktally/versions/<version>/ticktally and `current`; answers ROOT.
fs::path make_layout(const fs::path& prefix, const std::vector<std::string>& versions, const std::string& current) {
    const fs::path root = prefix / "lib" / "ticktally";
    for (const auto& v : versions) {
        fs::create_directories(root / "versions" / v);
        fs::copy_file(TT_SUPERVISED_STAND_IN, root / "versions" / v / "ticktally");
    }
    fs::create_directory_symlink("versions/" + current, root / "current");
    return root;
}

// A version whose program is a script: a release that never runs any of our code.
void install_script(const fs::path& root, const std::string& version, const std::string& body) {
    fs::create_directories(root / "versions" / version);
    const fs::path program = root / "versions" / version / "ticktally";
    // Asked by the launcher, it answers as a program that cannot be loaded would.
    std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = --launch-program ] && exit 127\nulimit -c 0\necho \"$$ $PPID " << version << " $*\" >> \"$TT_STAND_IN_OUT\"\n"
                           << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
}

// Waits until `done` holds, a generous while at most; whether it did.
bool eventually(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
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

// Two updates in a row, each restarted into from the app: the one supervisor starts each new version as
// its child, so its pid stays and it is the parent of every start; the child the app leaves behind at
// each restart (as a web process outlives the app) is taken in and reaped, so no zombie stays below.
TEST(Supervisor, UpdateRestartsKeepOneSupervisorAndLeaveNoZombie) {
    test::TempDir dir;
    const std::vector<std::string> versions{"0.1.0", "0.2.0", "0.3.0"};
    const fs::path root = make_layout(dir.path(), versions, "0.1.0");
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
        for (const Start& s : all_lines_in(out)) (s.version == "orphan" ? orphans : starts).push_back(s);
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
    EXPECT_EQ(fs::canonical(fs::path("/proc") / std::to_string(starts.back().pid) / "exe"),
              fs::canonical(root / "versions" / "0.3.0" / "ticktally"))
        << "the app runs the new version";
    for (const Start& s : starts) EXPECT_EQ(s.arguments, (std::vector<std::string>{"update", "0.1.0", "0.2.0", "0.3.0"}));

    ::kill(supervisor, SIGTERM);
    const auto status = wait_ended(supervisor, std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

// A version of the layout that is the stand-in itself, behaving as `behaviour` says (see the stand-in).
void install_stand_in(const fs::path& root, const std::string& version, const std::string& behaviour) {
    fs::create_directories(root / "versions" / version);
    fs::copy_file(TT_SUPERVISED_STAND_IN, root / "versions" / version / "ticktally");
    std::ofstream(root / "versions" / version / "behaviour") << behaviour << "\n";
}

// Whether `pid` runs (a zombie that nobody has reaped yet does not).
bool alive(pid_t pid) {
    const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// New versions that never prove that they start: one that dies of SIGSEGV at once, one that exits 127 as
// a missing library makes it do, one that runs 2 s and then dies, one that exits 0 at once, one that
// exits with the update-restart status with no update installed, one that hangs before it is ready
// (each a script, so none of our code runs in it), and one that is ready, passes its trial, removes the
// old versions as the app does and then keeps crashing. Restarted into from the app, or started by the
// launcher after the install (before any restart), each ends with the version before `current` again
// and running under the same supervisor, the log saying why in one line, the new version marked so the
// updater leaves it, the version before still installed and the user's data as it was.
TEST(Supervisor, ANewVersionThatCannotStartGivesWayToTheVersionBefore) {
    struct Case {
        std::string name;
        std::string program;    // the new version's script, after its start line; or
        std::string behaviour;  // the stand-in's behaviour as the new version
        std::string rollback;   // the log's line
        std::vector<std::string> env;
        bool from_launcher = false;
    };
    const std::string segv = fmt::format("signal {} ({})", SIGSEGV, strsignal(SIGSEGV));
    auto failed = [](const std::string& last) {
        return fmt::format("update: version 0.2.0 failed to start three times (the last time it {}); back to version 0.1.0",
                           last);
    };
    const std::vector<Case> cases{
        {"dies of SIGSEGV at once", "kill -SEGV $$", "", failed("ended by " + segv + " before it was ready"), {}},
        {"exits 127", "exit 127", "", failed("ended with status 127 before it was ready"), {}},
        {"runs 2 s, then dies", "sleep 2; kill -SEGV $$", "", failed("ended by " + segv + " before it was ready"), {}},
        {"dies of SIGSEGV at once, started by the launcher", "kill -SEGV $$", "",
         failed("ended by " + segv + " before it was ready"), {}, true},
        {"exits 0 at once", "exit 0", "", failed("ended with status 0 before it was ready"), {}},
        {"exits 90 with no update installed", "exit 90", "",
         failed("ended with status 90 with no update installed before it was ready"), {}},
        {"hangs before it is ready", "exec sleep 600", "", failed("was not ready within 1 s"),
         {"TICKTALLY_READY_TIMEOUT_MS=1000"}},
        {"is ready, passes its trial, then crashes 1.5 s after each start", "", "ready 1500",
         fmt::format("app: version 0.2.0 ended by signal {} ({}) three times in 10 minutes; back to version 0.1.0",
                     SIGILL, strsignal(SIGILL)),
         {"TICKTALLY_TRIAL_RUN_MS=300", "TICKTALLY_RESTART_LIMIT=3/600"}},
    };
    const std::vector<std::string> arguments{"update", "0.1.0", "0.2.0"};
    struct Run {
        test::TempDir dir;
        fs::path root;
        pid_t supervisor = -1;
        EndsSupervisor ends;
    };
    std::vector<std::unique_ptr<Run>> runs;
    // Side by side: each is a real supervisor with its own layout and data folder.
    for (const Case& c : cases) {
        auto run = std::make_unique<Run>();
        run->root = make_layout(run->dir.path(), {"0.1.0"}, "0.1.0");
        if (c.behaviour.empty()) install_script(run->root, "0.2.0", c.program);
        else install_stand_in(run->root, "0.2.0", c.behaviour);
        const fs::path data = run->dir / "data" / "hk.fernbrook.ticktally";
        fs::create_directories(data);
        std::ofstream(data / "ticktally.sqlite") << "the user's entries";
        std::vector<std::string> argv;
        if (c.from_launcher) {
            // The update was installed; the app ended before its restart and is started again.
            fs::create_directories(run->dir / "bin");
            fs::copy_file(TT_LAUNCHER_SCRIPT, run->dir / "bin" / "ticktally");
            ASSERT_TRUE(switch_current_on_trial(run->root, "0.2.0"));
            argv.push_back((run->dir / "bin" / "ticktally").string());
        } else {
            argv.push_back((run->root / "versions" / "0.1.0" / "ticktally").string());
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env{"XDG_DATA_HOME=" + (run->dir / "data").string(),
                                     "TT_STAND_IN_OUT=" + (run->dir / "starts").string()};
        env.insert(env.end(), c.env.begin(), c.env.end());
        run->supervisor = spawn_with(argv, env);
        ASSERT_GT(run->supervisor, 0) << c.name;
        run->ends.pid = run->supervisor;
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Run& run = *runs[i];
        SCOPED_TRACE(c.name);
        const fs::path log_file = run.dir / "data" / "hk.fernbrook.ticktally" / "spike.log";
        const bool settled = eventually([&] {
            const auto starts = starts_in(run.dir / "starts");
            return !lines_with(read_text(log_file), c.rollback).empty() && !starts.empty() &&
                   starts.back().version == "0.1.0" && starts.back().arguments.back() == "--background";
        });
        const std::vector<Start> starts = starts_in(run.dir / "starts");
        const std::string log = read_text(log_file);
        EXPECT_TRUE(settled) << read_text(run.dir / "starts") << log;

        // The new version had its three starts, the first with the user's own arguments, the next ones
        // into the tray as after any crash.
        std::vector<Start> new_starts;
        for (const Start& s : starts)
            if (s.version == "0.2.0") new_starts.push_back(s);
        EXPECT_EQ(new_starts.size(), 3u) << read_text(run.dir / "starts");
        for (std::size_t n = 0; n < new_starts.size(); ++n) {
            std::vector<std::string> expected = arguments;
            if (n > 0) expected.push_back("--background");
            EXPECT_EQ(new_starts[n].arguments, expected);
            EXPECT_EQ(new_starts[n].parent, run.supervisor);
        }
        // The version before runs again, under the same supervisor, started into the tray.
        ASSERT_FALSE(starts.empty());
        const Start& last = starts.back();
        EXPECT_EQ(last.version, "0.1.0");
        EXPECT_EQ(last.parent, run.supervisor);
        EXPECT_TRUE(alive(last.pid));
        EXPECT_EQ(last.arguments, (std::vector<std::string>{"update", "0.1.0", "0.2.0", "--background"}));
        EXPECT_EQ(fs::read_symlink(run.root / "current"), fs::path("versions/0.1.0"));
        EXPECT_EQ(lines_with(log, "back to version"), std::vector<std::string>{c.rollback}) << log;
        EXPECT_EQ(rolled_back_version(run.root), std::optional<std::string>("0.2.0"));
        EXPECT_FALSE(read_update_trial(run.root));
        EXPECT_TRUE(fs::exists(run.root / "versions" / "0.1.0" / "ticktally")) << "the way back is gone";
        EXPECT_TRUE(fs::exists(run.root / "versions" / "0.2.0" / "ticktally"));
        EXPECT_EQ(read_text(run.dir / "data" / "hk.fernbrook.ticktally" / "ticktally.sqlite"), "the user's entries");

        // Nothing more starts, and a stop ends it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(starts_in(run.dir / "starts").size(), starts.size());
        ::kill(run.supervisor, SIGTERM);
        const auto status = wait_ended(run.supervisor, std::chrono::seconds(30));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
    }
}

// Going back on a full disk: `current` cannot be switched, so the version before starts all the same
// and the log says so; the next launch (through the launcher, the trial still recorded as failed) goes
// straight back to it again, without a start of the new version; once there is room, a launch switches
// the link and the trial is over.
TEST(Supervisor, GoingBackOnAFullDiskStartsTheVersionBeforeUntilTheLinkCanBeSwitched) {
    test::TempDir dir;
    const fs::path root = make_layout(dir.path(), {"0.1.0"}, "0.1.0");
    install_script(root, "0.2.0", "kill -SEGV $$");
    fs::create_directories(dir / "bin");
    fs::copy_file(TT_LAUNCHER_SCRIPT, dir / "bin" / "ticktally");
    const fs::path no_room = dir / "no-room";
    std::ofstream(no_room) << "full\n";
    const fs::path out = dir / "starts";
    const fs::path log_file = dir / "hk.fernbrook.ticktally" / "spike.log";
    const std::vector<std::string> env{"XDG_DATA_HOME=" + dir.path().string(), "TT_STAND_IN_OUT=" + out.string(),
                                       "TT_STAND_IN_NO_LINK=" + no_room.string()};
    const std::string segv = fmt::format("signal {} ({})", SIGSEGV, strsignal(SIGSEGV));
    const std::string no_space = fmt::format("cannot make the link to 0.1.0: {}", strerror(ENOSPC));

    // Runs the program given until the version before runs and `line` is in the log; then stops it.
    // Answers the starts it made.
    auto launch = [&](const fs::path& program, const std::string& line) {
        const std::size_t before = starts_in(out).size();
        const pid_t supervisor = spawn_with({program.string(), "update", "0.1.0", "0.2.0"}, env);
        EXPECT_GT(supervisor, 0);
        const EndsSupervisor ends{supervisor};
        const bool settled = eventually([&] {
            const auto starts = starts_in(out);
            return !lines_with(read_text(log_file), line).empty() && starts.size() > before &&
                   starts.back().version == "0.1.0" && alive(starts.back().pid) && starts.back().parent == supervisor;
        });
        EXPECT_TRUE(settled) << read_text(out) << read_text(log_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto all = starts_in(out);
        ::kill(supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(supervisor, std::chrono::seconds(30)));
        return std::vector<Start>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };

    const std::string first = fmt::format(
        "update: version 0.2.0 failed to start three times (the last time it ended by {} before it was ready); back to "
        "version 0.1.0, for this start only ({}); the next start goes back too",
        segv, no_space);
    auto starts = launch(root / "versions" / "0.1.0" / "ticktally", first);
    EXPECT_EQ(starts.size(), 5u) << "0.1.0, three starts of 0.2.0, 0.1.0 again: " << read_text(out);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.2.0"));
    EXPECT_EQ(read_update_trial(root), (UpdateTrial{"0.2.0", "0.1.0", 3}));
    EXPECT_EQ(lines_with(read_text(log_file), "back to version"), std::vector<std::string>{first});

    const std::string again =
        fmt::format("update: version 0.2.0 failed to start three times before; back to version 0.1.0, for this start "
                    "only ({}); the next start goes back too",
                    no_space);
    starts = launch(dir / "bin" / "ticktally", again);
    ASSERT_EQ(starts.size(), 1u) << read_text(out);
    EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"update", "0.1.0", "0.2.0"}));
    EXPECT_EQ(lines_with(read_text(log_file), "back to version"), (std::vector<std::string>{first, again}));

    fs::remove(no_room);
    const std::string switched = "update: version 0.2.0 failed to start three times before; back to version 0.1.0";
    starts = launch(dir / "bin" / "ticktally", switched);
    EXPECT_EQ(starts.size(), 1u) << read_text(out);
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.1.0"));
    EXPECT_FALSE(read_update_trial(root));
    EXPECT_EQ(rolled_back_version(root), std::optional<std::string>("0.2.0"));
    EXPECT_TRUE(fs::exists(root / "versions" / "0.2.0" / "ticktally"));
}

// Stops at many moments of the start of an update and of the rollback that follows, and of the start of
// an app that runs until it is stopped: right before each child is made (while the supervisor's main
// thread holds the signals, so another of its threads takes the stop, as a desktop library's thread
// does), and from outside at spread moments. Every time the supervisor ends and nothing it started is
// left running.
TEST(Supervisor, AStopAtAnyMomentOfTheStartOrTheRollbackEndsEverything) {
    struct Case {
        std::string name;
        int stop_at_start = 0;  // the start before which the supervisor stops itself; 0 for none
        int stop_after_ms = -1;  // when the test sends the stop; -1 for never
        bool plain = false;      // an app that runs until it is stopped, with no update
    };
    std::vector<Case> cases;
    for (int start = 1; start <= 5; ++start) cases.push_back({fmt::format("right before start {}", start), start, -1});
    for (const int ms : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 80, 120, 200, 300, 500, 800})
        cases.push_back({fmt::format("{} ms after the launch", ms), 0, ms});
    cases.push_back({"right before the start of an app that runs", 1, -1, true});
    for (const int ms : {0, 1, 2, 3, 5, 8, 12, 20})
        cases.push_back({fmt::format("{} ms after the launch of an app that runs", ms), 0, ms, true});
    std::vector<std::unique_ptr<SupervisedRun>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<SupervisedRun>();
        const fs::path root = make_layout(run->dir.path(), {"0.1.0"}, "0.1.0");
        install_script(root, "0.2.0", "kill -SEGV $$");
        std::vector<std::string> env{"XDG_DATA_HOME=" + run->dir.path().string(),
                                     "TT_STAND_IN_OUT=" + (run->dir / "starts").string(),
                                     "TICKTALLY_STOP_TIMEOUT_MS=2000", "TT_STAND_IN_THREAD=1"};
        if (c.stop_at_start > 0) env.push_back(fmt::format("TT_STAND_IN_STOP_AT_START={}", c.stop_at_start));
        run->supervisor =
            c.plain ? spawn_with({TT_SUPERVISED_STAND_IN, "ready"}, env)
                    : spawn_with({(root / "versions" / "0.1.0" / "ticktally").string(), "update", "0.1.0", "0.2.0"}, env);
        ASSERT_GT(run->supervisor, 0) << c.name;
        run->ends.pid = run->supervisor;
        if (c.stop_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
            ::kill(run->supervisor, SIGTERM);
        }
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SupervisedRun& run = *runs[i];
        const auto status = wait_ended(run.supervisor, std::chrono::seconds(60));
        EXPECT_TRUE(status) << "the supervisor kept running: " << read_text(run.dir / "starts");
        run.ends.pid = -1;
        // What it started ends with it (a child that outlived it for a moment is given that moment).
        const auto starts = all_lines_in(run.dir / "starts");
        EXPECT_TRUE(eventually(
            [&] { return std::ranges::none_of(starts, [](const Start& s) { return alive(s.pid); }); },
            std::chrono::seconds(30)))
            << read_text(run.dir / "starts");
        if (cases[i].stop_at_start > 0) {
            EXPECT_LE(starts_in(run.dir / "starts").size(), static_cast<std::size_t>(cases[i].stop_at_start))
                << read_text(run.dir / "starts");
        }
    }
}

// A start runs its program afresh, never the app in a forked copy of the supervisor: a thread of the
// supervisor's (a desktop library's) may hold a lock of its own at the fork, which the copy would find
// taken for good.
TEST(Supervisor, EachStartRunsItsProgramAfreshNotACopyOfTheSupervisor) {
    test::TempDir dir;
    const fs::path out = dir / "starts";
    const pid_t supervisor = spawn_with({TT_SUPERVISED_STAND_IN, "ready"}, {"XDG_DATA_HOME=" + dir.path().string(),
                                                                            "TT_STAND_IN_OUT=" + out.string(),
                                                                            "TT_STAND_IN_HOLD_LOCK=1"});
    ASSERT_GT(supervisor, 0);
    const EndsSupervisor ends{supervisor};
    const auto lock_lines = [&] {
        std::vector<std::string> found;
        for (const Start& s : all_lines_in(out))
            if (s.version == "lock") found.push_back(fmt::format("{}", fmt::join(s.arguments, " ")));
        return found;
    };
    ASSERT_TRUE(eventually([&] { return !lock_lines().empty(); })) << read_text(out);
    EXPECT_EQ(lock_lines(), std::vector<std::string>{"free"}) << read_text(out);
    ::kill(supervisor, SIGTERM);
    EXPECT_TRUE(wait_ended(supervisor, std::chrono::seconds(30)));
}

// An app that ignores the stop, or is stuck: the supervisor kills it once the stop timeout has passed,
// and ends.
TEST(Supervisor, AStopThatTheAppIgnoresEndsInAKill) {
    test::TempDir dir;
    const fs::path out = dir / "starts";
    const pid_t supervisor = spawn_with({TT_SUPERVISED_STAND_IN, "deaf"}, {"XDG_DATA_HOME=" + dir.path().string(),
                                                                           "TT_STAND_IN_OUT=" + out.string(),
                                                                           "TICKTALLY_STOP_TIMEOUT_MS=500"});
    ASSERT_GT(supervisor, 0);
    const EndsSupervisor ends{supervisor};
    ASSERT_TRUE(eventually([&] { return starts_in(out).size() == 1; })) << read_text(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its SIGTERM is ignored by now
    ::kill(supervisor, SIGTERM);
    const auto status = wait_ended(supervisor, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the supervisor kept waiting for an app that ignores the stop";
    EXPECT_EQ(*status, W_EXITCODE(128 + SIGKILL, 0));
    EXPECT_TRUE(eventually([&] { return !alive(starts_in(out)[0].pid); }, std::chrono::seconds(10)));
}

// The launcher asks the program which version to start, so the two never read the trial differently:
// a trial as the program writes it starts the version before, which runs the new one; a file that is
// empty, cut short, garbage, written with CRLF or without its count is no trial for either, and the
// version `current` names starts under its own supervisor.
TEST(Supervisor, TheLauncherAndTheProgramTakeATrialFileAlike) {
    struct Case {
        std::string name;
        std::string file;
        std::string supervisor;  // the version whose program supervises
    };
    const std::vector<Case> cases{
        {"as written", "version 0.2.0\nprevious 0.1.0\nfailures 0\n", "0.1.0"},
        {"empty", "", "0.2.0"},
        {"cut short", "version 0.2.0\nprevious 0.1", "0.2.0"},
        {"garbage", std::string("\x7f" "ELF\x01\x00 zz\n", 11), "0.2.0"},
        {"CRLF", "version 0.2.0\r\nprevious 0.1.0\r\nfailures 0\r\n", "0.2.0"},
        {"no count", "version 0.2.0\nprevious 0.1.0\n", "0.2.0"},
    };
    std::vector<std::unique_ptr<SupervisedRun>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<SupervisedRun>();
        const fs::path root = make_layout(run->dir.path(), {"0.1.0", "0.2.0"}, "0.2.0");
        std::ofstream(root / "trial", std::ios::binary) << c.file;
        fs::create_directories(run->dir / "bin");
        fs::copy_file(TT_LAUNCHER_SCRIPT, run->dir / "bin" / "ticktally");
        run->supervisor = spawn_with({(run->dir / "bin" / "ticktally").string(), "ready"},
                                     {"XDG_DATA_HOME=" + run->dir.path().string(),
                                      "TT_STAND_IN_OUT=" + (run->dir / "starts").string()});
        ASSERT_GT(run->supervisor, 0);
        run->ends.pid = run->supervisor;
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SupervisedRun& run = *runs[i];
        EXPECT_TRUE(eventually([&] { return !starts_in(run.dir / "starts").empty(); })) << read_text(run.dir / "starts");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto starts = starts_in(run.dir / "starts");
        ASSERT_EQ(starts.size(), 1u) << read_text(run.dir / "starts");
        EXPECT_EQ(starts[0].version, "0.2.0");
        EXPECT_EQ(starts[0].parent, run.supervisor);
        const fs::path exe = fs::canonical(fs::path("/proc") / std::to_string(run.supervisor) / "exe");
        EXPECT_EQ(exe.parent_path().filename(), cases[i].supervisor);
        ::kill(run.supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(run.supervisor, std::chrono::seconds(30)));
    }
}

// Two launches at the same moment while a new version is on trial: one supervisor runs the app, counts
// the new version's failed starts once and goes back once; the other launch hands over to it once the
// app is ready (it would show its window) and ends. A later start into the tray (a login) ends at once
// and hands nothing over: no window.
TEST(Supervisor, TwoLaunchesAtOnceShareOneSupervisor) {
    test::TempDir dir;
    const fs::path root = make_layout(dir.path(), {"0.1.0"}, "0.1.0");
    install_script(root, "0.2.0", "kill -SEGV $$");
    ASSERT_TRUE(switch_current_on_trial(root, "0.2.0"));
    fs::create_directories(dir / "bin");
    fs::copy_file(TT_LAUNCHER_SCRIPT, dir / "bin" / "ticktally");
    const fs::path out = dir / "starts";
    const fs::path log_file = dir / "hk.fernbrook.ticktally" / "spike.log";
    const std::vector<std::string> env{"XDG_DATA_HOME=" + dir.path().string(), "TT_STAND_IN_OUT=" + out.string()};
    const std::vector<std::string> argv{(dir / "bin" / "ticktally").string(), "update", "0.1.0", "0.2.0"};
    const pid_t first = spawn_with(argv, env);
    const pid_t second = spawn_with(argv, env);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EndsSupervisor ends_first{first}, ends_second{second};

    // One of them hands over and ends; the other runs the version before once it has gone back.
    std::optional<int> status;
    pid_t stayed = -1;
    ASSERT_TRUE(eventually([&] {
        for (const auto& [ended, other] : {std::pair{first, second}, std::pair{second, first}}) {
            int s = 0;
            if (::waitpid(ended, &s, WNOHANG) == ended) {
                status = s;
                stayed = other;
                return true;
            }
        }
        return false;
    })) << read_text(out) << read_text(log_file);
    EXPECT_EQ(*status, W_EXITCODE(0, 0));
    (stayed == first ? ends_second : ends_first).pid = -1;
    const auto starts = starts_in(out);
    std::size_t new_starts = 0;
    for (const Start& s : starts) {
        new_starts += s.version == "0.2.0";
        EXPECT_EQ(s.parent, stayed);
    }
    EXPECT_EQ(new_starts, 3u) << read_text(out);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().version, "0.1.0");
    EXPECT_TRUE(alive(starts.back().pid));
    EXPECT_EQ(lines_with(read_text(log_file), "back to version").size(), 1u) << read_text(log_file);
    EXPECT_EQ(lines_with(read_text(out), "handover").size(), 1u) << read_text(out);

    // A start into the tray while it runs: nothing more starts, nothing is handed over.
    std::vector<std::string> login = argv;
    login.push_back("--background");
    const pid_t third = spawn_with(login, env);
    const auto third_status = wait_ended(third, std::chrono::seconds(30));
    ASSERT_TRUE(third_status);
    EXPECT_EQ(*third_status, W_EXITCODE(0, 0));
    EXPECT_EQ(starts_in(out).size(), starts.size()) << read_text(out);
    EXPECT_EQ(lines_with(read_text(out), "handover").size(), 1u) << read_text(out);
    ::kill(stayed, SIGTERM);
    EXPECT_TRUE(wait_ended(stayed, std::chrono::seconds(30)));
}

// A stop that comes once the app has ended for the restart into an update, before the new version
// starts: the supervisor ends, and the new version never starts.
TEST(Supervisor, AStopBetweenTheUpdateExitAndTheNewStartEndsEverything) {
    test::TempDir dir;
    const fs::path root = make_layout(dir.path(), {"0.1.0", "0.2.0"}, "0.1.0");
    const fs::path out = dir / "starts";
    const pid_t supervisor =
        spawn_with({(root / "versions" / "0.1.0" / "ticktally").string(), "update", "0.1.0", "0.2.0"},
                   {"XDG_DATA_HOME=" + dir.path().string(), "TT_STAND_IN_OUT=" + out.string(),
                    "TT_STAND_IN_STOP_IN_UPDATE=1"});
    ASSERT_GT(supervisor, 0);
    const EndsSupervisor ends{supervisor};
    const auto status = wait_ended(supervisor, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the supervisor kept running: " << read_text(out);
    EXPECT_TRUE(WIFEXITED(*status));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto starts = starts_in(out);
    ASSERT_EQ(starts.size(), 1u) << read_text(out);
    EXPECT_EQ(starts[0].version, "0.1.0");
}

// Ten restarts, crashes and updates in turn, between two versions: each start has the user's own
// arguments, a start after a crash has the tray argument once, and the start after the last update
// has the arguments as they were at first.
TEST(Supervisor, AlternatingRestartsLeaveTheArgumentsAsTheUserGaveThem) {
    const std::vector<std::vector<std::string>> given{{"alternate", "10"}, {"alternate", "10", "--background"}};
    for (const auto& arguments : given) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(arguments, " ")));
        test::TempDir dir;
        const fs::path root = make_layout(dir.path(), {"0.1.0", "0.2.0"}, "0.1.0");
        const fs::path out = dir / "starts";
        std::vector<std::string> argv{(root / "versions" / "0.1.0" / "ticktally").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t supervisor = spawn_with(argv, {"XDG_DATA_HOME=" + dir.path().string(),
                                                   "TT_STAND_IN_OUT=" + out.string(), "TICKTALLY_RESTART_LIMIT=100/1"});
        ASSERT_GT(supervisor, 0);
        const EndsSupervisor ends{supervisor};
        EXPECT_TRUE(eventually([&] { return starts_in(out).size() >= 11; })) << read_text(out);
        const auto starts = starts_in(out);
        ASSERT_EQ(starts.size(), 11u) << read_text(out);
        std::vector<std::string> after_crash = arguments;
        if (std::ranges::find(after_crash, "--background") == after_crash.end()) after_crash.push_back("--background");
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Starts 2, 4, ... follow a crash; 3, 5, ... 11 follow an update.
            EXPECT_EQ(starts[i].arguments, i % 2 == 1 ? after_crash : arguments) << "start " << i + 1;
            EXPECT_EQ(starts[i].parent, supervisor);
        }
        // Five updates from 0.1.0: the last start runs 0.2.0.
        EXPECT_EQ(starts.back().version, "0.2.0");
        ::kill(supervisor, SIGTERM);
        ASSERT_TRUE(wait_ended(supervisor, std::chrono::seconds(30)));
    }
}

// A restart limit that does not parse is said once in the log, with the limit used instead.
TEST(Supervisor, ARestartLimitThatDoesNotParseIsLoggedOnce) {
    const std::vector<std::string> bad{"+3/600", "3.5/600", "0/600", "5/0", "3/600/7", " 3/600", "3/", "-1/600",
                                       "3/99999999999999999999"};
    struct Run {
        std::string limit;
        test::TempDir dir;
        std::future<std::optional<int>> status;
    };
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::string> limits = bad;
    limits.push_back("3/600");
    for (const auto& limit : limits) {
        auto run = std::make_unique<Run>();
        run->limit = limit;
        // One start that ends by itself at once.
        const pid_t pid = spawn_with({TT_SUPERVISED_STAND_IN, "crash", "0", "1"},
                                     {"XDG_DATA_HOME=" + run->dir.path().string(),
                                      "TT_STAND_IN_OUT=" + (run->dir / "starts").string(),
                                      "TICKTALLY_RESTART_LIMIT=" + limit});
        ASSERT_GT(pid, 0);
        run->status = std::async(std::launch::async, [pid] { return wait_ended(pid, std::chrono::seconds(60)); });
        runs.push_back(std::move(run));
    }
    for (auto& run : runs) {
        SCOPED_TRACE(run->limit);
        const auto status = run->status.get();
        ASSERT_TRUE(status);
        const std::string log = read_text(run->dir / "hk.fernbrook.ticktally" / "spike.log");
        const auto notes = lines_with(log, "TICKTALLY_RESTART_LIMIT");
        if (run->limit == "3/600") {
            EXPECT_TRUE(notes.empty()) << log;
        } else {
            ASSERT_EQ(notes.size(), 1u) << log;
            EXPECT_TRUE(notes[0].starts_with(fmt::format("app: TICKTALLY_RESTART_LIMIT \"{}\" is not DEATHS/SECONDS", run->limit)))
                << notes[0];
            EXPECT_TRUE(notes[0].ends_with("; using 5/600")) << notes[0];
        }
    }
}

// The CPU time `pid` has used so far, user and system, in clock ticks; none when it cannot be read.
std::optional<long long> cpu_ticks(pid_t pid) {
    const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Counted from the state: utime and stime are the 12th and the 13th.
    if (fields.size() < 13) return std::nullopt;
    return std::stoll(fields[11]) + std::stoll(fields[12]);
}

// Starts a supervisor side by side with others: from version 0.1.0 of a layout whose version 0.2.0 is
// the stand-in behaving as `behaviour`, updating to it (so 0.2.0 runs on trial), or the stand-in alone.
void start_supervisor(SupervisedRun& run, const std::string& behaviour, bool on_trial, std::vector<std::string> env) {
    env.push_back("XDG_DATA_HOME=" + run.dir.path().string());
    env.push_back("TT_STAND_IN_OUT=" + (run.dir / "starts").string());
    if (on_trial) {
        const fs::path root = make_layout(run.dir.path(), {"0.1.0"}, "0.1.0");
        install_stand_in(root, "0.2.0", behaviour);
        run.supervisor = spawn_with({(root / "versions" / "0.1.0" / "ticktally").string(), "update", "0.1.0", "0.2.0"}, env);
    } else {
        std::vector<std::string> argv{TT_SUPERVISED_STAND_IN};
        std::istringstream words(behaviour);
        for (std::string w; words >> w;) argv.push_back(w);
        run.supervisor = spawn_with(argv, env);
    }
    run.ends.pid = run.supervisor;
}

// An app that closes its end of the socket to its supervisor (a library closed the descriptor, or the
// app has said all it will): the supervisor has nothing more to read there and rests until the app
// ends, on trial (before it was ready or after), once the trial has passed, and with no trial at all.
// A check of CPU use, not of time: over 3 s a supervisor that rests uses next to none of it, one that
// polls a socket at its end uses all of it.
TEST(Supervisor, TheSupervisorRestsOnceTheAppHasClosedItsSocket) {
    struct Case {
        std::string name;
        std::string behaviour;
        bool on_trial;
        std::vector<std::string> env;
        std::string settled;  // a line of the log there before the measure; empty for none
    };
    const std::vector<Case> cases{
        {"ready, then closed, on trial", "tell ready . close", true, {}, ""},
        {"ready, then closed, after its trial passed", "tell ready . close", true, {"TICKTALLY_TRIAL_RUN_MS=300"},
         "update: version 0.2.0 is ready and ran"},
        {"closed before it was ready, on trial", "tell close", true, {}, ""},
        {"ready, then closed, with no trial", "tell ready . close", false, {}, ""},
        {"closed before it was ready, with no trial", "tell close", false, {}, ""},
    };
    std::vector<std::unique_ptr<SupervisedRun>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<SupervisedRun>();
        start_supervisor(*run, c.behaviour, c.on_trial, c.env);
        ASSERT_GT(run->supervisor, 0) << c.name;
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SupervisedRun& run = *runs[i];
        const fs::path log_file = run.dir / "hk.fernbrook.ticktally" / "spike.log";
        ASSERT_TRUE(eventually([&] {
            return !lines_with(read_text(run.dir / "starts"), "closed").empty() &&
                   (cases[i].settled.empty() || !lines_with(read_text(log_file), cases[i].settled).empty());
        })) << read_text(run.dir / "starts") << read_text(log_file);
    }
    std::vector<std::optional<long long>> before;
    for (const auto& run : runs) before.push_back(cpu_ticks(run->supervisor));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long window = 3 * ::sysconf(_SC_CLK_TCK);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SupervisedRun& run = *runs[i];
        const auto after = cpu_ticks(run.supervisor);
        ASSERT_TRUE(after && before[i]) << "the supervisor ended: " << read_text(run.dir / "starts");
        EXPECT_LT(*after - *before[i], window / 10)
            << "the supervisor's CPU ticks over 3 s (" << window << " ticks): " << *after - *before[i];
        // The start it watches still runs.
        const auto starts = starts_in(run.dir / "starts");
        ASSERT_EQ(starts.size(), cases[i].on_trial ? 2u : 1u) << read_text(run.dir / "starts");
        EXPECT_TRUE(alive(starts.back().pid));
        ::kill(run.supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(run.supervisor, std::chrono::seconds(30)));
        run.ends.pid = -1;
    }
}

// Only a whole line that is exactly "ready" says that a new version is ready: the end of a longer line,
// however its pieces come, is no line of its own; a "ready" line that follows a long one counts.
TEST(Supervisor, OnlyAWholeLineSaysReady) {
    const std::string xs(70, 'x');
    struct Case {
        std::string name;
        std::string told;  // the stand-in's parts (see `tell`)
        bool ready;
    };
    const std::vector<Case> cases{
        {"70 bytes, then \"ready\" on the same line", xs + " ready .", false},
        {"\"ready\", then more on the same line", "ready now .", false},
        {"a line of 70 bytes, then \"ready\" on a line of its own", xs + " . ready .", true},
        {"\"ready\" in pieces", "re ad y .", true},
    };
    std::vector<std::unique_ptr<SupervisedRun>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<SupervisedRun>();
        start_supervisor(*run, "tell " + c.told, true, {"TICKTALLY_READY_TIMEOUT_MS=10000", "TICKTALLY_TRIAL_RUN_MS=300"});
        ASSERT_GT(run->supervisor, 0) << c.name;
        runs.push_back(std::move(run));
    }
    const std::string passed = "update: version 0.2.0 is ready and ran";
    const std::string not_ready = "update: version 0.2.0 was not ready within 10 s";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SupervisedRun& run = *runs[i];
        const fs::path log_file = run.dir / "hk.fernbrook.ticktally" / "spike.log";
        EXPECT_TRUE(eventually([&] {
            const std::string log = read_text(log_file);
            return !lines_with(log, passed).empty() || !lines_with(log, not_ready).empty();
        })) << read_text(log_file);
        const std::string log = read_text(log_file);
        EXPECT_EQ(lines_with(log, passed).size(), cases[i].ready ? 1u : 0u) << log;
        EXPECT_EQ(lines_with(log, not_ready).size(), cases[i].ready ? 0u : 1u) << log;
        ::kill(run.supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(run.supervisor, std::chrono::seconds(30)));
        run.ends.pid = -1;
    }
}

// A version on trial that is ready, installs a newer one and asks for the restart before its own trial
// has passed: the newer version goes on trial against the last version that started, not against the
// one still on trial, whatever the trial file its updater wrote says. When the newer one fails, that
// version runs again and `current` names it, and the log says so in one line.
TEST(Supervisor, AnUpdateInstalledDuringATrialGoesBackToTheLastVersionThatStarted) {
    struct Case {
        std::string name;
        std::vector<std::string> env;
    };
    const std::vector<Case> cases{
        {"its updater puts the newer version on trial as this one does", {}},
        {"its updater puts the newer version on trial against itself", {"TT_STAND_IN_TRIAL_AGAINST_SELF=1"}},
    };
    const std::vector<std::string> arguments{"update", "0.2.0", "0.3.0", "0.4.0"};
    struct Run {
        SupervisedRun run;
        fs::path root;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<Run>();
        run->root = make_layout(run->run.dir.path(), {"0.2.0", "0.3.0"}, "0.2.0");
        install_script(run->root, "0.4.0", "kill -SEGV $$");
        std::vector<std::string> argv{(run->root / "versions" / "0.2.0" / "ticktally").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env{"XDG_DATA_HOME=" + run->run.dir.path().string(),
                                     "TT_STAND_IN_OUT=" + (run->run.dir / "starts").string()};
        env.insert(env.end(), c.env.begin(), c.env.end());
        run->run.supervisor = spawn_with(argv, env);
        ASSERT_GT(run->run.supervisor, 0) << c.name;
        run->run.ends.pid = run->run.supervisor;
        runs.push_back(std::move(run));
    }
    const std::string back = fmt::format(
        "update: version 0.4.0 failed to start three times (the last time it ended by signal {} ({}) before it was "
        "ready); back to version 0.2.0",
        SIGSEGV, strsignal(SIGSEGV));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& r = *runs[i];
        const fs::path out = r.run.dir / "starts";
        const fs::path log_file = r.run.dir / "hk.fernbrook.ticktally" / "spike.log";
        EXPECT_TRUE(eventually([&] {
            const auto starts = starts_in(out);
            return !lines_with(read_text(log_file), "back to version").empty() && !starts.empty() &&
                   starts.back().arguments.back() == "--background" && starts.back().version != "0.4.0";
        })) << read_text(out) << read_text(log_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string log = read_text(log_file);
        EXPECT_EQ(lines_with(log, "back to version"), std::vector<std::string>{back}) << log;
        EXPECT_EQ(lines_with(log, "update: starting version 0.4.0"),
                  std::vector<std::string>{"update: starting version 0.4.0; version 0.2.0 comes back if it fails to start"})
            << log;
        std::vector<std::string> versions;
        for (const Start& s : starts_in(out)) versions.push_back(s.version);
        EXPECT_EQ(versions, (std::vector<std::string>{"0.2.0", "0.3.0", "0.4.0", "0.4.0", "0.4.0", "0.2.0"}))
            << read_text(out);
        const Start last = starts_in(out).back();
        EXPECT_EQ(last.parent, r.run.supervisor);
        EXPECT_TRUE(alive(last.pid));
        EXPECT_EQ(fs::read_symlink(r.root / "current"), fs::path("versions/0.2.0"));
        EXPECT_EQ(rolled_back_version(r.root), std::optional<std::string>("0.4.0"));
        EXPECT_FALSE(read_update_trial(r.root));
        ::kill(r.run.supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(r.run.supervisor, std::chrono::seconds(30)));
        r.run.ends.pid = -1;
    }
}

// The launcher, the supervisor and the updater read the trial, the way back and the rolled-back mark
// without ever blocking: a named pipe at one of those paths is none of them. Launched through the
// launcher, the app runs and installs its update, the new version runs, and a stop ends everything.
TEST(Supervisor, AStateFileThatIsANamedPipeIsNone) {
    const std::vector<std::string> names{"trial", "way-back", "rolled-back"};
    std::vector<std::unique_ptr<SupervisedRun>> runs;
    for (const std::string& name : names) {
        auto run = std::make_unique<SupervisedRun>();
        const fs::path root = make_layout(run->dir.path(), {"0.1.0", "0.2.0"}, "0.1.0");
        ASSERT_EQ(::mkfifo((root / name).c_str(), 0600), 0) << std::strerror(errno);
        fs::create_directories(run->dir / "bin");
        fs::copy_file(TT_LAUNCHER_SCRIPT, run->dir / "bin" / "ticktally");
        run->supervisor = spawn_with({(run->dir / "bin" / "ticktally").string(), "update", "0.1.0", "0.2.0"},
                                     {"XDG_DATA_HOME=" + run->dir.path().string(),
                                      "TT_STAND_IN_OUT=" + (run->dir / "starts").string()});
        ASSERT_GT(run->supervisor, 0) << name;
        run->ends.pid = run->supervisor;
        runs.push_back(std::move(run));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        SupervisedRun& run = *runs[i];
        const fs::path out = run.dir / "starts";
        EXPECT_TRUE(eventually([&] {
            const auto starts = starts_in(out);
            return starts.size() == 2 && starts.back().version == "0.2.0";
        })) << read_text(out);
        const auto starts = starts_in(out);
        ASSERT_FALSE(starts.empty()) << "nothing started";
        EXPECT_EQ(starts.front().version, "0.1.0");
        for (const Start& s : starts) EXPECT_EQ(s.parent, run.supervisor);
        ::kill(run.supervisor, SIGTERM);
        EXPECT_TRUE(wait_ended(run.supervisor, std::chrono::seconds(30))) << "the stop did not end the supervisor";
        run.ends.pid = -1;
        EXPECT_TRUE(eventually([&] { return std::ranges::none_of(starts, [](const Start& s) { return alive(s.pid); }); },
                               std::chrono::seconds(30)))
            << read_text(out);
    }
}

// Trials that cross: a version on trial installs a newer one and then passes, fails, is killed or is gone
// back from by a cut; an updater that writes its own count of failures; a "ready" that comes after the
// readiness time; `current` gone as the app ends for its update. Each ends with a version that passed a
// trial (or ran before any update) running under the supervisor, `current` naming it; a version that
// never proves itself starts its trial's three times (none when it is dropped with the version that
// installed it), and no way back is ever missing.
TEST(Supervisor, CrossingTrialsAlwaysEndOnAProvenVersion) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> versions;  // behaviour of each version besides 0.1.0, "sh:" a script
        std::vector<std::string> arguments;           // the user's, for every launch
        std::vector<std::string> env;
        bool on_trial = false;  // 0.2.0 is installed and on trial before the first launch
        std::string interrupt;  // the log's line after which the first supervisor is ended; empty for none
        int interrupt_signal = SIGTERM;  // how: the user's quit or logout, or a power cut
        std::string ends_with;           // the version running in the end
        std::string settled;             // the log's line that comes before the end
        std::string unproven;            // a version that never proves itself
        std::size_t unproven_starts = 3;  // how often it starts: its trial's three times, or not at all
        bool current_kept = true;  // `current` names it in the end
    };
    const std::string segv = "sh:kill -SEGV $$";
    const std::vector<Case> cases{
        {"a version on trial installs a newer one and passes; the user quits; the newer one cannot start",
         {{"0.2.0", "stage 0.3.0"}, {"0.3.0", segv}}, {"ready"}, {"TICKTALLY_TRIAL_RUN_MS=300"}, true,
         "update: version 0.2.0 is ready and ran", SIGTERM, "0.2.0", "back to version 0.2.0", "0.3.0"},
        {"a version on trial installs a newer one and keeps dying",
         {{"0.2.0", "stage 0.3.0 300"}, {"0.3.0", segv}}, {"ready"}, {}, true, "", SIGTERM, "0.1.0",
         "back to version 0.1.0", "0.3.0", 0},
        {"a version on trial installs a newer one, dies once, and the supervisor is killed",
         {{"0.2.0", "stage 0.3.0 300"}, {"0.3.0", segv}}, {"ready"}, {}, true,
         "update: version 0.2.0 ended by signal", SIGKILL, "0.1.0", "back to version 0.1.0", "0.3.0"},
        {"a power cut right after `current` goes back",
         {{"0.2.0", segv}}, {"update", "0.1.0", "0.2.0"}, {}, false, "cut", 0, "0.1.0", "update: starting version 0.2.0", "0.2.0"},
        {"the updater writes three failures into the new version's trial",
         {{"0.2.0", segv}}, {"update", "0.1.0", "0.2.0"}, {"TT_STAND_IN_TRIAL_FAILURES=3"}, false, "", SIGTERM,
         "0.1.0", "back to version 0.1.0", "0.2.0"},
        {"the new version says it is ready after the readiness time, while it is stopped",
         {{"0.2.0", "late 4000"}}, {"update", "0.1.0", "0.2.0"},
         {"TICKTALLY_READY_TIMEOUT_MS=3000", "TICKTALLY_TRIAL_RUN_MS=300", "TICKTALLY_STOP_TIMEOUT_MS=3000"}, false,
         "", SIGTERM, "0.1.0", "back to version 0.1.0", "0.2.0"},
        {"`current` is gone as the app ends for its update",
         {{"0.2.0", "ready"}}, {"update", "0.1.0", "0.2.0"},
         {"TT_STAND_IN_NO_CURRENT_IN_UPDATE=1", "TICKTALLY_TRIAL_RUN_MS=300"}, false, "", SIGTERM, "0.2.0",
         "update: version 0.2.0 is ready and ran", "", 0, false},
    };
    // Every layout is made before any case starts a process, which would keep a program that another
    // case is still writing open for writing, so that it could not be run.
    std::vector<std::unique_ptr<test::TempDir>> dirs;
    for (const Case& c : cases) {
        const test::TempDir& dir = *dirs.emplace_back(std::make_unique<test::TempDir>());
        const fs::path root = make_layout(dir.path(), {"0.1.0"}, "0.1.0");
        for (const auto& [version, behaviour] : c.versions) {
            if (behaviour.starts_with("sh:")) install_script(root, version, behaviour.substr(3));
            else install_stand_in(root, version, behaviour);
        }
        fs::create_directories(dir / "bin");
        fs::copy_file(TT_LAUNCHER_SCRIPT, dir / "bin" / "ticktally");
        if (c.on_trial) {
            ASSERT_TRUE(switch_current_on_trial(root, "0.2.0"));
        }
    }
    // Plays one case; what went wrong, or nothing.
    auto play = [](const Case& c, const test::TempDir& dir) -> std::string {
        const fs::path root = dir / "lib" / "ticktally";
        const fs::path out = dir / "starts";
        const fs::path log_file = dir / "hk.fernbrook.ticktally" / "spike.log";
        const fs::path cut = dir / "cut";
        std::vector<std::string> env{"XDG_DATA_HOME=" + dir.path().string(), "TT_STAND_IN_OUT=" + out.string(),
                                     "TT_STAND_IN_CUT_AFTER_SWITCH=" + cut.string()};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> argv{(dir / "bin" / "ticktally").string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto story = [&] { return "starts:\n" + read_text(out) + "log:\n" + read_text(log_file); };

        if (c.interrupt == "cut") std::ofstream(cut) << "cut\n";
        pid_t supervisor = spawn_with(argv, env);
        if (supervisor <= 0) return "cannot launch";
        EndsSupervisor first{supervisor};
        if (!c.interrupt.empty()) {
            if (c.interrupt == "cut") {
                if (!wait_ended(supervisor, std::chrono::seconds(60))) return "no cut came\n" + story();
            } else {
                if (!eventually([&] { return !lines_with(read_text(log_file), c.interrupt).empty(); }))
                    return "no line \"" + c.interrupt + "\"\n" + story();
                ::kill(supervisor, c.interrupt_signal);
                if (!wait_ended(supervisor, std::chrono::seconds(30))) return "the supervisor did not end\n" + story();
            }
            first.pid = -1;
            if (!eventually([&] {
                    return std::ranges::none_of(starts_in(out), [](const Start& s) { return alive(s.pid); });
                }))
                return "a start outlived its supervisor\n" + story();
            supervisor = spawn_with(argv, env);
            if (supervisor <= 0) return "cannot launch again";
        }
        const EndsSupervisor second{supervisor};
        const bool settled = eventually([&] {
            const auto starts = starts_in(out);
            return !lines_with(read_text(log_file), c.settled).empty() && !starts.empty() &&
                   starts.back().version == c.ends_with && starts.back().parent == supervisor &&
                   alive(starts.back().pid) &&
                   (!c.current_kept || fs::read_symlink(root / "current") == fs::path("versions/" + c.ends_with));
        });
        // Nothing more happens.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string wrong;
        const auto starts = starts_in(out);
        if (!settled || starts.empty() || starts.back().version != c.ends_with || !alive(starts.back().pid))
            wrong += "version " + c.ends_with + " does not run in the end\n";
        if (c.current_kept && fs::read_symlink(root / "current") != fs::path("versions/" + c.ends_with))
            wrong += "`current` does not name " + c.ends_with + "\n";
        if (!c.unproven.empty()) {
            const auto n = std::ranges::count_if(starts, [&](const Start& s) { return s.version == c.unproven; });
            if (static_cast<std::size_t>(n) != c.unproven_starts)
                wrong += fmt::format("version {} started {} times\n", c.unproven, n);
        }
        const std::string log = read_text(log_file);
        if (!lines_with(log, "cannot go back").empty()) wrong += "a way back was missing\n";
        if (c.name.find("readiness time") != std::string::npos && !lines_with(log, "is ready and ran").empty())
            wrong += "a late \"ready\" passed the trial\n";
        ::kill(supervisor, SIGTERM);
        (void)wait_ended(supervisor, std::chrono::seconds(30));
        return wrong.empty() ? "" : wrong + story();
    };
    std::vector<std::future<std::string>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        runs.push_back(std::async(std::launch::async, play, std::cref(cases[i]), std::cref(*dirs[i])));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string wrong = runs[i].get();
        EXPECT_EQ(wrong, "") << cases[i].name;
    }
}

}  // namespace
}  // namespace tt
