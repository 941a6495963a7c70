#pragma once
// What the app shell asks of the desktop: windows with web views, the tray icon, the global shortcut,
// the URL opener and the event loop. The Linux layer implements these with GTK, WebKitGTK, a
// StatusNotifierItem and keybinder; tests use the fakes in platform/fake. Every call is made on the
// main thread (background threads hand their work over with `run_on_main`).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tt {

enum class ActivationPolicy { Regular, Accessory };

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

// The tray icon's rectangle as reported with a click: position and size each either in physical or in
// logical pixels.
struct TrayRect {
    double x = 0, y = 0;
    bool position_physical = true;
    double width = 0, height = 0;
    bool size_physical = true;
};

struct WindowOptions {
    std::string label;
    std::string url;    // an app page, e.g. "index.html?window=workspace"
    std::string title;
    double width = 800, height = 600;  // logical content size
    std::optional<double> min_width, min_height;
    std::optional<double> x, y;        // logical outer position; centred when either is missing
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool transparent = false;
    bool transparent_titlebar = false;  // content drawn under a transparent title bar, title hidden
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
};

enum class WindowEvent { FocusLost, CloseRequested, Destroyed };

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual bool has_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
    virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> unminimize_window(std::string_view label) = 0;
    // Asks the window to close as its own close button does (the close-requested event follows).
    virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
    virtual std::expected<bool, std::string> is_window_visible(std::string_view label) = 0;
    virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
    virtual std::expected<PhysicalSize, std::string> inner_size(std::string_view label) = 0;
    virtual std::expected<PhysicalSize, std::string> outer_size(std::string_view label) = 0;
    virtual std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) = 0;
    virtual std::expected<void, std::string> set_outer_position(std::string_view label, PhysicalPosition position) = 0;
    // Makes the content of a window that the user cannot resize this size.
    virtual std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) = 0;
    // The work area (the screen less its panels and docks) of the monitor at `point`, or of the nearest
    // one when the point is on none; none when no monitor is known.
    virtual std::optional<PhysicalRect> work_area(PhysicalPosition point) = 0;
    virtual std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) = 0;

    // Sends an event with a JSON payload to every web view.
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // Opens an address with the user's default handler (never through a shell).
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

    // Runs `task` on the main thread (at once when already there).
    virtual void run_on_main(std::function<void()> task) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit_loop(int code) = 0;
};

enum class TrayImage { Normal, Blink0, Blink1 };

struct MenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
    bool operator==(const MenuItem&) const = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::expected<void, std::string> set_menu(const std::vector<MenuItem>& items) = 0;
    // No title clears it.
    virtual void set_title(const std::optional<std::string>& title) = 0;
    // The text shown on hover; many panels show nothing else of the item.
    virtual void set_tooltip(const std::string& tooltip) = 0;
    virtual void set_image(TrayImage image) = 0;
};

// A parsed accelerator. CommandOrControl is Ctrl on Linux; Command, Cmd and Super are the Super key.
struct Accelerator {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::string key;  // the key's name as written, e.g. "P", "F5", "Space"
    bool operator==(const Accelerator&) const = default;
};

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Registers the one shortcut; `on_press` runs on the main thread once per physical key press.
    virtual std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                               std::function<void()> on_press) = 0;
    virtual void unregister_all() = 0;
};

}  // namespace tt
