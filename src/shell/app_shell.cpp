// AppShell's front: the process-wide flags, the Shell calls that only hand work to the main thread,
// and quitting.
#include "shell/app_shell.h"

#include <algorithm>
#include <utility>

#include "shell/app_shell_impl.h"
#include "util/log.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

namespace tt {

std::atomic<bool> quit_requested{false};

bool has_background_arg(const std::vector<std::string>& arguments) {
    return std::ranges::any_of(arguments, [](const std::string& a) { return a == "--background"; });
}

AppShell::AppShell(AppContext& context, Desktop& desktop, TrayIcon& tray, GlobalShortcuts& shortcuts, LogSink log) {
    if (!log) log = [](std::string_view line) { append_log_line(line); };
    impl_ = std::make_shared<Impl>(context, desktop, tray, shortcuts, std::move(log));
}

AppShell::~AppShell() = default;

void AppShell::refresh_tray() { impl_->refresh_tray(); }
void AppShell::emit(std::string_view event, const std::string& payload_json) { impl_->emit(event, payload_json); }
void AppShell::show_popover() {
    // The idle watcher asks from its own thread.
    impl_->on_main([](Impl& self) { self.present_popover(); });
}
std::expected<void, std::string> AppShell::open_workspace_window() { return impl_->open_workspace_window(); }
std::expected<void, std::string> AppShell::open_url(const std::string& url) {
    return call_on_main(impl_->desktop, [&desktop = impl_->desktop, url] { return desktop.open_url(url); });
}
void AppShell::quit() { impl_->quit(); }
std::expected<std::string, std::string> AppShell::set_shortcut(const std::string& accelerator) {
    return impl_->set_shortcut(accelerator);
}
std::string AppShell::current_shortcut() { return impl_->current_shortcut(); }

std::expected<void, std::string> AppShell::register_shortcut() { return impl_->register_shortcut(); }
bool AppShell::reopen_workspace_if_requested(bool background) { return impl_->reopen_workspace_if_requested(background); }
std::expected<void, std::string> AppShell::show_about_window() { return impl_->show_about_window(); }
void AppShell::save_workspace_bounds() { impl_->save_workspace_bounds(); }

void AppShell::tray_updater_pass() { impl_->tray_updater_pass(); }

void AppShell::on_tray_activate(const TrayRect& rect) { impl_->on_tray_activate(rect); }
void AppShell::on_menu_event(std::string_view id) { impl_->on_menu_event(id); }
void AppShell::on_app_menu_event(std::string_view id) {
    if (id == "about") (void)impl_->show_about_window();
}
void AppShell::on_window_event(std::string_view label, WindowEvent event) { impl_->on_window_event(label, event); }
void AppShell::on_shortcut_pressed() { impl_->toggle_timer_from_shortcut(); }
void AppShell::on_quit_request() { impl_->on_quit_request(); }

std::optional<TrayRect> AppShell::tray_icon_rect() const {
    std::lock_guard lock(impl_->rect_mutex);
    return impl_->tray_icon_rect;
}

void AppShell::Impl::emit(std::string_view event, const std::string& payload_json) {
    on_main([event = std::string(event), payload_json](Impl& self) { self.desktop.emit(event, payload_json); });
}

void AppShell::Impl::quit() {
    // Set first, so that any quit question asked while the loop winds down lets the exit through.
    quit_requested.exchange(true);
    on_main([](Impl& self) { self.desktop.exit_loop(0); });
}

void AppShell::Impl::on_quit_request() {
    if (quit_requested.load()) {
        desktop.exit_loop(0);
        return;
    }
    // Closing goes through the window's own close, which saves its bounds.
    if (desktop.has_window(kWorkspaceWindow)) (void)desktop.close_window(kWorkspaceWindow);
}

}  // namespace tt
