// ttinvoke as a user runs it: a real process on a new data folder, one command per run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_app.h"
#include "util/clock.h"
#include "util/json.h"

extern char** environ;

namespace tt {
namespace {

struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs ttinvoke with the given arguments; its output streams go to files in `dir`. `env` replaces or adds
// "NAME=value" entries of this process's environment.
Run run_ttinvoke(const test::TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const auto out = dir / "stdout";
    const auto err = dir / "stderr";
    std::vector<std::string> argv_text{TT_TTINVOKE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : env) replaced = replaced || extra.starts_with(name + "=");
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TT_TTINVOKE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (spawned != 0) {
        run.err = "could not start ttinvoke";
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Runs ttinvoke on the data folder `dir`/data with the given command and arguments.
Run ttinvoke(const test::TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{(dir / "data").string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_ttinvoke(dir, all, env);
}

TEST(Ttinvoke, ClocksOnBackDatedAndOffIntoAnEntry) {
    test::TempDir dir;
    const std::int64_t before = system_clock().now_ms();
    auto started = ttinvoke(dir, {"start_timer", R"({"description":" Budget review ","projectId":"p1","taskId":"t1","minutesAgo":30})"});
    const std::int64_t after = system_clock().now_ms();
    ASSERT_EQ(started.exit_code, 0) << started.err;
    auto timer = Json::parse(started.out);
    EXPECT_EQ(timer["description"], "Budget review");
    EXPECT_EQ(timer["projectId"], "p1");
    const std::int64_t start = timer["startedAt"].get<std::int64_t>();
    EXPECT_GE(start, before - 1'800'000);
    EXPECT_LE(start, after - 1'800'000);

    auto state_run = ttinvoke(dir, {"timer_state", R"({"since":"1970-01-05"})"});
    ASSERT_EQ(state_run.exit_code, 0) << state_run.err;
    auto state = Json::parse(state_run.out);
    EXPECT_EQ(state["timer"], timer);
    EXPECT_EQ(state["idle"], nullptr);
    EXPECT_TRUE(state["entries"].empty());
    EXPECT_TRUE(state["unsynced"].empty());

    auto stopped = ttinvoke(dir, {"stop_timer"});
    ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
    auto entry = Json::parse(stopped.out);
    EXPECT_EQ(entry["description"], "Budget review");
    EXPECT_EQ(entry["startedAt"], start);
    EXPECT_GE(entry["durationSeconds"].get<std::int64_t>(), 1800);
    EXPECT_EQ(entry["syncStatus"], "pending");

    auto again = ttinvoke(dir, {"timer_state", R"({"since":"1970-01-05"})"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    auto after_stop = Json::parse(again.out);
    EXPECT_EQ(after_stop["timer"], nullptr);
    ASSERT_EQ(after_stop["unsynced"].size(), 1u);
    EXPECT_EQ(after_stop["unsynced"][0]["localId"], entry["localId"]);

    EXPECT_EQ(ttinvoke(dir, {"stop_timer"}).out, "null\n");
}

TEST(Ttinvoke, UnknownCommandsAndRefusalsGoToStandardErrorWithExitOne) {
    test::TempDir dir;
    auto unknown = ttinvoke(dir, {"start_timers"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Command start_timers not found\n");
    EXPECT_EQ(unknown.out, "");
    // A mistyped line makes no data folder, so no empty store appears where the user's was meant.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));

    auto refused = ttinvoke(dir, {"start_timer", "{}"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "command start_timer missing required key description\n");
    EXPECT_EQ(refused.out, "");
}

TEST(Ttinvoke, HelpListsTheCommandsWithTheirArguments) {
    test::TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        auto help = run_ttinvoke(dir, {flag}, {});
        EXPECT_EQ(help.exit_code, 0) << flag;
        EXPECT_EQ(help.err, "") << flag;
        EXPECT_TRUE(help.out.starts_with("usage: ttinvoke DATA_DIR COMMAND [JSON]\n")) << help.out;
        EXPECT_NE(help.out.find("\n  get_settings\n"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\n  start_timer {description: string, projectId?: string, taskId?: string, "
                                "minutesAgo?: integer}\n"),
                  std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("\n  resolve_idle {choice: \"keep\"|\"discard\"|\"split\"}\n"), std::string::npos)
            << help.out;
    }
    // Without a command it says how it is used and where the list is, with the status of a usage error.
    auto bare = run_ttinvoke(dir, {(dir / "data").string()}, {});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.err, "usage: ttinvoke DATA_DIR COMMAND [JSON]\nTry 'ttinvoke --help' for the commands.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(Ttinvoke, AddressesOpenInTheUsersBrowser) {
    test::TempDir dir;
    // A stand-in browser, registered as the desktop's handler of web addresses.
    const auto opened = dir / "opened";
    const auto browser = dir / "browser.sh";
    {
        std::ofstream script(browser);
        script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "xdg-data" / "applications");
    std::filesystem::create_directories(dir / "xdg-config");
    {
        std::ofstream entry(dir / "xdg-data" / "applications" / "tt-test-browser.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
              << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream mime(dir / "xdg-config" / "mimeapps.list");
        mime << "[Default Applications]\nx-scheme-handler/http=tt-test-browser.desktop\n"
                "x-scheme-handler/https=tt-test-browser.desktop\n";
    }
    const auto run = ttinvoke(dir, {"open_site", R"({"page":"help"})"},
                              {"XDG_DATA_HOME=" + (dir / "xdg-data").string(),
                               "XDG_DATA_DIRS=" + (dir / "xdg-data").string(),
                               "XDG_CONFIG_HOME=" + (dir / "xdg-config").string(),
                               "TICKTALLY_SITE_URL=https://site.example"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The browser starts on its own; give it a moment.
    for (int i = 0; i < 100 && slurp(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slurp(opened), "https://site.example/guides\n");
}

}  // namespace
}  // namespace tt
