#pragma once
// The frontmost window on X11, from the window manager's EWMH properties: _NET_ACTIVE_WINDOW, its title
// (_NET_WM_NAME, else WM_NAME), WM_CLASS and _NET_WM_PID. The application's name is the Name of the
// desktop entry that matches the window's class, else the class itself. One X connection of its own,
// opened at the first read and opened again after it breaks; only one thread reads at a time.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_source.h"

namespace tt {

class EwmhWindowSource final : public WindowSource {
public:
    // `own_name` is what this app's own windows report; `display` names the X display (empty: $DISPLAY).
    explicit EwmhWindowSource(std::string own_name = "Ticktally", std::string display = "");
    ~EwmhWindowSource() override;
    EwmhWindowSource(const EwmhWindowSource&) = delete;
    EwmhWindowSource& operator=(const EwmhWindowSource&) = delete;

    std::expected<FrontWindow, std::string> read_frontmost_window() override;
    // X11 has no gate on window titles.
    bool screen_recording_granted() override { return true; }
    bool request_screen_recording() override { return true; }

    // The desktop entry's name for a window class (instance and class of WM_CLASS), else the class.
    std::string app_name_for_class(const std::string& instance, const std::string& klass);

private:
    struct Connection;
    std::string own_name_;
    std::string display_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    struct CachedName {
        std::string name;
        std::chrono::steady_clock::time_point looked_up;
    };
    std::map<std::string, CachedName> names_;
};

}  // namespace tt
