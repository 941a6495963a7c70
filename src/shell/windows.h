#pragma once
// The workspace window's remembered place and size, and the pages and labels of the app's windows.
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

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

}  // namespace tt
