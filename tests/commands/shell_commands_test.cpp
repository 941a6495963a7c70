#include <gtest/gtest.h>

#include "shell/app_shell_fixture.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

struct ShellCommandsTest : ::testing::Test {
    test::TestApp app;
    test::ScopedEnv env;
    ShellCommandsTest() {
        env.set("TICKTALLY_SITE_URL", std::nullopt);
        env.set("TICKTALLY_TEAM_ADMIN_URL", std::nullopt);
        read_addresses();
    }
    // The context reads the addresses when it is made: again after the environment changed.
    void read_addresses() { app.context.services = read_service_addresses(); }
};

TEST_F(ShellCommandsTest, AppInfoOnAFreshStore) {
    EXPECT_EQ(app.ok("app_info"), R"({"version":"0.2.0","schemaVersion":13,"hasSite":true,"hasFeedback":true})");
}

TEST_F(ShellCommandsTest, AppInfoAnswersTheEnginesMessageWhenTheVersionCannotBeRead) {
    ASSERT_TRUE(app.store->with([](Db& db) { db.exec("PRAGMA user_version = -1"); }));
    EXPECT_FALSE(app.call("app_info").ok);
}

TEST_F(ShellCommandsTest, SitePagesOpenUnderTheSitesAddressUnknownOnesAreRefused) {
    struct Case {
        std::string page;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"home", "/"},          {"help", "/guides"}, {"privacy", "/privacy"}, {"support", "/support"},
        {"Home", std::nullopt}, {"home ", std::nullopt}, {"", std::nullopt},  {"guides", std::nullopt},
    };
    for (const auto& c : cases) {
        app.shell.opened_urls.clear();
        auto answer = app.call("open_site", Json{{"page", c.page}}.dump());
        if (c.path) {
            EXPECT_EQ(answer.body, "null") << c.page;
            EXPECT_EQ(app.shell.opened_urls, std::vector<std::string>{std::string(TT_SITE_URL) + *c.path});
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.body, "Unknown page: " + c.page);
            EXPECT_TRUE(app.shell.opened_urls.empty()) << c.page;
        }
    }
    EXPECT_EQ(app.error("open_site", R"({"page":7})"),
              "invalid args `page` for command `open_site`: invalid type: integer `7`, expected a string");
}

TEST_F(ShellCommandsTest, TheEnvironmentMayPointTheSitesAtAnHttpsOrLoopbackAddress) {
    struct Case {
        std::string value;
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"https://staging.example/", "https://staging.example/guides"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/guides"},
        {"http://localhost:9", "http://localhost:9/guides"},
        {"http://staging.example", std::string(TT_SITE_URL) + "/guides"},
        {"file:///etc", std::string(TT_SITE_URL) + "/guides"},
    };
    for (const auto& c : cases) {
        env.set("TICKTALLY_SITE_URL", c.value);
        read_addresses();
        app.shell.opened_urls.clear();
        app.ok("open_site", R"({"page":"help"})");
        EXPECT_EQ(app.shell.opened_urls, std::vector<std::string>{c.opened}) << c.value;
    }
    env.set("TICKTALLY_TEAM_ADMIN_URL", "https://admin.staging.example");
    read_addresses();
    app.shell.opened_urls.clear();
    app.ok("open_team_dashboard");
    EXPECT_EQ(app.shell.opened_urls, std::vector<std::string>{"https://admin.staging.example"});
}

TEST_F(ShellCommandsTest, TheTeamDashboardOpensAndThePrivacyPanesOpenNothing) {
    EXPECT_EQ(app.ok("open_team_dashboard"), "null");
    EXPECT_EQ(app.shell.opened_urls, std::vector<std::string>{TT_TEAM_ADMIN_URL});
    EXPECT_EQ(app.ok("open_calendar_settings"), "null");
    EXPECT_EQ(app.ok("open_screen_recording_settings"), "null");
    EXPECT_EQ(app.shell.opened_urls.size(), 1u);
}

TEST_F(ShellCommandsTest, CountUnpushedWritesItsSwitch) {
    app.ok("set_count_unpushed", R"({"on":true})");
    EXPECT_EQ(*get_setting(*app.store, "count_unpushed"), "1");
    app.ok("set_count_unpushed", R"({"on":false})");
    EXPECT_EQ(*get_setting(*app.store, "count_unpushed"), "0");
    EXPECT_EQ(app.error("set_count_unpushed", "{}"), "command set_count_unpushed missing required key on");
}

TEST_F(ShellCommandsTest, UpdateButtonsWithoutTheUpdateStateDoNothing) {
    EXPECT_EQ(app.error("update_status"), "state `updates` is not available to command `update_status`");
    EXPECT_EQ(app.ok("check_for_update"), "null");
}

// --- through the real shell -----------------------------------------------------------------------------

struct ShellCommandsOnTheDesktopTest : test::AppShellTest {};

TEST_F(ShellCommandsOnTheDesktopTest, QuitSetsTheFlagAndEndsTheLoopWithZero) {
    ASSERT_TRUE(shell.open_workspace_window());
    EXPECT_EQ(app.ok("quit"), "null");
    EXPECT_TRUE(quit_requested.load());
    EXPECT_EQ(desktop.exit_codes, std::vector<int>{0});
    // A second quit path behaves like the first.
    shell.on_menu_event("quit");
    EXPECT_EQ(desktop.exit_codes, (std::vector<int>{0, 0}));
}

TEST_F(ShellCommandsOnTheDesktopTest, AddressesOpenThroughTheDesktopAndItsFailureIsTheAnswer) {
    test::ScopedEnv env;
    env.set("TICKTALLY_SITE_URL", std::nullopt);
    app.context.services = read_service_addresses();
    EXPECT_EQ(app.ok("open_site", R"({"page":"privacy"})"), "null");
    EXPECT_EQ(desktop.opened_urls, std::vector<std::string>{std::string(TT_SITE_URL) + "/privacy"});
    desktop.failures["open_url"] = "no handler for https";
    EXPECT_EQ(app.error("open_site", R"({"page":"privacy"})"), "no handler for https");
    EXPECT_EQ(app.error("open_team_dashboard"), "no handler for https");
}

TEST_F(ShellCommandsOnTheDesktopTest, WindowsAndAddressesAskedFromAnotherThreadAreHandledOnTheMainThread) {
    std::expected<void, std::string> opened = std::unexpected(std::string("not yet"));
    std::jthread worker([&] { opened = shell.open_url("https://example.test/"); });
    while (desktop.pending() == 0) std::this_thread::yield();
    desktop.run_pending();
    worker.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(desktop.opened_urls, std::vector<std::string>{"https://example.test/"});
    EXPECT_EQ(desktop.calls_off_main, 0);
}

TEST_F(ShellCommandsOnTheDesktopTest, WorkFromAnotherThreadThatTheLoopDropsFailsInsteadOfWaiting) {
    std::expected<void, std::string> opened;
    std::jthread worker([&] { opened = shell.open_workspace_window(); });
    while (desktop.pending() == 0) std::this_thread::yield();
    desktop.drop_pending();
    worker.join();
    ASSERT_FALSE(opened);
    EXPECT_FALSE(desktop.windows.contains("workspace"));
}

TEST_F(ShellCommandsOnTheDesktopTest, SetShortcutAnswersTheAcceleratorInEffect) {
    ASSERT_TRUE(shell.register_shortcut());
    EXPECT_EQ(app.ok("set_shortcut", R"({"accelerator":" Alt+Shift+J "})"), R"("Alt+Shift+J")");
    EXPECT_EQ(app.error("set_shortcut", R"({"accelerator":"J"})"),
              "Add Ctrl, Alt or Super so the shortcut doesn't fire while you type.");
    EXPECT_EQ(shell.current_shortcut(), "Alt+Shift+J");
}

}  // namespace
}  // namespace tt
