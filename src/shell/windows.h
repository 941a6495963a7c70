#pragma once
// The workspace window's remembered place and size, the pages and labels of the app's windows, and the
// part of the shell that opens the workspace and About windows, talks to every window and ends the app.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "store/store.h"

namespace tt {

inline constexpr std::string_view kWorkspaceWindow = "workspace";
inline constexpr std::string_view kAboutWindow = "about";

// The setting `workspace_bounds`: logical points; x and y are the outer top-left corner (the window is
// centred unless both are there), width and height the content size.
struct Bounds {
    std::optional<double> x;
    std::optional<double> y;
    double width = 1240;
    double height = 700;
    bool operator==(const Bounds&) const = default;
};

// An object {x, y, width, height} or an array [x, y, width, height]; x and y may be absent or null,
// width and height are required numbers. Anything else (not JSON, a wrong type, a member given twice,
// another number of array elements, a number too large to be finite) is none: the caller uses the
// defaults.
std::optional<Bounds> parse_bounds(std::string_view text);

// {"x":..,"y":..,"width":..,"height":..}, each number with a fractional part (120.0).
std::string bounds_json(double x, double y, double width, double height);

// The popover, window `main`: the one window that exists from start-up, hidden until the tray shows it.
WindowOptions popover_window_options();

class Windows : public std::enable_shared_from_this<Windows> {
public:
    Windows(Store& store, Desktop& desktop) : store_(store), desktop_(desktop) {}

    // Shows (creating when needed) the workspace window, at its remembered bounds when they are usable.
    std::expected<void, std::string> open_workspace_window();
    std::expected<void, std::string> show_about_window();
    // Writes the workspace window's place and size (logical points) to the settings; nothing when the
    // window cannot say them.
    void save_workspace_bounds();
    // Whether start-up opens the workspace window (a pending reopen request counts even in the background).
    bool reopen_workspace_if_requested(bool background);
    // The workspace window's events (main thread); others are not this part's.
    void on_window_event(std::string_view label, WindowEvent event);

    // Sends an event with a JSON payload to every window, from any thread.
    void emit(std::string_view event, const std::string& payload_json);
    // The app's own quit: `quit_requested`, then the loop ends with 0.
    void quit();
    // A quit asked of the app that is not one of its own quit paths: only the workspace window closes,
    // unless `quit_requested` is set.
    void on_quit_request();

private:
    std::expected<void, std::string> bring_forward(std::string_view label);

    Store& store_;
    Desktop& desktop_;
};

}  // namespace tt
