#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/log.h"
#include "store/settings.h"
#include "support/files.h"
#include "support/release_signing.h"
#include "support/test_app.h"
#include "update/install.h"
#include "update/update_keeper.h"
#include "update/updates.h"

namespace tt {
namespace {

namespace fs = std::filesystem;
using namespace update_state;
using E = test::ArchiveEntry;

// Records the update status each time `update-changed` reaches the windows.
class StatusRecorder final : public Shell {
public:
    explicit StatusRecorder(Updates& updates) : updates_(updates) {}
    void refresh_tray() override {}
    void emit(std::string_view event, const std::string&) override {
        if (event != "update-changed") return;
        std::lock_guard lock(mutex_);
        seen_.push_back(update_status_json(lock_update_status(updates_)).dump());
    }
    void show_popover() override {}
    std::expected<void, std::string> open_workspace_window() override { return {}; }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    void quit() override {}
    std::expected<std::string, std::string> set_shortcut(const std::string& a) override { return a; }
    std::string current_shortcut() override { return ""; }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    Updates& updates_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};


// Answers every request with `total` bytes, chunked so that no length warns the client, written from
// one fixed buffer so that serving holds no memory of its own.
class ChunkedFloodServer {
public:
    explicit ChunkedFloodServer(std::uint64_t total) : total_(total) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~ChunkedFloodServer() {
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ticktally-0.3.0.tar.gz"; }

private:
    void serve(std::stop_token stop) {
        static const std::string block(64 * 1024, '\x5a');
        const std::string chunk_head = fmt::format("{:x}\r\n", block.size());
        while (!stop.stop_requested()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            auto send_all = [client](std::string_view data) {
                while (!data.empty()) {
                    const ssize_t n = ::send(client, data.data(), data.size(), MSG_NOSIGNAL);
                    if (n <= 0) return false;
                    data.remove_prefix(static_cast<std::size_t>(n));
                }
                return true;
            };
            bool open = send_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (std::uint64_t sent = 0; open && sent < total_ && !stop.stop_requested(); sent += block.size())
                open = send_all(chunk_head) && send_all(block) && send_all("\r\n");
            if (open) send_all("0\r\n\r\n");
            ::close(client);
        }
    }

    std::uint64_t total_;
    int fd_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

// The process's peak resident memory in KiB since the last reset_peak_memory().
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

struct UpdateCycleTest : ::testing::Test {
    UpdateCycleTest() {
        fs::create_directories(root / "versions" / "0.2.0");
        std::ofstream(root / "versions" / "0.2.0" / kProgramName) << test::stand_in_program("0.2.0");
        fs::permissions(root / "versions" / "0.2.0" / kProgramName, fs::perms::owner_all);
        fs::create_directory_symlink("versions/0.2.0", root / "current");

        updates.config = {feed.base_url() + "/latest.json", signer.public_key_file_base64(), "0.2.0", root,
                          std::uint64_t{1} << 30};
        updates.runtime = &app.runtime;
        app.context.updates = &updates;
        app.context.shell = &recorder;
    }

    static std::string release(const std::string& version) {
        return test::make_tar({E::program(test::stand_in_program(version)), E::dir("share"),
                               E::file("share/notes.txt", "notes"), E::symlink("share/latest", "notes.txt"),
                               E::dir("lib"), E::symlink("lib/notes", "../share/latest")});
    }

    // Puts up a manifest for `version` pointing at `archive` with `signature`.
    void publish(const std::string& version, const std::string& archive, const std::string& signature,
                 const std::string& platform = "linux-x86_64") {
        feed.put("/ticktally-" + version + ".tar.gz", archive);
        feed.put("/latest.json", manifest(version, feed.base_url() + "/ticktally-" + version + ".tar.gz", signature, platform));
    }
    static std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                                const std::string& platform = "linux-x86_64") {
        return nlohmann::json{{"version", version},
                              {"platforms", {{platform, {{"url", url}, {"signature", test::base64(signature)}}}}}}
            .dump();
    }
    void publish_signed(const std::string& version, const std::string& archive) {
        publish(version, archive, signer.sign(archive, "timestamp:1\tversion:" + version));
    }

    std::string status() { return app.ok("update_status"); }
    fs::path current_target() { return fs::read_symlink(root / "current"); }

    test::TempDir dir;
    fs::path root = dir.path();
    test::FakeUpdateFeed feed;
    test::MinisignTestKey signer;
    test::TestApp app;
    Updates updates;
    StatusRecorder recorder{updates};
};

TEST_F(UpdateCycleTest, ASignedReleaseIsInstalledAndTheRestartRunsIt) {
    EXPECT_EQ(status(), R"({"state":"idle"})");
    publish_signed("0.3.0", release("0.3.0"));
    EXPECT_EQ(app.ok("check_for_update"), "null");
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{R"({"state":"checking"})",
                                                         R"({"state":"installing","version":"0.3.0"})",
                                                         R"({"state":"ready","version":"0.3.0"})"}));
    EXPECT_EQ(current_target(), fs::path("versions/0.3.0"));
    EXPECT_EQ(read_text(root / "versions/0.3.0/share/latest"), "notes");
    EXPECT_EQ(read_text(root / "versions/0.3.0/lib/notes"), "notes") << "a chain of links within the folder";
    EXPECT_TRUE(fs::exists(root / "versions/0.2.0/ticktally")) << "the running version stays";
    EXPECT_EQ(read_update_trial(root), (UpdateTrial{"0.3.0", "0.2.0", 0})) << "on trial against the running version";

    // Nothing more happens until the restart.
    EXPECT_EQ(app.ok("check_for_update"), "null");
    EXPECT_EQ(recorder.seen().size(), 3u);

    // The restart: the workspace window's state is kept, then the program behind `current` runs.
    bool bounds_saved = false;
    updates.workspace_open = [] { return true; };
    updates.save_workspace_bounds = [&] { bounds_saved = true; };
    const fs::path out = dir / "ran.txt";
    int exit_status = -1;
    updates.restart_app = [&] {
        const pid_t child = fork();
        if (child == 0) {
            setenv("TT_STAND_IN_OUT", out.c_str(), 1);
            (void)exec_current_program(root, {"--background"});
            _exit(127);
        }
        waitpid(child, &exit_status, 0);
    };
    EXPECT_EQ(app.ok("restart_to_update"), "null");
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(read_text(out), "0.3.0 --background\n");
    EXPECT_TRUE(bounds_saved);
    EXPECT_EQ(get_setting(*app.store, "workspace_reopen").value(), std::optional<std::string>("true"));
}

TEST_F(UpdateCycleTest, AZstdReleaseInstallsToo) {
    const std::string archive = test::make_tar({E::program(test::stand_in_program("0.3.1"))}, true);
    publish_signed("0.3.1", archive);
    app.ok("check_for_update");
    EXPECT_EQ(status(), R"({"state":"ready","version":"0.3.1"})");
    EXPECT_EQ(current_target(), fs::path("versions/0.3.1"));
}

TEST_F(UpdateCycleTest, RefusedReleasesLeaveCurrentAlone) {
    test::MinisignTestKey other;
    const std::string good = release("0.3.0");
    std::string tampered = good;
    tampered[tampered.size() / 2] ^= 0x01;
    auto with_entries = [](std::vector<E> extra) {
        extra.insert(extra.begin(), E::program(test::stand_in_program("0.3.0")));
        return test::make_tar(extra);
    };
    auto with_entry = [&](E extra) { return with_entries({std::move(extra)}); };
    struct Case {
        const char* name;
        std::string archive;
        std::string signature;
        std::string_view message;
    };
    const Case cases[] = {
        {"tampered archive", tampered, signer.sign(good, "version:0.3.0"), kUpdateBadSignature},
        {"another key", good, other.sign(good, "version:0.3.0"), kUpdateBadSignature},
        {"another version", good, signer.sign(good, "version:0.2.9"), kUpdateBadSignature},
        {"no version", good, signer.sign(good, "timestamp:1"), kUpdateBadSignature},
        {"legacy algorithm", good, signer.sign(good, "version:0.3.0", "Ed"), kUpdateBadSignature},
        {"dot-dot", with_entry(E::file("../escaped", "x")), "", kUpdateNotInstalled},
        {"inner dot-dot", with_entry(E::file("share/../../escaped", "x")), "", kUpdateNotInstalled},
        {"absolute path", with_entry(E::file((fs::temp_directory_path() / "tt-escaped").string(), "x")), "", kUpdateNotInstalled},
        {"link out", with_entry(E::symlink("out", "../../..")), "", kUpdateNotInstalled},
        {"absolute link", with_entry(E::symlink("out", "/etc")), "", kUpdateNotInstalled},
        // Each link alone stays inside; followed through one another they climb out.
        {"link chain", with_entries({E::dir("p"), E::symlink("p/q", ".."), E::symlink("esc", "p/q/p/q/../../../..")}),
         "", kUpdateNotInstalled},
        {"link changed by a later one", with_entries({E::dir("p"), E::symlink("esc", "p/q/../.."), E::symlink("p/q", "..")}),
         "", kUpdateNotInstalled},
        {"link loop", with_entries({E::symlink("a", "b"), E::symlink("b", "a")}), "", kUpdateNotInstalled},
        {"hard link", with_entry(E::hardlink("hard", "ticktally")), "", kUpdateNotInstalled},
        {"device", with_entry(E::device("tty")), "", kUpdateNotInstalled},
        {"no program", test::make_tar({E::file("readme", "x")}), "", kUpdateNotInstalled},
        {"not an archive", "plain bytes", "", kUpdateNotInstalled},
    };
    for (const auto& c : cases) {
        updates.status = Idle{};
        publish("0.3.0", c.archive, c.signature.empty() ? signer.sign(c.archive, "version:0.3.0") : c.signature);
        app.ok("check_for_update");
        const auto s = lock_update_status(updates);
        ASSERT_TRUE(std::holds_alternative<Failed>(s)) << c.name << ": " << update_status_json(s).dump();
        EXPECT_EQ(std::get<Failed>(s).message, c.message) << c.name;
        EXPECT_EQ(std::get<Failed>(s).checked_at_ms, app.clock.now_ms());
        EXPECT_EQ(current_target(), fs::path("versions/0.2.0")) << c.name;
        EXPECT_FALSE(fs::exists(root / "versions/0.3.0")) << c.name;
        EXPECT_FALSE(fs::exists(root / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tt-escaped")) << c.name;
    }
    // Nothing half-unpacked stays behind.
    for (const auto& e : fs::directory_iterator(root / "versions")) EXPECT_EQ(e.path().filename(), "0.2.0");
}

TEST_F(UpdateCycleTest, RedirectsAreFollowedOnlyWithinTheScheme) {
    const std::string archive = release("0.3.0");
    feed.put("/files/ticktally-0.3.0.tar.gz", archive);
    feed.redirect("/ticktally-0.3.0.tar.gz", "/mirror/ticktally-0.3.0.tar.gz", 302);
    feed.redirect("/mirror/ticktally-0.3.0.tar.gz", feed.base_url() + "/files/ticktally-0.3.0.tar.gz", 307);
    feed.put("/releases/latest.json", manifest("0.3.0", feed.base_url() + "/ticktally-0.3.0.tar.gz",
                                               signer.sign(archive, "version:0.3.0")));
    feed.redirect("/latest.json", "/releases/latest.json", 301);
    app.ok("check_for_update");
    EXPECT_EQ(status(), R"({"state":"ready","version":"0.3.0"})");
    EXPECT_EQ(current_target(), fs::path("versions/0.3.0"));

    // A file host that sends the download to another scheme is not followed there.
    const std::string next = release("0.4.0");
    const std::string https_here = "https://127.0.0.1:" + feed.base_url().substr(feed.base_url().rfind(':') + 1);
    feed.put("/releases/latest.json", manifest("0.4.0", feed.base_url() + "/ticktally-0.4.0.tar.gz",
                                               signer.sign(next, "version:0.4.0")));
    feed.redirect("/ticktally-0.4.0.tar.gz", https_here + "/files/ticktally-0.4.0.tar.gz");
    feed.put("/files/ticktally-0.4.0.tar.gz", next);
    updates.status = Idle{};
    app.ok("check_for_update");
    EXPECT_EQ(status(), R"({"state":"failed","message":"Couldn't reach the update server. Ticktally will try again later.","checkedAtMs":)" +
                            std::to_string(app.clock.now_ms()) + "}");
    EXPECT_EQ(current_target(), fs::path("versions/0.3.0"));
    EXPECT_FALSE(fs::exists(root / "versions/0.4.0"));
}

// The pass runs in a process of its own: the log file is set once per process, and the peak memory
// read is then this pass's alone.
TEST_F(UpdateCycleTest, AnOversizedDownloadStopsAtTheLimitWithMemoryBounded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
            ChunkedFloodServer flood(kLimit + (std::uint64_t{16} << 20));
            const fs::path log = dir / "update.log";
            set_log_file_path(log, app.clock);
            updates.config.max_archive_bytes = kLimit;
            feed.put("/latest.json", manifest("0.3.0", flood.url(), signer.sign("x", "version:0.3.0")));
            std::string failures;
            // Where the peak cannot be reset, the fresh process's own start-up peak is the baseline.
            (void)reset_peak_memory();
            const long before = peak_memory_kib();
            check_and_install_update(updates, app.clock, *app.context.http, &recorder, true);
            const long grown_kib = peak_memory_kib() - before;
            // Holding the download would take the whole 64 MiB and more.
            if (grown_kib > 24 * 1024) failures += fmt::format("the peak memory grew by {} KiB\n", grown_kib);
            const auto s = update_status_json(lock_update_status(updates)).dump();
            if (s.find(kUpdateNotInstalled) == std::string::npos) failures += "status " + s + "\n";
            if (read_text(log).find("update: the release archive is over the size limit of 64 MiB\n") ==
                std::string::npos)
                failures += "log: " + read_text(log) + "\n";
            for (const auto& e : fs::directory_iterator(root / "versions"))
                if (e.path().filename() != "0.2.0") failures += "left behind: " + e.path().string() + "\n";
            if (fs::read_symlink(root / "current") != fs::path("versions/0.2.0")) failures += "current moved\n";
            std::error_code ignored;
            fs::remove_all(dir.path(), ignored);
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(UpdateCycleTest, FeedFailuresAndNothingNew) {
    auto run = [&] {
        updates.status = Idle{};
        app.ok("check_for_update");
        return update_status_json(lock_update_status(updates)).dump();
    };
    const std::string at = std::to_string(app.clock.now_ms());
    const std::string unreachable = R"({"state":"failed","message":"Couldn't reach the update server. Ticktally will try again later.","checkedAtMs":)" + at + "}";
    EXPECT_EQ(run(), unreachable) << "no manifest";
    feed.put("/latest.json", "{not json");
    EXPECT_EQ(run(), unreachable);
    publish_signed("0.3.0", release("0.3.0"));
    feed.put("/ticktally-0.3.0.tar.gz", "", 404);
    EXPECT_EQ(run(), unreachable) << "download refused";

    publish_signed("0.2.0", release("0.2.0"));
    EXPECT_EQ(run(), R"({"state":"upToDate","checkedAtMs":)" + at + "}");
    publish("0.3.0", release("0.3.0"), "", "darwin-aarch64");
    EXPECT_EQ(run(), R"({"state":"upToDate","checkedAtMs":)" + at + "}") << "no entry for this platform";
    EXPECT_EQ(feed.hits("/ticktally-0.3.0.tar.gz"), 1);

    feed.put("/latest.json", R"({"version":"next","platforms":{}})");
    EXPECT_EQ(run(), R"({"state":"failed","message":"The update couldn't be installed. Ticktally will try again later.","checkedAtMs":)" + at + "}")
        << "a version that is not a semantic version";

    updates.config.install_root.reset();
    EXPECT_EQ(run(), R"({"state":"failed","message":"The update couldn't be installed. Ticktally will try again later.","checkedAtMs":)" + at + "}");
}

// A version that failed to start and was gone back from is not installed again; a newer one is.
TEST_F(UpdateCycleTest, ARolledBackVersionWaitsForANewerOne) {
    ASSERT_TRUE(mark_rolled_back(root, "0.3.0"));
    const std::string at = std::to_string(app.clock.now_ms());
    publish_signed("0.3.0", release("0.3.0"));
    app.ok("check_for_update");
    EXPECT_EQ(status(), R"({"state":"upToDate","checkedAtMs":)" + at + "}");
    EXPECT_EQ(feed.hits("/ticktally-0.3.0.tar.gz"), 0);
    EXPECT_EQ(current_target(), fs::path("versions/0.2.0"));

    updates.status = Idle{};
    publish_signed("0.3.1", release("0.3.1"));
    app.ok("check_for_update");
    EXPECT_EQ(status(), R"({"state":"ready","version":"0.3.1"})");
    EXPECT_EQ(current_target(), fs::path("versions/0.3.1"));
}

TEST_F(UpdateCycleTest, WhenAPassMayStart) {
    publish_signed("0.2.0", release("0.2.0"));
    const std::int64_t now = app.clock.now_ms();
    struct Case {
        UpdateStatus from;
        bool user;
        bool starts;
    };
    const Case cases[] = {
        {Off{}, true, false},
        {Checking{}, true, false},
        {Installing{"0.3.0"}, true, false},
        {Ready{"0.3.0"}, true, false},
        {Idle{}, false, true},
        {Failed{"x", now - 1}, true, true},
        {UpToDate{now - 1}, true, true},
        {UpToDate{now - 86'399'999}, false, false},
        {UpToDate{now - 86'400'000}, false, true},
        {Failed{"x", now - 86'399'999}, false, false},
        {Failed{"x", now - 86'400'000}, false, true},
        {UpToDate{now + 5'000}, false, false},
    };
    for (const auto& c : cases) {
        updates.status = c.from;
        const int hits = feed.hits("/latest.json");
        const auto events = recorder.seen().size();
        check_and_install_update(updates, app.clock, *app.context.http, &recorder, c.user);
        EXPECT_EQ(feed.hits("/latest.json") - hits, c.starts ? 1 : 0) << update_status_json(c.from).dump();
        if (!c.starts) {
            EXPECT_EQ(recorder.seen().size(), events) << "no event when no pass starts";
        }
    }
}

TEST_F(UpdateCycleTest, RestartOnlyFromReady) {
    int restarts = 0;
    updates.restart_app = [&] { ++restarts; };
    updates.workspace_open = [] { return true; };
    for (UpdateStatus s : {UpdateStatus{Off{}}, UpdateStatus{Idle{}}, UpdateStatus{Installing{"0.3.0"}},
                           UpdateStatus{Failed{"x", 1}}}) {
        updates.status = s;
        EXPECT_EQ(app.ok("restart_to_update"), "null");
    }
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(get_setting(*app.store, "workspace_reopen").value(), std::nullopt);
    updates.status = Ready{"0.3.0"};
    updates.workspace_open = [] { return false; };
    app.ok("restart_to_update");
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(get_setting(*app.store, "workspace_reopen").value(), std::nullopt) << "the window was closed";
}

TEST_F(UpdateCycleTest, TheThreadChecksAfterAMinuteThenHourly) {
    publish_signed("0.2.0", release("0.2.0"));
    std::jthread thread(
        [this](std::stop_token stop) { run_update_checker(updates, app.clock, *app.context.http, &recorder, stop); });
    // Each wait names the sleep the thread must have begun: so it has done all it does before it.
    ASSERT_TRUE(app.clock.wait_for_sleeps_begun(1));
    EXPECT_EQ(feed.hits("/latest.json"), 0);
    app.clock.advance(60'000);
    ASSERT_TRUE(app.clock.wait_for_sleeps_begun(2)) << "the first pass did not end";
    EXPECT_EQ(feed.hits("/latest.json"), 1);
    EXPECT_EQ(status(), R"({"state":"upToDate","checkedAtMs":)" + std::to_string(app.clock.now_ms()) + "}");
    app.clock.advance(3'600'000);
    ASSERT_TRUE(app.clock.wait_for_sleeps_begun(3)) << "the thread did not wake after an hour";
    EXPECT_EQ(feed.hits("/latest.json"), 1) << "an hour-old result is not checked again";
    // The wake-up that finds the result a whole day old checks again.
    app.clock.advance(86'400'000 - 3'600'000);
    ASSERT_TRUE(app.clock.wait_for_sleeps_begun(4));
    EXPECT_EQ(feed.hits("/latest.json"), 2);
    thread.request_stop();
}

TEST(UpdateStatusJsonTest, MembersInTheirOrder) {
    EXPECT_EQ(update_status_json(Failed{"m", 5}).dump(), R"({"state":"failed","message":"m","checkedAtMs":5})");
    EXPECT_EQ(update_status_json(UpToDate{7}).dump(), R"({"state":"upToDate","checkedAtMs":7})");
    EXPECT_EQ(update_status_json(Off{}).dump(), R"({"state":"off"})");
}

}  // namespace
}  // namespace tt

namespace tt {
namespace {

TEST(UpdaterConfigTest, AProgramOutsideTheInstalledLayoutDoesNotUpdateItself) {
    test::TempDir dir;
    fs::create_directories(dir / "build");
    std::ofstream(dir / "build" / "ticktally") << "x";
    const auto config = default_updater_config(dir / "build" / "ticktally", read_service_addresses().update);
    EXPECT_FALSE(config.install_root);
    EXPECT_FALSE(updates_itself(config));

    fs::create_directories(dir / "versions" / "0.2.0");
    std::ofstream(dir / "versions" / "0.2.0" / "ticktally") << "x";
    fs::create_directory_symlink("versions/0.2.0", dir / "current");
    EXPECT_EQ(installed_root_of(dir / "current" / "ticktally"), fs::canonical(dir.path()));
}

TEST(PruneOldVersionsTest, KeepsTheRunningTheNewestTheOneCurrentNamesAndTheWaysBack) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        std::string running;
        std::string current;
        std::vector<std::string> kept;
        std::string on_trial_against;  // the version a pending trial goes back to
        std::string way_back = {};     // the version the last one that passed its trial came from
    };
    const Case cases[] = {
        {"a new version on trial", {"0.1.0", "0.2.0", "0.3.0"}, "0.3.0", "0.3.0", {"0.2.0", "0.3.0"}, "0.2.0"},
        {"the new version runs", {"0.1.0", "0.2.0", "0.3.0"}, "0.3.0", "0.3.0", {"0.3.0"}, ""},
        {"the new version passed its trial", {"0.1.0", "0.2.0", "0.3.0"}, "0.3.0", "0.3.0", {"0.2.0", "0.3.0"}, "", "0.2.0"},
        {"a newer one on trial after it", {"0.1.0", "0.2.0", "0.3.0", "0.4.0"}, "0.4.0", "0.4.0", {"0.2.0", "0.3.0", "0.4.0"},
         "0.3.0", "0.2.0"},
        {"an update waits for the restart", {"0.1.0", "0.2.0", "0.3.0"}, "0.2.0", "0.3.0", {"0.2.0", "0.3.0"}, ""},
        {"current set back by hand", {"0.1.0", "0.2.0", "0.9.0", "0.10.0"}, "0.2.0", "0.1.0", {"0.1.0", "0.10.0", "0.2.0"}, ""},
        {"a release candidate", {"1.0.0-rc.1", "1.0.0", "0.9.0"}, "1.0.0", "1.0.0", {"1.0.0"}, ""},
        {"nothing to remove", {"0.3.0"}, "0.3.0", "0.3.0", {"0.3.0"}, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& v : c.installed) {
            fs::create_directories(dir / "versions" / v);
            std::ofstream(dir / "versions" / v / kProgramName) << "x";
        }
        fs::create_directory_symlink("versions/" + c.current, dir / "current");
        if (!c.on_trial_against.empty()) {
            ASSERT_TRUE(write_update_trial(dir.path(), UpdateTrial{c.current, c.on_trial_against, 1}));
        }
        if (!c.way_back.empty()) {
            ASSERT_TRUE(write_way_back(dir.path(), UpdateTrial{c.on_trial_against.empty() ? c.current : c.on_trial_against,
                                                               c.way_back, 0}));
        }
        // Not this layout's versions: an install in progress, something of the user's.
        fs::create_directories(dir / "versions" / ".incoming-1234");
        fs::create_directories(dir / "versions" / "notes");

        const PrunedVersions pruned = prune_old_versions(dir / "versions" / c.running / kProgramName);
        EXPECT_TRUE(pruned.failures.empty()) << c.name;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / "versions")) left.push_back(e.path().filename().string());
        std::ranges::sort(left);
        std::vector<std::string> expected = c.kept;
        expected.insert(expected.end(), {".incoming-1234", "notes"});
        std::ranges::sort(expected);
        EXPECT_EQ(left, expected) << c.name;
        EXPECT_EQ(pruned.removed.size(), c.installed.size() - c.kept.size()) << c.name;
        EXPECT_EQ(fs::read_symlink(dir / "current"), fs::path("versions/" + c.current)) << c.name;
    }
}

TEST(PruneOldVersionsTest, AProgramOutsideTheInstalledLayoutRemovesNothing) {
    test::TempDir dir;
    for (const char* v : {"0.1.0", "0.2.0"}) {
        fs::create_directories(dir / "versions" / v);
        std::ofstream(dir / "versions" / v / kProgramName) << "x";
    }
    // No `current` beside `versions`: not the installed layout.
    const PrunedVersions pruned = prune_old_versions(dir / "versions" / "0.2.0" / kProgramName);
    EXPECT_TRUE(pruned.removed.empty());
    EXPECT_TRUE(fs::exists(dir / "versions" / "0.1.0"));
}

}  // namespace

// How a failed expectation shows a trial.
void PrintTo(const UpdateTrial& trial, std::ostream* out) {
    *out << "{" << trial.version << ", " << trial.previous << ", " << trial.failures << "}";
}

namespace {

// A new version goes on trial against the last proven version: the one `current` names, or while that
// one is on trial itself, the one its trial goes back to; installing that very version ends the trial.
TEST(SwitchCurrentOnTrialTest, ANewVersionIsOnTrialAgainstTheLastVersionThatStarted) {
    struct Case {
        const char* name;
        std::string current;
        std::optional<UpdateTrial> pending;
        std::string installed;
        std::optional<UpdateTrial> trial;  // the trial after it
    };
    const Case cases[] = {
        {"no trial pending", "0.2.0", std::nullopt, "0.3.0", UpdateTrial{"0.3.0", "0.2.0", 0}},
        {"the version current names is on trial", "0.3.0", UpdateTrial{"0.3.0", "0.2.0", 1}, "0.4.0",
         UpdateTrial{"0.4.0", "0.2.0", 0}},
        {"a trial that failed, current not yet switched back", "0.3.0", UpdateTrial{"0.3.0", "0.2.0", 3}, "0.4.0",
         UpdateTrial{"0.4.0", "0.2.0", 0}},
        {"the version the trial goes back to", "0.3.0", UpdateTrial{"0.3.0", "0.2.0", 1}, "0.2.0", std::nullopt},
        {"a trial gone back from, not yet cleared", "0.2.0", UpdateTrial{"0.3.0", "0.2.0", 3}, "0.4.0",
         UpdateTrial{"0.4.0", "0.2.0", 0}},
        // 0.3.0 was on trial against 0.1.0 when the install of 0.5.0 was cut before `current` moved.
        {"an install cut before `current` moved", "0.3.0", UpdateTrial{"0.5.0", "0.1.0", 0}, "0.4.0",
         UpdateTrial{"0.4.0", "0.1.0", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const char* v : {"0.1.0", "0.2.0", "0.3.0", "0.4.0", "0.5.0"}) fs::create_directories(dir / "versions" / v);
        fs::create_directory_symlink("versions/" + c.current, dir / "current");
        if (c.pending) {
            ASSERT_TRUE(write_update_trial(dir.path(), *c.pending));
        }
        ASSERT_TRUE(switch_current_on_trial(dir.path(), c.installed));
        EXPECT_EQ(current_version(dir.path()), c.installed);
        EXPECT_EQ(read_update_trial(dir.path()), c.trial);
    }
}

// A step of the update state waits while another process holds the layout halfway through a step of its
// own (here: another holder of the same kind), and then runs on what that one left.
TEST(SwitchCurrentOnTrialTest, AStepWaitsWhileAnotherHoldsTheLayout) {
    test::TempDir dir;
    for (const char* v : {"0.1.0", "0.2.0"}) fs::create_directories(dir / "versions" / v);
    fs::create_directory_symlink("versions/0.1.0", dir / "current");
    const auto holder = installed_update_files(dir.path());
    holder->hold();
    std::atomic<bool> done{false};
    std::thread installer([&] {
        EXPECT_TRUE(switch_current_on_trial(dir.path(), "0.2.0"));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    EXPECT_EQ(current_version(dir.path()), "0.1.0");
    holder->release();
    installer.join();
    EXPECT_EQ(current_version(dir.path()), "0.2.0");
    EXPECT_EQ(read_update_trial(dir.path()), (UpdateTrial{"0.2.0", "0.1.0", 0}));
}

// The trial, the way back and the rolled-back mark are regular files that this program writes: a
// folder or a link at their path (even one to a file as this program writes it) is none of them, and so
// is a file of 4 KiB or more.
TEST(StateFilesTest, OnlyARegularFileIsRead) {
    const std::string trial = "version 0.3.0\nprevious 0.2.0\nfailures 1\n";
    const std::string way_back = "version 0.3.0\nprevious 0.2.0\n";
    const std::string rolled_back = "0.3.0\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const std::string& text)> make;
        bool read;
    };
    const Case cases[] = {
        {"a regular file", [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; }, true},
        {"a folder", [](const fs::path& path, const std::string&) { fs::create_directory(path); }, false},
        {"a link to a regular file",
         [](const fs::path& path, const std::string& text) {
             std::ofstream(path.string() + ".target") << text;
             fs::create_symlink(path.filename().string() + ".target", path);
         },
         false},
        {"4 KiB",
         [](const fs::path& path, const std::string& text) { std::ofstream(path) << text << std::string(4096, '\n'); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.make(dir / "trial", trial);
        c.make(dir / "way-back", way_back);
        c.make(dir / "rolled-back", rolled_back);
        EXPECT_EQ(read_update_trial(dir.path()).has_value(), c.read);
        EXPECT_EQ(read_way_back(dir.path()).has_value(), c.read);
        EXPECT_EQ(rolled_back_version(dir.path()).has_value(), c.read);
    }
}

}  // namespace
}  // namespace tt
