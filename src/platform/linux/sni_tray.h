#pragma once
// The tray icon as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem) with its menu
// exported through dbusmenu. A left click reaches `on_activate` with the click point, which stands for
// the icon's rectangle; a menu click reaches `on_menu` with the item's id. Both run on the main thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace tt {

class SniTray final : public TrayIcon {
public:
    struct Callbacks {
        std::function<void(int x, int y)> on_activate;
        std::function<void(const std::string& id)> on_menu;
    };
    // Exports the item and registers it with the StatusNotifierWatcher (again whenever a watcher appears).
    // `icon_theme_path`, when not empty, is a folder holding the symbolic icons (write_tray_icon_theme):
    // the item then names them as well as carrying its pixmap.
    static std::expected<std::unique_ptr<SniTray>, std::string> create(Callbacks callbacks,
                                                                       std::string icon_theme_path = {});
    ~SniTray() override;

    std::expected<void, std::string> set_menu(const std::vector<MenuItem>& items) override;
    void set_title(const std::optional<std::string>& title) override;
    void set_tooltip(const std::string& tooltip) override;
    void set_image(TrayImage image) override;

private:
    SniTray() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tt
