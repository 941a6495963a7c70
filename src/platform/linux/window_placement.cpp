#include "platform/linux/window_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tt {

namespace {

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    // In 64 bits: a remembered place can be any number the settings held.
    const std::int64_t ax2 = std::int64_t{a.x} + a.width, ay2 = std::int64_t{a.y} + a.height;
    const std::int64_t bx2 = std::int64_t{b.x} + b.width, by2 = std::int64_t{b.y} + b.height;
    return a.x < bx2 && b.x < ax2 && a.y < by2 && b.y < ay2;
}

// Squared distance between the two rectangles (0 when they touch or overlap); in floating point, as
// the square of a far-away place's distance does not fit 64 bits.
double gap2(const ScreenRect& a, const ScreenRect& b) {
    auto axis = [](std::int64_t a1, std::int64_t a2, std::int64_t b1, std::int64_t b2) -> double {
        if (a2 < b1) return static_cast<double>(b1 - a2);
        if (b2 < a1) return static_cast<double>(a1 - b2);
        return 0;
    };
    const double dx = axis(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
    const double dy = axis(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
    return dx * dx + dy * dy;
}

int fit(int pos, int size, int area_pos, int area_size) {
    if (size >= area_size) return area_pos;
    return std::clamp(pos, area_pos, area_pos + area_size - size);
}

}  // namespace

ScreenPoint place_on_monitors(const ScreenRect& window, std::span<const MonitorArea> monitors) {
    if (monitors.empty()) return {window.x, window.y};
    for (const auto& m : monitors)
        if (overlaps(window, m.geometry)) return {window.x, window.y};

    const MonitorArea* nearest = &monitors.front();
    double best = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        const double d = gap2(window, m.geometry);
        if (d < best) {
            best = d;
            nearest = &m;
        }
    }
    const ScreenRect& area = nearest->workarea;
    return {fit(window.x, window.width, area.x, area.width), fit(window.y, window.height, area.y, area.height)};
}

}  // namespace tt
