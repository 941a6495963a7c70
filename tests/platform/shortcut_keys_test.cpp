#include <gtest/gtest.h>

#include <string>

#include "platform/linux/shortcut_keys.h"

namespace tt {
namespace {

Accelerator key_only(const char* key) {
    Accelerator a;
    a.ctrl = true;
    a.key = key;
    return a;
}

TEST(KeybinderAccelerator, WritesModifiersInKeybindersOrder) {
    Accelerator all{.ctrl = true, .alt = true, .shift = true, .super = true, .key = "P"};
    EXPECT_EQ(keybinder_accelerator(all).value(), "<Ctrl><Alt><Shift><Super>p");
    Accelerator alt_only{.alt = true, .key = "F5"};
    EXPECT_EQ(keybinder_accelerator(alt_only).value(), "<Alt>F5");
    Accelerator super_shift{.shift = true, .super = true, .key = "space"};
    EXPECT_EQ(keybinder_accelerator(super_shift).value(), "<Shift><Super>space");
}

TEST(KeybinderAccelerator, MapsKeyNamesToXKeys) {
    struct Case {
        const char* key;
        const char* x_name;
    };
    // Each X name is also checked against the X key database by the function itself.
    const Case cases[] = {
        {"P", "p"},           {"p", "p"},           {"KeyP", "p"},          {"5", "5"},
        {"Digit5", "5"},      {"F1", "F1"},         {"f12", "F12"},         {"F24", "F24"},
        {"Space", "space"},   {"Enter", "Return"},  {"Tab", "Tab"},         {"Backspace", "BackSpace"},
        {"Delete", "Delete"}, {"Esc", "Escape"},    {"Insert", "Insert"},   {"Home", "Home"},
        {"End", "End"},       {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"ArrowUp", "Up"},
        {"Left", "Left"},     {"Plus", "plus"},     {"-", "minus"},         {"Equal", "equal"},
        {",", "comma"},       {"Period", "period"}, {"/", "slash"},         {"\\", "backslash"},
        {";", "semicolon"},   {"Quote", "apostrophe"}, {"`", "grave"},      {"[", "bracketleft"},
        {"BracketRight", "bracketright"}, {"Numpad7", "KP_7"}, {"NumpadAdd", "KP_Add"},
        {"NumpadEnter", "KP_Enter"}, {"PrintScreen", "Print"}, {"ScrollLock", "Scroll_Lock"},
        {"Pause", "Pause"},   {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeMute", "XF86AudioMute"},
        {"MediaPlayPause", "XF86AudioPlay"}, {"MediaTrackPrevious", "XF86AudioPrev"},
    };
    for (const auto& c : cases) {
        auto written = keybinder_accelerator(key_only(c.key));
        ASSERT_TRUE(written) << c.key << ": " << written.error();
        EXPECT_EQ(*written, std::string("<Ctrl>") + c.x_name) << c.key;
    }
}

TEST(KeybinderAccelerator, RefusesKeysWithoutAnXName) {
    for (const char* key : {"", "F0", "F25", "F05", "KeyPP", "Digit", "Numpad10", "Hyper", "PP", "é", "Page_Up"}) {
        auto written = keybinder_accelerator(key_only(key));
        ASSERT_FALSE(written) << key << " gave " << *written;
        EXPECT_EQ(written.error(), std::string("there is no key called \"") + key + "\"");
    }
}

// Times are X server milliseconds.
TEST(KeyRepeatFilter, LetsOnePressThroughWhileTheKeyIsHeld) {
    KeyRepeatFilter filter;
    // Detectable auto-repeat: further presses, one release at the end.
    EXPECT_TRUE(filter.on_press(33, 10'000));
    EXPECT_FALSE(filter.on_press(33, 10'500));
    EXPECT_FALSE(filter.on_press(33, 10'533));
    EXPECT_FALSE(filter.on_press(33, 10'566));
    filter.on_release(33, 10'580);
    // A quick second tap is a physical press of its own.
    EXPECT_TRUE(filter.on_press(33, 10'650));
    filter.on_release(33, 10'700);

    // Without detectable auto-repeat each repeat is a release and a press with the same time stamp.
    EXPECT_TRUE(filter.on_press(33, 20'000));
    filter.on_release(33, 20'500);
    EXPECT_FALSE(filter.on_press(33, 20'500));
    filter.on_release(33, 20'533);
    EXPECT_FALSE(filter.on_press(33, 20'533));
    filter.on_release(33, 20'600);
    EXPECT_TRUE(filter.on_press(33, 20'601));
}

TEST(KeyRepeatFilter, KeysAreFollowedApart) {
    KeyRepeatFilter filter;
    EXPECT_TRUE(filter.on_press(33, 1'000));
    EXPECT_TRUE(filter.on_press(34, 1'010));
    EXPECT_FALSE(filter.on_press(33, 1'040));
    filter.on_release(34, 1'050);
    EXPECT_FALSE(filter.on_press(33, 1'070));
}

TEST(KeyRepeatFilter, APressAfterALostReleaseStillCounts) {
    KeyRepeatFilter filter;
    EXPECT_TRUE(filter.on_press(33, 1'000));
    // The release went elsewhere (the grab was broken); the next press comes much later.
    EXPECT_TRUE(filter.on_press(33, 1'000 + KeyRepeatFilter::kRepeatWindowMs + 1));
}

TEST(KeyRepeatFilter, RepeatsAcrossTheWrapOfTheServerClock) {
    KeyRepeatFilter filter;
    EXPECT_TRUE(filter.on_press(33, 0xFFFF'FF00u));
    EXPECT_FALSE(filter.on_press(33, 0x0000'0010u));  // 272 ms later
    filter.on_release(33, 0x0000'0020u);
    EXPECT_TRUE(filter.on_press(33, 0x0000'0400u));
}

}  // namespace
}  // namespace tt
