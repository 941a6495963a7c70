#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/release_signing.h"
#include "support/test_app.h"
#include "update/install.h"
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

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct UpdateCycleTest : ::testing::Test {
    UpdateCycleTest() {
        fs::create_directories(root / "versions" / "0.2.0");
        std::ofstream(root / "versions" / "0.2.0" / kProgramName) << test::stand_in_program("0.2.0");
        fs::permissions(root / "versions" / "0.2.0" / kProgramName, fs::perms::owner_all);
        fs::create_directory_symlink("versions/0.2.0", root / "current");

        updates.config = {feed.base_url() + "/latest.json", signer.public_key_file_base64(), "0.2.0", root};
        updates.runtime = &app.runtime;
        app.context.updates = &updates;
        app.context.shell = &recorder;
    }

    static std::string release(const std::string& version) {
        return test::make_tar({E::program(test::stand_in_program(version)), E::dir("share"),
                               E::file("share/notes.txt", "notes"), E::symlink("share/latest", "notes.txt")});
    }

    // Puts up a manifest for `version` pointing at `archive` with `signature`.
    void publish(const std::string& version, const std::string& archive, const std::string& signature,
                 const std::string& platform = "linux-x86_64") {
        feed.put("/ticktally-" + version + ".tar.gz", archive);
        nlohmann::json manifest = {{"version", version},
                                   {"platforms", {{platform, {{"url", feed.base_url() + "/ticktally-" + version + ".tar.gz"},
                                                              {"signature", test::base64(signature)}}}}}};
        feed.put("/latest.json", manifest.dump());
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
    EXPECT_EQ(read_file(root / "versions/0.3.0/share/latest"), "notes");
    EXPECT_TRUE(fs::exists(root / "versions/0.2.0/ticktally")) << "the running version stays";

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
    EXPECT_EQ(read_file(out), "0.3.0 --background\n");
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
    auto with_entry = [](E extra) {
        return test::make_tar({E::program(test::stand_in_program("0.3.0")), extra});
    };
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

    updates.config.install_root.reset();
    EXPECT_EQ(run(), R"({"state":"failed","message":"The update couldn't be installed. Ticktally will try again later.","checkedAtMs":)" + at + "}");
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
        check_and_install_update(app.context, c.user);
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
    std::jthread thread([this](std::stop_token stop) { run_update_checker(app.context, stop); });
    app.clock.wait_for_sleepers(1);
    EXPECT_EQ(feed.hits("/latest.json"), 0);
    app.clock.advance(60'000);
    // The pass ran and the thread sleeps again for an hour.
    while (feed.hits("/latest.json") == 0) std::this_thread::yield();
    app.clock.wait_for_sleepers(1);
    while (!std::holds_alternative<UpToDate>(lock_update_status(updates))) std::this_thread::yield();
    app.clock.advance(3'600'000);
    app.clock.wait_for_sleepers(1);
    EXPECT_EQ(feed.hits("/latest.json"), 1) << "an hour-old result is not checked again";
    thread.request_stop();
}

TEST(UpdateStatusJsonTest, MembersInTheirOrder) {
    EXPECT_EQ(update_status_json(Failed{"m", 5}).dump(), R"({"state":"failed","message":"m","checkedAtMs":5})");
    EXPECT_EQ(update_status_json(UpToDate{7}).dump(), R"({"state":"upToDate","checkedAtMs":7})");
    EXPECT_EQ(update_status_json(Off{}).dump(), R"({"state":"off"})");
}

}  // namespace
}  // namespace tt
