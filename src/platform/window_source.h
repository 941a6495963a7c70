#pragma once
// The frontmost application window, as the desktop tells it.
#include <expected>
#include <string>

namespace tt {

struct FrontWindow {
    std::string app_name;      // empty when no window qualified
    std::string title;         // as the window gives it
    std::string process_path;  // the owning program on disk; empty when unknown
    bool operator==(const FrontWindow&) const = default;
};

class WindowSource {
public:
    virtual ~WindowSource() = default;
    // The active window of the active application. A read that works but finds no window that counts
    // (none active, the desktop, a dock or panel, one smaller than 50 x 50) gives empty fields; a read
    // that cannot be made gives its reason.
    virtual std::expected<FrontWindow, std::string> read_frontmost_window() = 0;
    // Whether window titles may be read (the Mac's screen-recording permission); asks nothing.
    virtual bool screen_recording_granted() = 0;
    // Asks for that permission where the platform has one; answers whether it is granted.
    virtual bool request_screen_recording() = 0;
};

}  // namespace tt
