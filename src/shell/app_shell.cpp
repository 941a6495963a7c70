// AppShell's front: the parts made and linked, the Shell calls handed to the part that owns them, and
// the desktop's events sorted to their parts.
#include "shell/app_shell.h"

#include <algorithm>
#include <utility>

#include "shell/main_thread.h"
#include "shell/popover.h"
#include "shell/shortcut.h"
#include "shell/tray_menu.h"
#include "shell/tray_title.h"
#include "shell/windows.h"
#include "util/log.h"

namespace tt {

// The match is exact, at any position: "--background=1" does not count.
bool has_background_arg(const std::vector<std::string>& arguments) {
    return std::ranges::any_of(arguments, [](const std::string& a) { return a == "--background"; });
}

// The parts are made in the order their callbacks need. Windows comes before the tray menu, title
// and shortcut handler, which all reach it, and the tray menu comes before the shortcut handler,
// whose timer_changed refreshes it.
AppShell::AppShell(Store& store, const Clock& clock, Desktop& desktop, TrayIcon& tray, GlobalShortcuts& shortcuts,
                   StoppedHook stopped_by_shortcut, LogSink log)
    : desktop_(desktop) {
    // Filled in before any part is made, since the menu, the title and the shortcut handler each
    // receive the sink.
    if (!log) log = [](std::string_view line) { append_log_line(line); };

    popover_ = std::make_shared<Popover>(desktop, clock);
    windows_ = std::make_shared<Windows>(store, desktop);
    // The callbacks lock this weak pointer on each call. A strong one would let a part holding a
    // callback keep Windows alive; with this one, an emit or quit that comes after Windows is gone
    // does nothing.
    const std::weak_ptr<Windows> windows = windows_;
    const auto emit = [windows](std::string_view event, const std::string& payload_json) {
        if (auto w = windows.lock()) w->emit(event, payload_json);
    };

    TrayMenu::Links menu_links;
    menu_links.quit = [windows] {
        if (auto w = windows.lock()) w->quit();
    };
    menu_links.show_about = [windows] {
        if (auto w = windows.lock()) (void)w->show_about_window();
    };
    // This link has a result to return, so a vanished Windows becomes an error here and not a
    // silent no-op.
    menu_links.open_workspace = [windows]() -> std::expected<void, std::string> {
        if (auto w = windows.lock()) return w->open_workspace_window();
        return std::unexpected(std::string("the shell is gone"));
    };
    menu_links.emit = emit;
    tray_menu_ = std::make_shared<TrayMenu>(&store, clock, desktop, tray, log, std::move(menu_links));

    tray_title_ = std::make_shared<TrayTitle>(store, clock, desktop, tray, log, [emit] { emit("timer-changed", "null"); });

    ShortcutHandler::Links shortcut_links;
    shortcut_links.stopped = std::move(stopped_by_shortcut);
    // Refreshes the tray menu first, then tells the windows to reload. The menu is held weakly
    // too, and the event still goes out when it is gone.
    shortcut_links.timer_changed = [menu = std::weak_ptr<TrayMenu>(tray_menu_), emit] {
        if (auto m = menu.lock()) m->refresh();
        emit("timer-changed", "null");
    };
    shortcut_ = std::make_shared<ShortcutHandler>(store, clock, desktop, shortcuts, std::move(log),
                                                  std::move(shortcut_links));
}

AppShell::~AppShell() = default;

void AppShell::refresh_tray() { tray_menu_->refresh(); }
void AppShell::emit(std::string_view event, const std::string& payload_json) { windows_->emit(event, payload_json); }
void AppShell::show_popover() {
    // The idle watcher asks from its own thread.
    post_to_main(desktop_, std::weak_ptr<Popover>(popover_), [](Popover& popover) { popover.present(); });
}
std::expected<void, std::string> AppShell::open_workspace_window() { return windows_->open_workspace_window(); }
std::expected<void, std::string> AppShell::open_url(const std::string& url) {
    // The lambda captures the desktop itself, not this shell, and owns a copy of the URL, so it
    // relies on neither the shell's members nor the caller's string when it runs on the main
    // thread.
    return call_on_main(desktop_, [&desktop = desktop_, url] { return desktop.open_url(url); });
}
void AppShell::quit() { windows_->quit(); }
std::expected<std::string, std::string> AppShell::set_shortcut(const std::string& accelerator) {
    return shortcut_->set(accelerator);
}
std::string AppShell::current_shortcut() { return shortcut_->current(); }

std::expected<void, std::string> AppShell::build_tray() { return tray_menu_->build(); }
std::expected<void, std::string> AppShell::register_shortcut() { return shortcut_->register_stored(); }
bool AppShell::reopen_workspace_if_requested(bool background) {
    return windows_->reopen_workspace_if_requested(background);
}
std::expected<void, std::string> AppShell::show_about_window() { return windows_->show_about_window(); }
void AppShell::save_workspace_bounds() { windows_->save_workspace_bounds(); }

void AppShell::run_tray_updater(std::stop_token stop) { tray_title_->run(std::move(stop)); }
void AppShell::tray_updater_pass() { tray_title_->pass(); }

void AppShell::on_tray_activate(const TrayRect& rect) { popover_->on_tray_activate(rect); }
void AppShell::on_menu_event(std::string_view id) { tray_menu_->on_menu_event(id); }
void AppShell::on_app_menu_event(std::string_view id) {
    // Other ids are ignored. The result is dropped because a menu event has no caller to answer.
    if (id == "about") (void)windows_->show_about_window();
}
void AppShell::on_window_event(std::string_view label, WindowEvent event) {
    // Label and event must both match. The main window's other events, and a focus loss of any
    // other window, go to Windows; the main window's focus loss goes to the popover alone.
    if (label == kMainWindow && event == WindowEvent::FocusLost) popover_->on_focus_lost();
    else windows_->on_window_event(label, event);
}
void AppShell::on_shortcut_pressed() { shortcut_->on_pressed(); }
void AppShell::on_quit_request() { windows_->on_quit_request(); }

std::optional<TrayRect> AppShell::tray_icon_rect() const { return popover_->icon_rect(); }

}  // namespace tt
