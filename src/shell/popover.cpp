// The popover under the tray icon: where it goes, and the clicks and focus changes that show or hide it.
#include "shell/popover.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tt {

namespace {

// A click on the icon that comes within this time of the focus loss that hid the popover is that same
// gesture, not a request to show it again.
constexpr std::int64_t kReopenGuardMs = 300;

// Physical pixels: logical values are scaled; both are rounded half away from zero and clamped.
std::int64_t to_physical(double value, bool physical, double scale, std::int64_t lo, std::int64_t hi) {
    const double scaled = physical ? value : value * scale;
    if (std::isnan(scaled)) return 0;
    const double rounded = std::round(scaled);
    if (rounded <= static_cast<double>(lo)) return lo;
    if (rounded >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(rounded);
}

std::int32_t clamp_i32(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

}  // namespace

std::optional<PhysicalPosition> place_window(Desktop& desktop, std::string_view label, const TrayRect& rect) {
    auto scale = desktop.scale_factor(label);
    if (!scale) return std::nullopt;
    auto size = desktop.outer_size(label);
    if (!size) return std::nullopt;
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t x = to_physical(rect.x, rect.position_physical, *scale, i32_min, i32_max);
    const std::int64_t y = to_physical(rect.y, rect.position_physical, *scale, i32_min, i32_max);
    const std::int64_t width = to_physical(rect.width, rect.size_physical, *scale, 0, u32_max);
    const std::int64_t height = to_physical(rect.height, rect.size_physical, *scale, 0, u32_max);
    return PhysicalPosition{clamp_i32(x + width / 2 - static_cast<std::int64_t>(size->width / 2)),
                            clamp_i32(y + height)};
}

PopoverFrame fit_to_work_area(PhysicalPosition wanted, PhysicalSize full, const PhysicalRect& area) {
    const std::uint32_t width = std::min(full.width, area.width);
    const std::uint32_t height = std::min(full.height, area.height);
    // In 64 bits: the area's far edge may lie beyond what 32 bits hold.
    auto fit = [](std::int32_t pos, std::uint32_t size, std::int32_t area_pos, std::uint32_t area_size) {
        const std::int64_t last = std::int64_t{area_pos} + area_size - size;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(pos, area_pos, last));
    };
    return {{fit(wanted.x, width, area.x, area.width), fit(wanted.y, height, area.y, area.height)}, {width, height}};
}

void Popover::place(const std::optional<TrayRect>& rect) {
    auto scale = desktop_.scale_factor(kMainWindow);
    if (!scale) return;
    std::optional<PhysicalPosition> wanted;
    if (rect) {
        wanted = place_window(desktop_, kMainWindow, *rect);
    } else if (auto here = desktop_.outer_position(kMainWindow)) {
        wanted = *here;
    }
    if (!wanted) return;
    const PhysicalSize full{static_cast<std::uint32_t>(std::lround(kPopoverWidth * *scale)),
                            static_cast<std::uint32_t>(std::lround(kPopoverHeight * *scale))};
    // The monitor of the icon: the popover's top edge at its horizontal centre.
    const PhysicalPosition anchor{clamp_i32(std::int64_t{wanted->x} + full.width / 2), wanted->y};
    auto area = desktop_.work_area(anchor);
    if (!area) {
        // Nothing known of the screens: under the icon, as large as it was made.
        if (rect) (void)desktop_.set_outer_position(kMainWindow, *wanted);
        return;
    }
    const PopoverFrame frame = fit_to_work_area(*wanted, full, *area);
    if (auto inner = desktop_.inner_size(kMainWindow); !inner || *inner != frame.size)
        (void)desktop_.set_inner_size(kMainWindow, frame.size);
    (void)desktop_.set_outer_position(kMainWindow, frame.position);
}

std::optional<TrayRect> Popover::icon_rect() const {
    std::lock_guard lock(rect_mutex_);
    return icon_rect_;
}

void Popover::present() {
    if (!desktop_.has_window(kMainWindow)) return;
    place(icon_rect());
    (void)desktop_.show_window(kMainWindow);
    (void)desktop_.focus_window(kMainWindow);
}

void Popover::on_tray_activate(const TrayRect& rect) {
    if (!desktop_.has_window(kMainWindow)) return;
    {
        std::lock_guard lock(rect_mutex_);
        icon_rect_ = rect;
    }
    auto visible = desktop_.is_window_visible(kMainWindow);
    const bool shown = visible && *visible;
    const std::int64_t hidden_at = hidden_at_ms_.load();
    const std::int64_t t = clock_.now_ms();
    const bool long_enough = t >= hidden_at && t - hidden_at > kReopenGuardMs;
    if (!shown && long_enough) {
        place(rect);
        (void)desktop_.show_window(kMainWindow);
        (void)desktop_.focus_window(kMainWindow);
    } else {
        (void)desktop_.hide_window(kMainWindow);
    }
}

void Popover::on_focus_lost() {
    auto visible = desktop_.is_window_visible(kMainWindow);
    if (!visible || !*visible) return;
    // The tray click that took the focus away must not show the popover again at once.
    hidden_at_ms_.store(clock_.now_ms());
    (void)desktop_.hide_window(kMainWindow);
}

}  // namespace tt
