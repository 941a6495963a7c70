#pragma once
// The application shell: the tray icon with its menu and live title, the popover and the workspace and
// About windows, the global shortcut, and quitting. It drives a Desktop (GTK on Linux, a fake in tests)
// and is the Shell that commands and background threads call. It composes parts that each own their
// state (the popover, the tray menu, the tray title, the shortcut, the windows) and links them.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/shell.h"
#include "store/entries.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

class Popover;
class TrayMenu;
class TrayTitle;
class ShortcutHandler;
class Windows;

// True when one of the arguments (the program path included) is exactly "--background".
bool has_background_arg(const std::vector<std::string>& arguments);

class AppShell final : public Shell {
public:
    using LogSink = std::function<void(std::string_view)>;
    // Called with the entry a stop by the shortcut saved (the app has it described as a stop in a
    // window would).
    using StoppedHook = std::function<void(const Entry&)>;

    // `log` defaults to the app's log file.
    AppShell(Store& store, const Clock& clock, Desktop& desktop, TrayIcon& tray, GlobalShortcuts& shortcuts,
             StoppedHook stopped_by_shortcut, LogSink log = {});
    ~AppShell() override;
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Shell
    void refresh_tray() override;
    void emit(std::string_view event, const std::string& payload_json) override;
    void show_popover() override;
    std::expected<void, std::string> open_workspace_window() override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    void quit() override;
    std::expected<std::string, std::string> set_shortcut(const std::string& accelerator) override;
    std::string current_shortcut() override;

    // Start-up pieces, in the order setup calls them.
    std::expected<void, std::string> build_tray();
    std::expected<void, std::string> register_shortcut();
    // Whether start-up opens the workspace window (a pending reopen request counts even in the background).
    bool reopen_workspace_if_requested(bool background);
    std::expected<void, std::string> show_about_window();

    // Writes the workspace window's place and size (logical points) to the settings; nothing when the
    // window cannot say them. The close handler and the restart into an update call it.
    void save_workspace_bounds();

    // The tray-title thread's body: a pass every 400 ms until `stop`.
    void run_tray_updater(std::stop_token stop);
    // One pass of it (the thread keeps the pass count, the busy flag and the title set last).
    void tray_updater_pass();

    // Events from the desktop, on the main thread.
    void on_tray_activate(const TrayRect& rect);
    void on_menu_event(std::string_view id);
    // The application menu's items (its About item); other ids are ignored.
    void on_app_menu_event(std::string_view id);
    void on_window_event(std::string_view label, WindowEvent event);
    void on_shortcut_pressed();
    // A quit asked of the app that is not one of its own quit paths (Ctrl+Q in a window): it only closes
    // the workspace window; the app stays in the tray. After `quit_requested` is set it ends the loop.
    void on_quit_request();

    std::optional<TrayRect> tray_icon_rect() const;

private:
    Desktop& desktop_;
    // Shared with the tasks and links that hold them weakly: work that outlives the shell does nothing.
    std::shared_ptr<Popover> popover_;
    std::shared_ptr<Windows> windows_;
    std::shared_ptr<TrayMenu> tray_menu_;
    std::shared_ptr<TrayTitle> tray_title_;
    std::shared_ptr<ShortcutHandler> shortcut_;
};

}  // namespace tt
