#pragma once
// What the core and the commands ask of the application shell. The app's shell (shell/app_shell.h)
// implements it on a desktop; tests and the command-line tool use the recording fake.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tt {

// Set by the app's own quit paths (and the restart into an update) just before the process ends.
inline std::atomic<bool> quit_requested{false};

// Key presses that reached the global shortcut's handler, whatever their outcome; never reset.
inline std::atomic<std::uint32_t> shortcut_hits{0};

class Shell {
public:
    virtual ~Shell() = default;
    // Rebuilds the tray menu after the timer or the recent items changed.
    virtual void refresh_tray() = 0;
    // Sends an event with a JSON payload to every window.
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // Brings up the popover: placed under the tray icon when its position is known, shown and focused.
    virtual void show_popover() = 0;

    // Shows (creating when needed) the workspace window.
    virtual std::expected<void, std::string> open_workspace_window() = 0;
    // Opens an address with the user's default handler.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // The app's own quit: the process ends with status 0.
    virtual void quit() = 0;
    // Replaces the global shortcut; answers the accelerator now in effect, or the message.
    virtual std::expected<std::string, std::string> set_shortcut(const std::string& accelerator) = 0;
    // The accelerator now in effect.
    virtual std::string current_shortcut() = 0;
};

// The tray reads the state again; nothing without a desktop.
inline void refresh_tray(Shell* shell) {
    if (shell) shell->refresh_tray();
}

}  // namespace tt
