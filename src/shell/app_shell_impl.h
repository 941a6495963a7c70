#pragma once
// The inside of AppShell, shared by the files that implement it (one per concern: tray menu, tray
// title, shortcut, windows). Everything the desktop is asked goes through the main thread; tasks handed
// over hold only a weak reference, so a task that outlives the shell does nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_shell.h"
#include "store/change_stamp.h"
#include "store/settings.h"
#include "timer/timer.h"

namespace tt {

struct AppShell::Impl : std::enable_shared_from_this<AppShell::Impl> {
    Impl(AppContext& context_, Desktop& desktop_, TrayIcon& tray_, GlobalShortcuts& shortcuts_, LogSink log_)
        : context(context_), desktop(desktop_), tray(tray_), shortcuts(shortcuts_), log(std::move(log_)) {}

    // Runs `fn(impl)` on the main thread, unless the shell is gone by then.
    void on_main(std::function<void(Impl&)> fn) {
        desktop.run_on_main([weak = weak_from_this(), fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
    }
    std::int64_t now() const { return context.clock->now_ms(); }

    // Tray menu (tray_menu.cpp)
    std::vector<MenuItem> build_tray_menu();
    void refresh_tray();
    void present_popover();
    void on_tray_activate(const TrayRect& rect);
    void on_menu_event(std::string_view id);
    void start_recent(std::size_t index);
    void emit(std::string_view event, const std::string& payload_json);
    void quit();

    // Tray title (tray_title.cpp)
    void tray_updater_pass();

    // Shortcut (shortcut.cpp)
    std::expected<void, std::string> apply_shortcut(std::string_view text);
    std::expected<void, std::string> register_shortcut();
    std::expected<std::string, std::string> set_shortcut(const std::string& accelerator);
    std::string current_shortcut();
    void toggle_timer_from_shortcut();

    // Windows (windows.cpp)
    std::expected<void, std::string> open_workspace_window();
    std::expected<void, std::string> show_about_window();
    std::expected<void, std::string> bring_forward(std::string_view label);
    void save_workspace_bounds();
    bool reopen_workspace_if_requested(bool background);
    void on_window_event(std::string_view label, WindowEvent event);
    void on_quit_request();

    AppContext& context;
    Desktop& desktop;
    TrayIcon& tray;
    GlobalShortcuts& shortcuts;
    LogSink log;

    // The recents of the menu built last, in menu order: what "recent-N" refers to.
    std::mutex recents_mutex;
    std::vector<RecentItem> tray_recents;
    // The icon's rectangle from the last left click.
    mutable std::mutex rect_mutex;
    std::optional<TrayRect> tray_icon_rect;
    // When the popover was last hidden because it lost the focus (epoch ms); main thread only.
    std::atomic<std::int64_t> main_hidden_at_ms{0};
    // The accelerator registered last (trimmed); unset until the first registration.
    std::mutex accelerator_mutex;
    std::optional<std::string> current_accelerator;

    // The tray-title thread's own state between passes.
    std::uint64_t updater_pass_count = 0;
    bool updater_was_busy = false;
    std::optional<std::string> updater_title;
    std::string updater_tooltip = "Ticktally";  // the tray starts with it
    // What the title is made of, read again only when the store may have changed: a pass with nothing
    // new costs one statement and a comparison.
    struct TitleInputs {
        bool show_elapsed = Settings{}.show_elapsed;
        bool count_unpushed = Settings{}.count_unpushed;
        std::optional<std::int64_t> started_at;
        std::string description;
        std::optional<std::int64_t> unpushed;
    };
    TitleInputs updater_inputs;
    std::optional<ChangeStamp> updater_stamp;
    bool read_title_inputs();  // false when a part could not be read
};

}  // namespace tt
