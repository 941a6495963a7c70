#pragma once
// A tray icon that records its menus, titles, tooltips and images in order.
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace tt {

class FakeTrayIcon final : public TrayIcon {
public:
    std::expected<void, std::string> set_menu(const std::vector<MenuItem>& items) override {
        note();
        if (fail_menu) return std::unexpected(*fail_menu);
        menus.push_back(items);
        return {};
    }
    void set_title(const std::optional<std::string>& title) override {
        note();
        titles.push_back(title);
    }
    void set_tooltip(const std::string& tooltip) override {
        note();
        tooltips.push_back(tooltip);
    }
    void set_image(TrayImage image) override {
        note();
        images.push_back(image);
    }

    // The menu set last (empty before the first).
    std::vector<MenuItem> menu() const { return menus.empty() ? std::vector<MenuItem>{} : menus.back(); }
    std::vector<std::string> menu_texts() const {
        std::vector<std::string> out;
        for (const auto& item : menu()) out.push_back(item.separator ? "---" : item.text);
        return out;
    }

    std::optional<std::string> fail_menu;
    std::vector<std::vector<MenuItem>> menus;
    std::vector<std::optional<std::string>> titles;
    std::vector<std::string> tooltips;
    std::vector<TrayImage> images;
    // Calls made from a thread other than the one that made the fake.
    int calls_off_main = 0;

private:
    void note() {
        if (std::this_thread::get_id() != main_thread_) ++calls_off_main;
    }
    std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace tt
