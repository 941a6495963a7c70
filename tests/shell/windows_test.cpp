#include <gtest/gtest.h>

#include "shell/app_shell_fixture.h"
#include "shell/windows.h"

namespace tt {
namespace {

TEST(ParseBounds, ReadsAnObjectOrAFourElementArrayAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::optional<Bounds> expected;
    };
    const std::vector<Case> cases = {
        {R"({"x":120.0,"y":80.0,"width":1240.0,"height":700.0})", Bounds{120, 80, 1240, 700}},
        {R"({"width": 900, "height": 600})", Bounds{std::nullopt, std::nullopt, 900, 600}},
        {R"({"x": 10, "width": 900, "height": 600})", Bounds{10, std::nullopt, 900, 600}},
        {R"({"x": null, "y": 5, "width": 900.5, "height": 600})", Bounds{std::nullopt, 5, 900.5, 600}},
        {R"( {"height": 600, "width": 900, "x": -10, "y": -20, "screen": "left"} )", Bounds{-10, -20, 900, 600}},
        {R"({"width": 900, "height": 600, "other": 1, "other": 2})", Bounds{std::nullopt, std::nullopt, 900, 600}},
        {"[10, 20, 900, 600]", Bounds{10, 20, 900, 600}},
        {"[null, 20, 900, 600]", Bounds{std::nullopt, 20, 900, 600}},
        {R"({"x": 10, "y": 20, "width": 900})", std::nullopt},
        {R"({"width": "900", "height": 600})", std::nullopt},
        {R"({"width": null, "height": 600})", std::nullopt},
        {R"({"x": "10", "y": 20, "width": 900, "height": 600})", std::nullopt},
        {R"({"x": true, "y": 20, "width": 900, "height": 600})", std::nullopt},
        {R"({"width": 900, "height": 600, "width": 901})", std::nullopt},
        {R"({"width": 900, "height": 600} x)", std::nullopt},
        {R"({"width": 900, "height": 1e999})", std::nullopt},
        {"[10, 20, 900]", std::nullopt},
        {"[10, 20, 900, 600, 5]", std::nullopt},
        {"[10, 20, null, 600]", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"1240", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bounds(c.text), c.expected) << c.text;
}

TEST(BoundsJson, WritesEveryNumberWithAFractionalPart) {
    EXPECT_EQ(bounds_json(120, 80, 1240, 700), R"({"x":120.0,"y":80.0,"width":1240.0,"height":700.0})");
    EXPECT_EQ(bounds_json(-0.5, 1.25, 1240.5, 1e21), R"({"x":-0.5,"y":1.25,"width":1240.5,"height":1e+21})");
    EXPECT_EQ(parse_bounds(bounds_json(-0.5, 1.25, 1240.5, 1e21)), (Bounds{-0.5, 1.25, 1240.5, 1e21}));
}

TEST(HasBackgroundArg, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool background;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/ticktally"}, false},
        {{"/usr/bin/ticktally", "--background"}, true},
        {{"--background"}, true},
        {{"/usr/bin/ticktally", "--verbose", "--background"}, true},
        {{"/usr/bin/ticktally", "--background=1"}, false},
        {{"/usr/bin/ticktally", "--Background"}, false},
        {{"/usr/bin/ticktally", " --background"}, false},
        {{"/usr/bin/ticktally", "-background"}, false},
        {{"/usr/bin/ticktally", "\xFF--background"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_background_arg(c.args), c.background) << c.args.size();
}

// --- the workspace window ------------------------------------------------------------------------------

struct WorkspaceTest : test::AppShellTest {
    const FakeDesktop::Window& workspace() const { return desktop.window("workspace"); }
};

TEST_F(WorkspaceTest, OpensAtTheDefaultSizeCentredAfterBecomingARegularApp) {
    ASSERT_TRUE(shell.open_workspace_window());
    const WindowOptions& o = workspace().options;
    EXPECT_EQ(o.url, "index.html?window=workspace");
    EXPECT_EQ(o.title, "Ticktally");
    EXPECT_EQ(o.width, 1240);
    EXPECT_EQ(o.height, 700);
    EXPECT_EQ(o.min_width, 720);
    EXPECT_EQ(o.min_height, 520);
    EXPECT_FALSE(o.x);
    EXPECT_FALSE(o.y);
    EXPECT_TRUE(o.resizable);
    EXPECT_TRUE(o.focus);
    EXPECT_TRUE(o.visible);
    EXPECT_EQ(desktop.policies, std::vector<ActivationPolicy>{ActivationPolicy::Regular});
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"has_window workspace", "set_activation_policy regular",
                                                       "create_window workspace"}));
}

TEST_F(WorkspaceTest, StoredBoundsGiveThePlaceAndSizeUnusableOnesTheDefaults) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<double> x, y;
        double width, height;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, 1240, 700},
        {R"({"width": 900, "height": 600})", std::nullopt, std::nullopt, 900, 600},
        {R"({"x": 10, "width": 900, "height": 600})", std::nullopt, std::nullopt, 900, 600},
        {R"({"x": null, "y": 5, "width": 900, "height": 600})", std::nullopt, std::nullopt, 900, 600},
        {R"({"x": 10, "y": 20, "width": 900})", std::nullopt, std::nullopt, 1240, 700},
        {R"({"width": "900", "height": 600})", std::nullopt, std::nullopt, 1240, 700},
        {"not json", std::nullopt, std::nullopt, 1240, 700},
        {"[10, 20, 900, 600]", 10, 20, 900, 600},
        {"[10, 20, 900]", std::nullopt, std::nullopt, 1240, 700},
        // Taken as they stand: no check against the screen or the minimum size.
        {R"({"x": -3000, "y": 5000.5, "width": 100, "height": 50})", -3000, 5000.5, 100, 50},
    };
    for (const auto& c : cases) {
        desktop.windows.erase("workspace");
        if (c.stored) put_setting("workspace_bounds", *c.stored);
        ASSERT_TRUE(shell.open_workspace_window());
        const WindowOptions& o = workspace().options;
        const auto what = c.stored.value_or("(none)");
        EXPECT_EQ(o.x, c.x) << what;
        EXPECT_EQ(o.y, c.y) << what;
        EXPECT_EQ(o.width, c.width) << what;
        EXPECT_EQ(o.height, c.height) << what;
        // Unusable text is left as it was.
        EXPECT_EQ(setting("workspace_bounds"), c.stored) << what;
    }
}

TEST_F(WorkspaceTest, OpeningAnOpenWindowOnlyBringsItForward) {
    ASSERT_TRUE(shell.open_workspace_window());
    desktop.windows["workspace"].minimized = true;
    desktop.windows["workspace"].visible = false;
    desktop.windows["workspace"].position = {33, 44};
    put_setting("workspace_bounds", "[10, 20, 900, 600]");
    desktop.calls.clear();

    ASSERT_TRUE(app.ok("open_workspace") == "null");
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"has_window workspace", "unminimize_window workspace",
                                                       "show_window workspace", "focus_window workspace"}));
    EXPECT_FALSE(workspace().minimized);
    EXPECT_TRUE(workspace().visible);
    EXPECT_EQ(workspace().position, (PhysicalPosition{33, 44}));
    EXPECT_EQ(desktop.focused, "workspace");
    EXPECT_EQ(desktop.policies.size(), 1u);
}

TEST_F(WorkspaceTest, TheFirstFailingStepEndsBringingItForward) {
    ASSERT_TRUE(shell.open_workspace_window());
    desktop.failures["show_window"] = "window is gone";
    desktop.calls.clear();
    auto opened = shell.open_workspace_window();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "window is gone");
    EXPECT_EQ(desktop.count("focus_window workspace"), 0);
}

TEST_F(WorkspaceTest, FailuresToSwitchThePolicyOrToCreateAreTheAnswer) {
    desktop.failures["set_activation_policy"] = "no policy";
    EXPECT_EQ(app.error("open_workspace"), "no policy");
    EXPECT_FALSE(desktop.windows.contains("workspace"));
    EXPECT_EQ(desktop.count("create_window workspace"), 0);

    desktop.failures.clear();
    desktop.failures["create_window"] = "no display";
    EXPECT_EQ(app.error("open_workspace"), "no display");
    EXPECT_FALSE(desktop.windows.contains("workspace"));
}

TEST_F(WorkspaceTest, ClosingSavesTheLogicalBoundsAndTheNextWindowOpensThere) {
    desktop.scale = 2;
    put_setting("workspace_bounds", R"({"x":200,"y":100,"width":1240,"height":700})");
    ASSERT_TRUE(shell.open_workspace_window());
    desktop.windows["workspace"].position = {400, 200};
    desktop.windows["workspace"].inner = {2480, 1400};
    desktop.windows["workspace"].outer = {2480, 1460};  // the frame does not count
    put_setting("workspace_bounds", "stale");

    ASSERT_TRUE(desktop.close_window("workspace"));
    EXPECT_EQ(setting("workspace_bounds"), R"({"x":200.0,"y":100.0,"width":1240.0,"height":700.0})");
    EXPECT_EQ(desktop.policies, (std::vector<ActivationPolicy>{ActivationPolicy::Regular, ActivationPolicy::Accessory}));

    ASSERT_TRUE(shell.open_workspace_window());
    EXPECT_EQ(workspace().position, (PhysicalPosition{400, 200}));
    EXPECT_EQ(workspace().inner, (PhysicalSize{2480, 1400}));
    EXPECT_EQ(desktop.policies.back(), ActivationPolicy::Regular);
}

TEST_F(WorkspaceTest, FractionalPlacesAreKept) {
    desktop.scale = 1.5;
    ASSERT_TRUE(shell.open_workspace_window());
    desktop.windows["workspace"].position = {301, -5};
    desktop.windows["workspace"].inner = {1861, 1050};
    shell.save_workspace_bounds();
    auto saved = parse_bounds(setting("workspace_bounds").value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(*saved->x, 301 / 1.5);
    EXPECT_DOUBLE_EQ(*saved->y, -5 / 1.5);
    EXPECT_DOUBLE_EQ(saved->width, 1861 / 1.5);
    EXPECT_DOUBLE_EQ(saved->height, 700);
}

TEST_F(WorkspaceTest, BoundsAreSavedWholeOrNotAtAll) {
    for (const char* failing : {"scale_factor", "inner_size", "outer_position"}) {
        desktop.windows.erase("workspace");
        ASSERT_TRUE(shell.open_workspace_window());
        desktop.failures = {{failing, "no answer"}};
        ASSERT_TRUE(desktop.close_window("workspace"));
        EXPECT_EQ(setting("workspace_bounds"), std::nullopt) << failing;
        desktop.failures.clear();
    }
    // A window that reports no usable scale saves nothing either.
    ASSERT_TRUE(shell.open_workspace_window());
    desktop.windows["workspace"].scale = 0;
    ASSERT_TRUE(desktop.close_window("workspace"));
    EXPECT_EQ(setting("workspace_bounds"), std::nullopt);
}

TEST_F(WorkspaceTest, OnlyTheWorkspacesCloseAndDestructionAreActedOn) {
    ASSERT_TRUE(shell.open_workspace_window());
    ASSERT_TRUE(shell.show_about_window());
    desktop.calls.clear();
    shell.on_window_event("workspace", WindowEvent::FocusLost);
    shell.on_window_event("about", WindowEvent::CloseRequested);
    shell.on_window_event("about", WindowEvent::Destroyed);
    shell.on_window_event("main", WindowEvent::CloseRequested);
    shell.on_window_event("elsewhere", WindowEvent::Destroyed);
    EXPECT_TRUE(desktop.calls.empty());
    EXPECT_EQ(setting("workspace_bounds"), std::nullopt);
    EXPECT_EQ(desktop.policies.size(), 1u);
}

TEST_F(WorkspaceTest, AQuitRequestClosesOnlyTheWorkspaceWindow) {
    desktop.windows["main"].visible = true;
    shell.on_quit_request();  // no workspace window: nothing happens
    EXPECT_TRUE(desktop.window("main").visible);
    EXPECT_TRUE(desktop.exit_codes.empty());

    ASSERT_TRUE(shell.open_workspace_window());
    shell.on_quit_request();
    EXPECT_FALSE(desktop.windows.contains("workspace"));
    EXPECT_TRUE(setting("workspace_bounds"));
    EXPECT_EQ(desktop.policies.back(), ActivationPolicy::Accessory);
    EXPECT_TRUE(desktop.window("main").visible);
    EXPECT_TRUE(desktop.exit_codes.empty());
    EXPECT_FALSE(quit_requested.load());
}

TEST_F(WorkspaceTest, AQuitRequestAfterTheAppsOwnQuitEndsTheLoop) {
    ASSERT_TRUE(shell.open_workspace_window());
    shell.quit();
    shell.on_quit_request();
    EXPECT_EQ(desktop.exit_codes, (std::vector<int>{0, 0}));
    EXPECT_TRUE(desktop.windows.contains("workspace"));
}

// --- the About window ----------------------------------------------------------------------------------

TEST_F(WorkspaceTest, TheAboutWindowIsOneSmallFixedWindowBroughtForwardWhenOpenAgain) {
    ASSERT_TRUE(shell.show_about_window());
    const WindowOptions& o = desktop.window("about").options;
    EXPECT_EQ(o.url, "index.html?window=about");
    EXPECT_EQ(o.title, "About Ticktally");
    EXPECT_EQ(o.width, 340);
    EXPECT_EQ(o.height, 470);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_TRUE(o.transparent_titlebar);
    EXPECT_TRUE(o.focus);
    EXPECT_FALSE(o.x || o.y);

    desktop.calls.clear();
    shell.on_app_menu_event("about");
    shell.on_menu_event("about");  // a click reaches both handlers
    EXPECT_EQ(desktop.count("create_window about"), 0);
    EXPECT_EQ(desktop.count("focus_window about"), 2);
    EXPECT_TRUE(desktop.policies.empty());

    shell.on_app_menu_event("quit");
    shell.on_app_menu_event("workspace");
    EXPECT_TRUE(desktop.exit_codes.empty());
    EXPECT_FALSE(desktop.windows.contains("workspace"));
}

// --- the popover losing the focus ----------------------------------------------------------------------

TEST_F(WorkspaceTest, ThePopoverHidesWhenItLosesTheFocus) {
    desktop.windows["main"].visible = true;
    shell.on_window_event("main", WindowEvent::FocusLost);
    EXPECT_FALSE(desktop.window("main").visible);

    desktop.windows["main"].visible = true;
    desktop.failures["is_window_visible"] = "no answer";
    shell.on_window_event("main", WindowEvent::FocusLost);
    EXPECT_TRUE(desktop.window("main").visible);
}

// --- reopening after an update restart ------------------------------------------------------------------

TEST_F(WorkspaceTest, APendingReopenRequestOpensTheWorkspaceOnceEvenInTheBackground) {
    struct Case {
        std::optional<std::string> stored;
        bool background;
        bool opens;
        std::optional<std::string> after;
    };
    const std::vector<Case> cases = {
        {"true", true, true, "false"},
        {" true\n", true, true, "false"},
        {"true", false, true, "false"},
        {"false", true, false, "false"},
        {"false", false, true, "false"},
        {std::nullopt, true, false, std::nullopt},
        {std::nullopt, false, true, std::nullopt},
        {"1", true, false, "1"},
        {"\"true\"", true, false, "\"true\""},
        {"TRUE", true, false, "TRUE"},
        {"true x", true, false, "true x"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM setting");
        if (c.stored) put_setting("workspace_reopen", *c.stored);
        EXPECT_EQ(shell.reopen_workspace_if_requested(c.background), c.opens) << c.stored.value_or("-") << c.background;
        EXPECT_EQ(setting("workspace_reopen"), c.after) << c.stored.value_or("-");
    }
    // Used once: the next start in the background stays closed.
    put_setting("workspace_reopen", "true");
    EXPECT_TRUE(shell.reopen_workspace_if_requested(true));
    EXPECT_FALSE(shell.reopen_workspace_if_requested(true));
}

TEST_F(WorkspaceTest, AnUnreadableReopenRequestGoesByTheArguments) {
    exec("ALTER TABLE setting RENAME TO setting_elsewhere");
    EXPECT_FALSE(shell.reopen_workspace_if_requested(true));
    EXPECT_TRUE(shell.reopen_workspace_if_requested(false));
}

}  // namespace
}  // namespace tt
