#pragma once
// The plain logic of the global shortcut on X11: the accelerator written as keybinder reads it, and the
// filter that lets one physical key press through once however long the key is held.
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "platform/desktop.h"

namespace tt {

// "<Ctrl><Alt><Shift><Super>" followed by the X key name ("p", "F5", "space", "Page_Up" ...). A key
// name is matched without regard to case; one that has no X key is an error naming it.
std::expected<std::string, std::string> keybinder_accelerator(const Accelerator& accelerator);

// X11 repeats a held key: with detectable auto-repeat as further presses and no release, without it as
// release-and-press pairs carrying the same time stamp. Times are X server milliseconds (they wrap).
class KeyRepeatFilter {
public:
    // A repeat comes at most this long after the previous event of its key; a press after a longer
    // quiet counts as a new one even when its release was never seen.
    static constexpr std::uint32_t kRepeatWindowMs = 1'000;

    // Whether this press is a physical one (false: an auto-repeat to drop).
    bool on_press(unsigned keycode, std::uint32_t time_ms);
    void on_release(unsigned keycode, std::uint32_t time_ms);

private:
    struct KeyState {
        bool held = false;
        std::uint32_t last_event_ms = 0;
        bool released = false;
        std::uint32_t released_ms = 0;
    };
    std::unordered_map<unsigned, KeyState> keys_;
};

}  // namespace tt
