/*
 * Covers the global shortcut from its text to its effect. Text is parsed into an Accelerator,
 * which the shell registers with the fake shortcut layer, at start from the stored setting or
 * later through set_shortcut. Pressing it toggles the timer, then refreshes the tray and tells the
 * windows. The tests compare four things that can drift apart: the registered keys, the shell's
 * current text, the stored setting and the log.
 */
#include <gtest/gtest.h>

#include "platform/linux/shortcut_keys.h"
#include "shell/app_shell_fixture.h"
#include "shell/shortcut.h"

namespace tt {
namespace {

const std::string kAddModifier = "Add Ctrl, Alt or Super so the shortcut doesn't fire while you type.";

// Quotes the text exactly as given, so callers pass it untrimmed.
std::string unusable(std::string_view text) {
    return "“" + std::string(text) + "” isn't a shortcut Ticktally can use.";
}

// The flags come in the order ctrl, alt, shift, super; four bare bools are easy to swap.
Accelerator keys(bool ctrl, bool alt, bool shift, bool super, std::string key) {
    return Accelerator{ctrl, alt, shift, super, std::move(key)};
}

TEST(ParseShortcut, ReadsModifiersAndKeysWithoutRegardToCase) {
    struct Case {
        std::string text;
        std::expected<Accelerator, std::string> expected;
    };
    // The combined names such as CmdOrCtrl mean Ctrl, while Command or Cmd alone means Super.
    // Aliases end in one key name, so Return gives Enter and BracketLeft gives "[". Outer white
    // space is dropped, but spaces around a "+" are refused. As "+" separates the parts, the plus
    // key has to be written Plus. Function keys run from F1 to F24 without leading zeros. A known
    // key with no modifier but Shift gets its own message, which tells the user what to add.
    const std::vector<Case> cases = {
        {"CommandOrControl+Alt+Shift+P", keys(true, true, true, false, "P")},
        {"commandorcontrol+alt+shift+p", keys(true, true, true, false, "P")},
        {"CMDORCTRL+OPTION+SHIFT+P", keys(true, true, true, false, "P")},
        {"CmdOrControl+P", keys(true, false, false, false, "P")},
        {"CommandOrCtrl+P", keys(true, false, false, false, "P")},
        {"Control+Shift+F5", keys(true, false, true, false, "F5")},
        {"ctrl+f24", keys(true, false, false, false, "F24")},
        {"Alt+Space", keys(false, true, false, false, "Space")},
        {"Command+K", keys(false, false, false, true, "K")},
        {"Cmd+Shift+0", keys(false, false, true, true, "0")},
        {"Super+Return", keys(false, false, false, true, "Enter")},
        {"Ctrl+Esc", keys(true, false, false, false, "Escape")},
        {"Ctrl+ArrowUp", keys(true, false, false, false, "Up")},
        {"Ctrl+pagedown", keys(true, false, false, false, "PageDown")},
        {"Ctrl+Plus", keys(true, false, false, false, "Plus")},
        {"Ctrl+-", keys(true, false, false, false, "-")},
        {"Alt+/", keys(false, true, false, false, "/")},
        {"Ctrl+minus", keys(true, false, false, false, "-")},
        {"Ctrl+BracketLeft", keys(true, false, false, false, "[")},
        {"Ctrl+KeyP", keys(true, false, false, false, "P")},
        {"Ctrl+digit5", keys(true, false, false, false, "5")},
        {"Ctrl+numpad7", keys(true, false, false, false, "Numpad7")},
        {"Ctrl+NumpadAdd", keys(true, false, false, false, "NumpadAdd")},
        {"Alt+mediaplaypause", keys(false, true, false, false, "MediaPlayPause")},
        {"P+Ctrl", keys(true, false, false, false, "P")},  // the key need not come last
        {"  \tCtrl+Alt+T \n", keys(true, true, false, false, "T")},
        // No modifier but Shift.
        {"Shift+P", std::unexpected(kAddModifier)},
        {"P", std::unexpected(kAddModifier)},
        {" shift+F5 ", std::unexpected(kAddModifier)},
        // Not an accelerator: the text is quoted as it was given, spaces and all.
        {" Ctrl+Nope ", std::unexpected(unusable(" Ctrl+Nope "))},
        {"", std::unexpected(unusable(""))},
        {"   ", std::unexpected(unusable("   "))},
        {"Ctrl+Alt", std::unexpected(unusable("Ctrl+Alt"))},
        {"Ctrl+P+Q", std::unexpected(unusable("Ctrl+P+Q"))},
        {"Ctrl++P", std::unexpected(unusable("Ctrl++P"))},
        {"Ctrl+P+", std::unexpected(unusable("Ctrl+P+"))},
        {"Ctrl + P", std::unexpected(unusable("Ctrl + P"))},
        {"Ctrl+F0", std::unexpected(unusable("Ctrl+F0"))},
        {"Ctrl+F25", std::unexpected(unusable("Ctrl+F25"))},
        {"Ctrl+F05", std::unexpected(unusable("Ctrl+F05"))},
        {"Ctrl+Ä", std::unexpected(unusable("Ctrl+Ä"))},
        {"Hyper+P", std::unexpected(unusable("Hyper+P"))},
        {"Ctrl+Numpad10", std::unexpected(unusable("Ctrl+Numpad10"))},
        {"Ctrl+KeyPP", std::unexpected(unusable("Ctrl+KeyPP"))},
        {"Ctrl+Key5", std::unexpected(unusable("Ctrl+Key5"))},
        {"Ctrl+F1x", std::unexpected(unusable("Ctrl+F1x"))},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.expected) << "[" << c.text << "]";
}

// Keeps the parser and the X11 layer in step: a key that parsed but could not be grabbed would be
// accepted as a setting and then never work. The list is written by hand, so a key name added to
// the parser has to be added here too.
TEST(ParseShortcut, EveryKeyItReadsIsOneTheX11ShortcutLayerCanGrab) {
    std::vector<std::string> names = {
        "Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace", "Delete", "Del", "Insert", "Home", "End",
        "PageUp", "PageDown", "Up", "Down", "Left", "Right", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
        "Plus", "Minus", "Equal", "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote",
        "BracketLeft", "BracketRight", "-", "=", ",", ".", "/", ";", "'", "[", "]", "\\", "`", "NumpadAdd",
        "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual",
        "PrintScreen", "ScrollLock", "Pause", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause",
        "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "ContextMenu", "Help", "KeyQ", "Digit0",
    };
    // Single lower case letters, each made into a string of one character.
    for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) {
        names.emplace_back(1, c);
        names.push_back(std::string("Numpad") + c);
    }
    for (int n = 1; n <= 24; ++n) names.push_back("F" + std::to_string(n));
    for (const auto& name : names) {
        // Ctrl is put in front because a key without a modifier other than Shift is refused,
        // whatever the key.
        auto parsed = parse_shortcut("Ctrl+" + name);
        ASSERT_TRUE(parsed) << name << ": " << parsed.error();
        // The parsed key is passed on, not the name, so Return and Enter both test the grab of
        // Enter.
        auto grabbed = keybinder_accelerator(*parsed);
        EXPECT_TRUE(grabbed) << name << " (" << parsed->key << "): " << grabbed.error();
    }
}

// --- registering and replacing ------------------------------------------------------------------------

struct ShortcutTest : test::AppShellTest {
    // The parsed form of the default text, CommandOrControl+Alt+Shift+P.
    const Accelerator default_keys = keys(true, true, true, false, "P");
};

TEST_F(ShortcutTest, StartUpRegistersTheStoredShortcut) {
    EXPECT_EQ(shell.current_shortcut(), "CommandOrControl+Alt+Shift+P");  // before any registration
    // The outer spaces are part of the stored value; the shell's current text must come out
    // without them.
    put_setting("shortcut", " Ctrl+Alt+T ");
    ASSERT_TRUE(shell.register_shortcut());
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{keys(true, true, false, false, "T")});
    EXPECT_EQ(shell.current_shortcut(), "Ctrl+Alt+T");
    EXPECT_TRUE(log.empty());
}

TEST_F(ShortcutTest, StartUpWithNothingStoredRegistersTheDefault) {
    ASSERT_TRUE(shell.register_shortcut());
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{default_keys});
    EXPECT_EQ(shell.current_shortcut(), "CommandOrControl+Alt+Shift+P");
}

// The three cases fail at different points: no usable modifier, an unknown key, and valid keys
// that the system refuses. Each must end in the default and a single log line with its own reason.
TEST_F(ShortcutTest, AStoredShortcutThatCannotBeUsedIsLoggedAndTheDefaultUsedForThisRun) {
    struct Case {
        std::string stored;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"Shift+P", kAddModifier},
        {"Ctrl+Nope", unusable("Ctrl+Nope")},
        {"Ctrl+Alt+T", "Couldn't use that shortcut: the keys are taken"},
    };
    // Refusals go by key name, so the default on P can still be registered.
    shortcuts.refused["T"] = "the keys are taken";
    for (const auto& c : cases) {
        // Clears the default left by the previous pass, so the check below sees only this pass's
        // registration.
        shortcuts.unregister_all();
        log.clear();
        put_setting("shortcut", c.stored);
        ASSERT_TRUE(shell.register_shortcut()) << c.stored;
        EXPECT_EQ(log, std::vector<std::string>{"shortcut: " + c.stored + " unavailable (" + c.reason + "); using default"});
        EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{default_keys}) << c.stored;
        EXPECT_EQ(shell.current_shortcut(), "CommandOrControl+Alt+Shift+P");
        // The next start tries the stored text again.
        EXPECT_EQ(setting("shortcut"), c.stored);
    }
}

TEST_F(ShortcutTest, StartUpFailsWhenEvenTheDefaultCannotBeRegistered) {
    // Nothing is stored, so the refused P is the default itself and there is nothing left to fall
    // back to.
    shortcuts.refused["P"] = "the keys are taken";
    auto registered = shell.register_shortcut();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), "Couldn't use that shortcut: the keys are taken");
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(shortcuts.registered().empty());
}

TEST_F(ShortcutTest, StartUpFailsWithTheEnginesMessageWhenTheSettingsCannotBeRead) {
    // Renaming the table makes the read fail, which differs from a setting that is absent:
    // start-up reports the error and does not try the default.
    exec("ALTER TABLE setting RENAME TO setting_elsewhere");
    auto registered = shell.register_shortcut();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), "no such table: setting");
    EXPECT_TRUE(shortcuts.attempts.empty());
}

TEST_F(ShortcutTest, SetShortcutReplacesTheShortcutAndStoresTheTrimmedText) {
    ASSERT_TRUE(shell.register_shortcut());
    // Goes through the command, so the JSON \t arrives as a real tab and is trimmed with the
    // spaces. The answer is the text as stored, again as JSON.
    EXPECT_EQ(app.ok("set_shortcut", R"({"accelerator":"  Ctrl+Shift+K \t"})"), R"("Ctrl+Shift+K")");
    // Exactly one accelerator is left, so the default was released when the new keys were
    // registered.
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{keys(true, false, true, false, "K")});
    EXPECT_EQ(setting("shortcut"), "Ctrl+Shift+K");
    EXPECT_EQ(shell.current_shortcut(), "Ctrl+Shift+K");
}

// The text has to be checked before the registered shortcut is touched. Zero unregister calls
// prove that the old keys were not even released for a moment.
TEST_F(ShortcutTest, AnUnusableShortcutChangesNothing) {
    ASSERT_TRUE(shell.register_shortcut());
    for (const std::string text : {"Shift+K", "K", " Ctrl+Nope "}) {
        auto answer = shell.set_shortcut(text);
        ASSERT_FALSE(answer);
        // The unknown key's message keeps the outer spaces of the text; the other two texts lack
        // only a modifier.
        EXPECT_EQ(answer.error(), text.find("Nope") != std::string::npos ? unusable(text) : kAddModifier);
    }
    EXPECT_EQ(app.error("set_shortcut", R"({"accelerator":"Shift+K"})"), kAddModifier);
    EXPECT_EQ(shortcuts.unregister_calls, 0);
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{default_keys});
    EXPECT_EQ(setting("shortcut"), std::nullopt);
}

TEST_F(ShortcutTest, AShortcutTheSystemRefusesPutsThePreviousOneBack) {
    put_setting("shortcut", "Ctrl+Alt+T");
    ASSERT_TRUE(shell.register_shortcut());
    // Set after start-up and for K only, so Ctrl+Alt+T can be registered again once the new keys
    // are refused.
    shortcuts.refused["K"] = "the keys are taken";
    auto answer = shell.set_shortcut("Ctrl+Alt+K");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Couldn't use that shortcut: the keys are taken");
    // Registration, current text and setting must all agree on the old shortcut after a refusal.
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{keys(true, true, false, false, "T")});
    EXPECT_EQ(shell.current_shortcut(), "Ctrl+Alt+T");
    EXPECT_EQ(setting("shortcut"), "Ctrl+Alt+T");
}

TEST_F(ShortcutTest, AShortcutThatCannotBeStoredStaysInEffectForThisRun) {
    ASSERT_TRUE(shell.register_shortcut());
    // Both ways of writing the setting are blocked, so the write fails whether it inserts or
    // updates.
    exec("CREATE TRIGGER keep_settings BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
         "CREATE TRIGGER keep_settings_2 BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    auto answer = shell.set_shortcut("Ctrl+Alt+K");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "read-only");
    // Here an error does not mean that the old shortcut is back: the new keys are registered and
    // current, and only the setting is unchanged. A caller that shows the shortcut after a failure
    // has to ask current_shortcut().
    EXPECT_EQ(shortcuts.registered(), std::vector<Accelerator>{keys(true, true, false, false, "K")});
    EXPECT_EQ(shell.current_shortcut(), "Ctrl+Alt+K");
    EXPECT_EQ(setting("shortcut"), std::nullopt);
}

// --- pressing it --------------------------------------------------------------------------------------

struct ShortcutPressTest : ShortcutTest {
    // Runs after the fixture's constructor. If registering fails here, the test body is skipped,
    // so no test presses a shortcut that was never registered.
    void SetUp() override {
        seed_catalogue();
        ASSERT_TRUE(shell.register_shortcut());
    }
};

TEST_F(ShortcutPressTest, TwoPressesClockOnAndOffAndEachRefreshesTheTrayAndTheWindows) {
    // The counter is shared by the whole process, so tests compare the difference and not the
    // value.
    const auto hits = shortcut_hits.load();
    ASSERT_TRUE(shortcuts.press());
    // No timer and no entry at all: a timer with an empty description starts now.
    EXPECT_EQ(running(), (Timer{"", std::nullopt, std::nullopt, now(), 1}));
    // Kept before the clock moves, because the finished entry must carry the time of the first
    // press.
    const std::int64_t started = now();

    app.clock.advance(90'000);
    ASSERT_TRUE(shortcuts.press());
    EXPECT_FALSE(running());
    auto latest = query_latest_entry(store);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->started_at, started);
    // 90'000 ms between the presses make 90 whole seconds.
    EXPECT_EQ((*latest)->duration_seconds, 90);

    EXPECT_EQ(shortcut_hits.load() - hits, 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"shortcut: timer running=true", "shortcut: timer running=false"}));
    // One menu and one event for each press; registering the shortcut in SetUp adds neither.
    EXPECT_EQ(tray.menus.size(), 2u);
    EXPECT_EQ(desktop.emitted, (std::vector<std::pair<std::string, std::string>>{{"timer-changed", "null"},
                                                                                 {"timer-changed", "null"}}));
}

TEST_F(ShortcutPressTest, ClockingOnTakesTheLatestEntrysDescriptionAndItsProjectOnlyWithATask) {
    struct Case {
        std::optional<std::string> project;
        std::optional<std::string> task;
        Timer expected;
    };
    // A project is carried over only together with a task, so the second case drops p1. The last
    // field of the timer rises from 1 to 3 over the passes, although both tables are emptied in
    // between.
    const std::vector<Case> cases = {
        {"p1", "t1", Timer{"Latest", "p1", "t1", 0, 1}},
        {"p1", std::nullopt, Timer{"Latest", std::nullopt, std::nullopt, 0, 2}},
        {std::nullopt, std::nullopt, Timer{"Latest", std::nullopt, std::nullopt, 0, 3}},
    };
    // Copied, because the expected start time is filled in only after the press.
    for (auto c : cases) {
        // A timer left from the previous pass would turn the next press into a stop.
        exec("DELETE FROM timer; DELETE FROM entry;");
        // An earlier entry with another project and task, which would show up if the wrong entry
        // were taken.
        add_entry("Older", "p2", "t3", 100);
        add_entry("Latest", c.project, c.task, 200);
        shell.on_shortcut_pressed();
        c.expected.started_at = now();
        EXPECT_EQ(running(), c.expected) << c.project.value_or("-") << " " << c.task.value_or("-");
    }
}

TEST_F(ShortcutPressTest, AToggleThatFailsIsLoggedAndStillRefreshes) {
    // The abort hits the insert that starts the timer, and its text must reach the log unchanged.
    exec("CREATE TRIGGER no_timer BEFORE INSERT ON timer BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    const auto hits = shortcut_hits.load();
    shell.on_shortcut_pressed();
    EXPECT_FALSE(running());
    EXPECT_EQ(log, std::vector<std::string>{"shortcut: toggle failed: disk says no"});
    // The press still counts, and the tray and the windows are refreshed as after a toggle that
    // worked.
    EXPECT_EQ(shortcut_hits.load() - hits, 1u);
    EXPECT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(desktop.emitted_count("timer-changed"), 1);
}

TEST_F(ShortcutPressTest, AReplacedShortcutPressesIntoTheSameToggle) {
    // The replacement must be registered with the same action as the shortcut from start-up, or
    // the new keys would do nothing.
    ASSERT_TRUE(shell.set_shortcut("Alt+F9"));
    ASSERT_EQ(shortcuts.registered(), std::vector<Accelerator>{keys(false, true, false, false, "F9")});
    ASSERT_TRUE(shortcuts.press());
    EXPECT_TRUE(running());
}

TEST_F(ShortcutPressTest, TheLatestEntryIsByStartOrCreationThenByTheHigherId) {
    // nullopt means that there is no entry; a failed query gives nullopt too, but also fails the
    // test.
    auto latest_description = [&]() -> std::optional<std::string> {
        auto latest = query_latest_entry(store);
        EXPECT_TRUE(latest) << latest.error().message;
        return latest && *latest ? std::optional((*latest)->description) : std::nullopt;
    };
    EXPECT_EQ(latest_description(), std::nullopt);
    add_entry("Started 500", "p1", "t1", 500);
    // Without a start the creation time counts: 700 beats the 500 of the first entry.
    add_entry("Created 700, no start", "p1", "t1", std::nullopt, 700);
    EXPECT_EQ(latest_description(), "Created 700, no start");
    // Its creation time of 1 is ignored because it has a start. Both entries now stand at 700, so
    // the higher id decides.
    add_entry("Started 700, later id", "p1", "t1", 700, 1);
    EXPECT_EQ(latest_description(), "Started 700, later id");
    // It would win with 900, but a deleted entry is passed over.
    add_entry("Started 900, deleted", "p1", "t1", 900, 1, "pending", 950);
    EXPECT_EQ(latest_description(), "Started 700, later id");
}

}  // namespace
}  // namespace tt
