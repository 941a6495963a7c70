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

// The physical position that puts the window's horizontal centre on the icon's centre and its top edge
// on the icon's lower edge; none when the window's scale factor or outer size cannot be read.
std::optional<PhysicalPosition> place_window(Desktop& desktop, std::string_view label, const TrayRect& rect);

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
    Desktop& desktop_;
    const Clock& clock_;
    mutable std::mutex rect_mutex_;
    std::optional<TrayRect> icon_rect_;
    // When the popover was last hidden because it lost the focus (epoch ms).
    std::atomic<std::int64_t> hidden_at_ms_{0};
};

}  // namespace tt
