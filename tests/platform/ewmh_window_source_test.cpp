// The frontmost window read from a real X server with a real window manager, and the sampler on top of
// it: windows made here with titles set here, activated as a user would, recorded as stretches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/fake/fake_idle_source.h"
#include "platform/linux/ewmh_window_source.h"
#include "support/scoped_env.h"
#include "support/test_app.h"
#include "support/x_session.h"
#include "tracking/apps.h"
#include "tracking/sampler.h"

namespace tt {
namespace {

using test::Desk;
using test::WindowSpec;

struct EwmhTest : ::testing::Test {
    void SetUp() override {
        if (!test::XSession::available()) GTEST_SKIP() << "Xvfb or openbox is not installed";
        // The window manager finds its theme through the data folders the test is about to replace.
        session = std::make_unique<test::XSession>();
        // A desktop entry of our own, found through the data folders GIO reads at its first use.
        env.set("XDG_DATA_HOME", data.path().string());
        env.set("XDG_DATA_DIRS", (data / "none").string());
        std::filesystem::create_directories(data / "applications");
        std::ofstream(data / "applications/probe-editor.desktop")
            << "[Desktop Entry]\nType=Application\nName=Probe Editor\nExec=true\nStartupWMClass=TtProbe\n";
        std::ofstream(data / "applications/sketchpad.desktop")
            << "[Desktop Entry]\nType=Application\nName=Sketch Pad\nExec=true\n";
        desk = std::make_unique<Desk>(session->display());
        source = std::make_unique<EwmhWindowSource>("Ticktally", session->display());
    }

    FrontWindow front() {
        auto w = source->read_frontmost_window();
        EXPECT_TRUE(w) << (w ? "" : w.error());
        return w ? *w : FrontWindow{};
    }
    xcb_window_t show(const WindowSpec& spec) {
        const xcb_window_t w = desk->open(spec);
        EXPECT_TRUE(desk->activate(w)) << spec.title;
        return w;
    }

    test::TempDir data;
    test::ScopedEnv env;
    std::unique_ptr<test::XSession> session;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<EwmhWindowSource> source;
};

TEST_F(EwmhTest, ReadsTheActiveWindowsTitleApplicationAndProgram) {
    show({.title = "main.rs — shop", .instance = "tteditor", .klass = "TtEditor", .pid = static_cast<std::uint32_t>(session->server_pid())});
    FrontWindow w = front();
    EXPECT_EQ(w.title, "main.rs — shop");
    EXPECT_EQ(w.app_name, "TtEditor");  // no desktop entry: the class
    EXPECT_NE(w.process_path.find("Xvfb"), std::string::npos) << w.process_path;

    // Named by a desktop entry's StartupWMClass, or by its file name; only WM_NAME, in Latin-1.
    show({.title = "caf\xe9", .instance = "ttprobe", .klass = "TtProbe", .net_name = false});
    w = front();
    EXPECT_EQ(w.app_name, "Probe Editor");
    EXPECT_EQ(w.title, "café");
    EXPECT_EQ(w.process_path, "");
    show({.title = "doodle", .instance = "sketchpad", .klass = "Sketchpad"});
    EXPECT_EQ(front().app_name, "Sketch Pad");

    // This app's own windows.
    show({.title = "Ticktally", .instance = "ticktally", .klass = "ticktally", .pid = static_cast<std::uint32_t>(::getpid())});
    EXPECT_EQ(front().app_name, "Ticktally");
}

TEST_F(EwmhTest, DocksPanelsAndTinyWindowsGiveNoWindow) {
    show({.title = "tiny", .instance = "tiny", .klass = "Tiny", .width = 49, .height = 300});
    EXPECT_EQ(front(), FrontWindow{});
    show({.title = "top bar", .instance = "xfce4-panel", .klass = "Xfce4-panel"});
    EXPECT_EQ(front(), FrontWindow{});
    const xcb_window_t w = desk->open({.title = "dock", .instance = "dock", .klass = "Dock", .dock = true});
    (void)desk->activate(w);  // a dock may refuse to become active; either way it is no window
    auto read = source->read_frontmost_window();
    ASSERT_TRUE(read);
    EXPECT_NE(read->title, "dock");
}

TEST(EwmhWindowSource, WithoutADisplayTheReadFails) {
    EwmhWindowSource source("Ticktally", ":9876");
    auto read = source.read_frontmost_window();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "can't open the X display \":9876\"");
}

// The sampler on real windows: the stretches it records follow the rules of one row per stretch.
TEST_F(EwmhTest, TheSamplerRecordsStretchesOfRealWindows) {
    test::TestApp app;
    SamplerState state;
    FakeIdleSource idle;
    ActivitySampler sampler(*app.store, state, *source, idle, app.clock);
    std::int64_t now = app.clock.now_ms();
    auto tick_after = [&](std::int64_t ms) {
        now += ms;
        app.clock.set(now);
        sampler.tick(now);
    };
    auto tracking = [&](const std::string& json) { app.ok("set_tracking", fmt::format(R"({{"settings":{}}})", json)); };
    const std::int64_t t0 = now + 3'000;

    show({.title = "main.rs — shop", .instance = "tteditor", .klass = "TtEditor"});
    tick_after(3'000);
    tick_after(3'000);  // same window: the stretch grows
    show({.title = "Inbox", .instance = "ttmail", .klass = "TtMail"});
    tick_after(3'000);  // another window: a new row
    tick_after(10'001);  // a gap over 10 s: a new row
    idle.set(600);
    tick_after(3'000);  // idle: nothing
    idle.set(0);
    tracking(R"({"schedule":{"on":true,"days":[false,false,false,false,false,false,false]}})");
    tick_after(3'000);  // outside the schedule: nothing
    tracking(R"({"readTitles":false})");
    tick_after(3'000);  // titles off: an empty title, so a new row
    tracking("{}");
    show({.title = "Bank — vault.kdbx", .instance = "keepassxc", .klass = "KeePassXC"});
    tick_after(3'000);  // a password manager's title is never stored

    auto rows = *query_activity_between(*app.store, INT64_MIN, INT64_MAX);
    EXPECT_EQ(rows, (std::vector<Activity>{{"TtEditor", "main.rs — shop", t0, t0 + 3'000},
                                           {"TtMail", "Inbox", t0 + 6'000, t0 + 6'000},
                                           {"TtMail", "Inbox", t0 + 16'001, t0 + 16'001},
                                           {"TtMail", "", t0 + 25'001, t0 + 25'001},
                                           {"KeePassXC", "", t0 + 28'001, t0 + 28'001}}));
    EXPECT_EQ(state.samples().size(), 6u);

    // With watching off nothing is sampled, and stretches older than 30 days still go.
    tracking(R"({"watching":false})");
    ASSERT_TRUE(app.store->with([&](Db& db) {
        db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES ('Old', '', 0, ?1)",
               now - kKeepActivityMs - 10'000'000);
    }));
    tick_after(kPruneEveryMs + 1);
    EXPECT_EQ(query_activity_between(*app.store, INT64_MIN, INT64_MAX)->size(), 5u);
    EXPECT_EQ(state.samples().size(), 6u);
}

}  // namespace
}  // namespace tt
