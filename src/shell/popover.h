#pragma once
// The popover, window `main`: shown under the tray icon by a click on it, hidden again by the next click
// or when it loses the focus.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/desktop.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::string_view kMainWindow = "main";
// The popover's size as made, in logical points. On a screen too low for it, it is made lower to fit
// the work area and its page scrolls.
inline constexpr double kPopoverWidth = 380;
inline constexpr double kPopoverHeight = 720;

// The physical position that puts the window's horizontal centre on the icon's centre and its top edge
// on the icon's lower edge; none when the window's scale factor or outer size cannot be read.
std::optional<PhysicalPosition> place_window(Desktop& desktop, std::string_view label, const TrayRect& rect);

struct PopoverFrame {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PopoverFrame&) const = default;
};

// The popover at `wanted` with the size `full`, made no larger than the work area and moved into it, so
// that every part of it is on screen and above or below the panels (physical pixels throughout).
PopoverFrame fit_to_work_area(PhysicalPosition wanted, PhysicalSize full, const PhysicalRect& area);

class Popover {
public:
    Popover(Desktop& desktop, const Clock& clock) : desktop_(desktop), clock_(clock) {}

    // On the main thread: placed under the icon when its position is known, shown and focused.
    void present();
    // A left click on the icon (main thread): shows the popover there, or hides it.
    void on_tray_activate(const TrayRect& rect);
    // The popover lost the focus (main thread): it hides.
    void on_focus_lost();

    // The icon's rectangle from the last left click.
    std::optional<TrayRect> icon_rect() const;

private:
    // Sizes the popover to the work area and puts it under the icon, or where it is when no icon is known.
    void place(const std::optional<TrayRect>& rect);

    Desktop& desktop_;
    const Clock& clock_;
    mutable std::mutex rect_mutex_;
    std::optional<TrayRect> icon_rect_;
    // When the popover was last hidden because it lost the focus (epoch ms).
    std::atomic<std::int64_t> hidden_at_ms_{0};
};

}  // namespace tt
