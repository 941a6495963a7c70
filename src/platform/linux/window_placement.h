#pragma once
// Where a window with a remembered place opens when that place is on no monitor any more (a monitor
// was unplugged or the layout changed): on the nearest monitor's work area instead of off screen.
#include <span>

namespace tt {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct MonitorArea {
    ScreenRect geometry;   // the whole monitor
    ScreenRect workarea;   // less the panels
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The top-left corner for `window`: unchanged when it overlaps a monitor (or no monitor is known);
// otherwise inside the work area of the monitor nearest to it, as far as the window fits there.
ScreenPoint place_on_monitors(const ScreenRect& window, std::span<const MonitorArea> monitors);

}  // namespace tt
