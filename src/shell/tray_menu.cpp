// The tray menu with the recent combinations, the left click that shows or hides the popover under
// the icon, and the menu's items.
#include "shell/tray_menu.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "shell/app_shell_impl.h"
#include "shell/main_thread.h"

namespace tt {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
// A click on the icon that comes within this time of the focus loss that hid the popover is that same
// gesture, not a request to show it again.
constexpr std::int64_t kReopenGuardMs = 300;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    const std::size_t left = s.size() - i;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && continuation(at(i + 1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char b1 = at(i + 1);
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
        return b1 >= lo && b1 <= hi && continuation(at(i + 2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char b1 = at(i + 1);
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return b1 >= lo && b1 <= hi && continuation(at(i + 2)) && continuation(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

// Physical pixels: logical values are scaled; both are rounded half away from zero and clamped.
std::int64_t to_physical(double value, bool physical, double scale, std::int64_t lo, std::int64_t hi) {
    const double scaled = physical ? value : value * scale;
    if (std::isnan(scaled)) return 0;
    const double rounded = std::round(scaled);
    if (rounded <= static_cast<double>(lo)) return lo;
    if (rounded >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(rounded);
}

std::int32_t clamp_i32(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// "recent-" ids carry the index in decimal, with one "+" allowed in front.
std::optional<std::size_t> recent_index(std::string_view rest) {
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return n;
}

}  // namespace

std::string recent_label(const RecentItem& recent) {
    std::string full;
    if (!recent.description.empty()) full = recent.description + " \xC2\xB7 ";  // " · "
    full += recent.project_name + " \xE2\x80\xBA " + recent.task_name;          // " › "

    std::string out;
    out.reserve(full.size());
    std::size_t chars = 0;
    std::size_t cut_at = 0;  // the byte length of the first 59 characters
    for (std::size_t i = 0; i < full.size();) {
        if (chars == kMaxLabelChars - 1) cut_at = out.size();
        if (chars == kMaxLabelChars) return out.substr(0, cut_at) + std::string(kEllipsis);
        const std::size_t n = sequence_length(full, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(full, i, n);
            i += n;
        }
        ++chars;
    }
    return out;
}

std::vector<MenuItem> tray_menu_items(const std::vector<RecentItem>& recents) {
    std::vector<MenuItem> items;
    if (!recents.empty()) {
        items.push_back(MenuItem{"recent-header", "Clock on", false, false});
        for (std::size_t i = 0; i < recents.size(); ++i)
            items.push_back(MenuItem{fmt::format("recent-{}", i), recent_label(recents[i]), true, false});
        items.push_back(MenuItem{"", "", true, true});
    }
    items.push_back(MenuItem{"workspace", "Open Ticktally Window", true, false});
    items.push_back(MenuItem{"about", "About Ticktally", true, false});
    items.push_back(MenuItem{"", "", true, true});
    items.push_back(MenuItem{"quit", "Quit Ticktally", true, false});
    return items;
}

std::optional<PhysicalPosition> place_window(Desktop& desktop, std::string_view label, const TrayRect& rect) {
    auto scale = desktop.scale_factor(label);
    if (!scale) return std::nullopt;
    auto size = desktop.outer_size(label);
    if (!size) return std::nullopt;
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t x = to_physical(rect.x, rect.position_physical, *scale, i32_min, i32_max);
    const std::int64_t y = to_physical(rect.y, rect.position_physical, *scale, i32_min, i32_max);
    const std::int64_t width = to_physical(rect.width, rect.size_physical, *scale, 0, u32_max);
    const std::int64_t height = to_physical(rect.height, rect.size_physical, *scale, 0, u32_max);
    return PhysicalPosition{clamp_i32(x + width / 2 - static_cast<std::int64_t>(size->width / 2)),
                            clamp_i32(y + height)};
}

std::expected<void, std::string> AppShell::build_tray() {
    auto items = impl_->build_tray_menu();
    return call_on_main(impl_->desktop, [self = impl_, items = std::move(items)]() -> std::expected<void, std::string> {
        if (auto set = self->tray.set_menu(items); !set) return set;
        self->tray.set_image(TrayImage::Normal);
        return {};
    });
}

std::vector<MenuItem> AppShell::Impl::build_tray_menu() {
    std::vector<RecentItem> recents;
    if (context.store) {
        // A failing query gives a menu without recents.
        if (auto found = query_recents(*context.store)) recents = std::move(*found);
    }
    auto items = tray_menu_items(recents);
    std::lock_guard lock(recents_mutex);
    tray_recents = std::move(recents);
    return items;
}

void AppShell::Impl::refresh_tray() {
    // The recents are read on the caller's thread; only the menu change goes to the main thread.
    on_main([items = build_tray_menu()](Impl& self) { (void)self.tray.set_menu(items); });
}

void AppShell::Impl::present_popover() {
    if (!desktop.has_window(kMainWindow)) return;
    std::optional<TrayRect> rect;
    {
        std::lock_guard lock(rect_mutex);
        rect = tray_icon_rect;
    }
    if (rect) {
        if (auto position = place_window(desktop, kMainWindow, *rect))
            (void)desktop.set_outer_position(kMainWindow, *position);
    }
    (void)desktop.show_window(kMainWindow);
    (void)desktop.focus_window(kMainWindow);
}

void AppShell::Impl::on_tray_activate(const TrayRect& rect) {
    if (!desktop.has_window(kMainWindow)) return;
    {
        std::lock_guard lock(rect_mutex);
        tray_icon_rect = rect;
    }
    auto visible = desktop.is_window_visible(kMainWindow);
    const bool shown = visible && *visible;
    const std::int64_t hidden_at = main_hidden_at_ms.load();
    const std::int64_t t = now();
    const bool long_enough = t >= hidden_at && t - hidden_at > kReopenGuardMs;
    if (!shown && long_enough) {
        if (auto position = place_window(desktop, kMainWindow, rect))
            (void)desktop.set_outer_position(kMainWindow, *position);
        (void)desktop.show_window(kMainWindow);
        (void)desktop.focus_window(kMainWindow);
    } else {
        (void)desktop.hide_window(kMainWindow);
    }
}

void AppShell::Impl::on_menu_event(std::string_view id) {
    if (id == "quit") {
        quit();
    } else if (id == "about") {
        (void)show_about_window();
    } else if (id == "workspace") {
        if (auto opened = open_workspace_window(); !opened) log("workspace: couldn't open: " + opened.error());
    } else if (id.starts_with("recent-")) {
        if (auto index = recent_index(id.substr(7))) start_recent(*index);
    }
}

void AppShell::Impl::start_recent(std::size_t index) {
    RecentItem recent;
    {
        std::lock_guard lock(recents_mutex);
        // The index refers to the menu built last, which may hold fewer recents than the one clicked.
        if (index >= tray_recents.size()) return;
        recent = tray_recents[index];
    }
    const std::int64_t t = now();
    auto started = insert_timer(*context.store, recent.description, ProjectTask{recent.project_id, recent.task_id}, t, t);
    if (!started) log("tray: starting recent failed: " + started.error());
    refresh_tray();
    emit("timer-changed", "null");
}

}  // namespace tt
