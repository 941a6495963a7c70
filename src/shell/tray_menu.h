#pragma once
// The tray menu: its items, the label of a recent combination, and the part of the shell that keeps the
// menu in step with the recents and acts on its items.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "shell/main_thread.h"
#include "shell/popover.h"
#include "store/store.h"
#include "timer/timer.h"
#include "util/clock.h"

namespace tt {

inline constexpr std::size_t kMaxLabelChars = 60;

// "Project › Task", with "Description · " before it when there is a description; longer than 60
// characters (Unicode scalar values) it is cut to 59 and "…". Invalid UTF-8 shows as U+FFFD.
std::string recent_label(const RecentItem& recent);

// The menu for these recents: a "Clock on" header, one item per recent ("recent-0" ...) and a separator
// when there are any, then the workspace and About items, a separator and Quit.
std::vector<MenuItem> tray_menu_items(const std::vector<RecentItem>& recents);

// The menu on the tray icon. It owns the recents of the menu built last, which its "recent-N" items
// refer to; the items that lead elsewhere go through its links.
class TrayMenu : public std::enable_shared_from_this<TrayMenu> {
public:
    struct Links {
        std::function<void()> quit;
        std::function<void()> show_about;
        std::function<std::expected<void, std::string>()> open_workspace;
        // Sends an event to every window.
        std::function<void(std::string_view event, const std::string& payload_json)> emit;
    };

    // Without a store the menu has no recents.
    TrayMenu(Store* store, const Clock& clock, Desktop& desktop, TrayIcon& tray, ShellLog log, Links links)
        : store_(store), clock_(clock), desktop_(desktop), tray_(tray), log_(std::move(log)), links_(std::move(links)) {}

    // Start-up: the first menu and the normal image, set on the main thread.
    std::expected<void, std::string> build();
    // Rebuilds the menu: the recents are read on the caller's thread, the menu is set on the main thread.
    void refresh();
    void on_menu_event(std::string_view id);

private:
    std::vector<MenuItem> read_items();
    void start_recent(std::size_t index);

    Store* store_;
    const Clock& clock_;
    Desktop& desktop_;
    TrayIcon& tray_;
    ShellLog log_;
    Links links_;
    std::mutex recents_mutex_;
    std::vector<RecentItem> recents_;  // in menu order
};

}  // namespace tt
