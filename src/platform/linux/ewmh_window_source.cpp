#include "platform/linux/ewmh_window_source.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/unicode.h"
#include "util/ascii.h"

namespace tt {

namespace {

constexpr std::uint32_t kMinSide = 50;
// Installed applications change rarely; a name is looked up again after this long.
constexpr auto kNameCacheFor = std::chrono::minutes(10);
constexpr std::size_t kNameCacheSize = 512;

// The desktop shell, its panels and docks, and the lock screens: the Linux counterparts of the Mac's
// Dock, which never counts as the frontmost application.
bool is_desktop_furniture(const std::string& instance, const std::string& klass) {
    static constexpr std::string_view kClasses[] = {
        "gnome-shell", "plasmashell", "xfce4-panel", "xfdesktop", "mate-panel", "lxpanel", "tint2", "polybar",
        "cinnamon", "budgie-panel", "plank", "cairo-dock", "docky", "latte-dock", "desktop_window",
        "xscreensaver", "light-locker", "i3lock", "xsecurelock", "slock", "gnome-screensaver",
        "mate-screensaver", "cinnamon-screensaver", "kscreenlocker_greet", "xfce4-screensaver"};
    for (const std::string& name : {ascii_lower(instance), ascii_lower(klass)})
        if (std::ranges::find(kClasses, name) != std::end(kClasses)) return true;
    return false;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string process_path_of(std::uint32_t pid) {
    if (pid == 0) return {};
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    return ec ? std::string() : make_valid_utf8(exe.native());
}

}  // namespace

struct EwmhWindowSource::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmh_ready = false;
    int screen = 0;

    ~Connection() {
        if (ewmh_ready) xcb_ewmh_connection_wipe(&ewmh);
        if (xcb) xcb_disconnect(xcb);
    }
};

EwmhWindowSource::EwmhWindowSource(std::string own_name, std::string display)
    : own_name_(std::move(own_name)), display_(std::move(display)) {}
EwmhWindowSource::~EwmhWindowSource() = default;

std::expected<FrontWindow, std::string> EwmhWindowSource::read_frontmost_window() {
    std::lock_guard lock(mutex_);
    if (connection_ && xcb_connection_has_error(connection_->xcb)) connection_.reset();
    if (!connection_) {
        auto c = std::make_unique<Connection>();
        c->xcb = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &c->screen);
        if (!c->xcb || xcb_connection_has_error(c->xcb)) {
            const char* env = std::getenv("DISPLAY");
            const std::string name = !display_.empty() ? display_ : env ? env : "";
            return std::unexpected(fmt::format("can't open the X display \"{}\"", name));
        }
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c->xcb, &c->ewmh);
        if (!cookies || !xcb_ewmh_init_atoms_replies(&c->ewmh, cookies, nullptr))
            return std::unexpected(std::string("the X server did not answer the window manager's atoms"));
        c->ewmh_ready = true;
        connection_ = std::move(c);
    }
    Connection& c = *connection_;
    xcb_ewmh_connection_t* ewmh = &c.ewmh;

    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(ewmh, xcb_ewmh_get_active_window(ewmh, c.screen), &active, nullptr) ||
        active == XCB_NONE) {
        if (xcb_connection_has_error(c.xcb)) return std::unexpected(std::string("the X connection broke"));
        return FrontWindow{};  // no window manager, or nothing active
    }

    // Every question about the window goes out at once: one round trip for all of them.
    auto type_cookie = xcb_ewmh_get_wm_window_type(ewmh, active);
    auto geometry_cookie = xcb_get_geometry(c.xcb, active);
    auto net_name_cookie = xcb_ewmh_get_wm_name(ewmh, active);
    auto name_cookie = xcb_icccm_get_wm_name(c.xcb, active);
    auto class_cookie = xcb_icccm_get_wm_class(c.xcb, active);
    auto pid_cookie = xcb_ewmh_get_wm_pid(ewmh, active);

    bool skip = false;
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(ewmh, type_cookie, &types, nullptr)) {
        for (std::uint32_t i = 0; i < types.atoms_len; ++i)
            if (types.atoms[i] == ewmh->_NET_WM_WINDOW_TYPE_DESKTOP || types.atoms[i] == ewmh->_NET_WM_WINDOW_TYPE_DOCK)
                skip = true;
        xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    if (xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c.xcb, geometry_cookie, nullptr)) {
        if (geometry->width < kMinSide || geometry->height < kMinSide) skip = true;
        std::free(geometry);
    } else {
        skip = true;  // the window went away meanwhile
    }

    std::optional<std::string> title;
    xcb_ewmh_get_utf8_strings_reply_t net_name;
    if (xcb_ewmh_get_wm_name_reply(ewmh, net_name_cookie, &net_name, nullptr)) {
        title = make_valid_utf8(std::string_view(net_name.strings, net_name.strings_len));
        xcb_ewmh_get_utf8_strings_reply_wipe(&net_name);
    }
    xcb_icccm_get_text_property_reply_t name;
    if (xcb_icccm_get_wm_name_reply(c.xcb, name_cookie, &name, nullptr)) {
        if (!title) {
            const std::string_view raw(name.name, name.name_len);
            title = name.encoding == XCB_ATOM_STRING ? latin1_to_utf8(raw) : make_valid_utf8(raw);
        }
        xcb_icccm_get_text_property_reply_wipe(&name);
    }
    std::string instance;
    std::string klass;
    xcb_icccm_get_wm_class_reply_t wm_class;
    if (xcb_icccm_get_wm_class_reply(c.xcb, class_cookie, &wm_class, nullptr)) {
        instance = make_valid_utf8(wm_class.instance_name ? wm_class.instance_name : "");
        klass = make_valid_utf8(wm_class.class_name ? wm_class.class_name : "");
        xcb_icccm_get_wm_class_reply_wipe(&wm_class);
    }
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(ewmh, pid_cookie, &pid, nullptr)) pid = 0;

    if (skip || is_desktop_furniture(instance, klass)) return FrontWindow{};
    FrontWindow out;
    out.title = title.value_or("");
    out.process_path = process_path_of(pid);
    if (pid != 0 && pid == static_cast<std::uint32_t>(::getpid())) out.app_name = own_name_;
    else out.app_name = app_name_for_class(instance, klass);
    return out;
}

std::string EwmhWindowSource::app_name_for_class(const std::string& instance, const std::string& klass) {
    const std::string fallback = !klass.empty() ? klass : instance;
    if (fallback.empty()) return {};
    const std::string key = instance + '\n' + klass;
    const auto now = std::chrono::steady_clock::now();
    if (auto it = names_.find(key); it != names_.end() && now - it->second.looked_up < kNameCacheFor)
        return it->second.name;

    std::string found;
    auto name_of = [](GAppInfo* info) { return std::string(g_app_info_get_name(info) ? g_app_info_get_name(info) : ""); };
    // A desktop entry that names the window class (StartupWMClass), then one whose file is named after it.
    GList* all = g_app_info_get_all();
    for (GList* l = all; l && found.empty(); l = l->next) {
        auto* info = G_DESKTOP_APP_INFO(l->data);
        const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
        if (wm_class && (ascii_lower(wm_class) == ascii_lower(klass) || ascii_lower(wm_class) == ascii_lower(instance)))
            found = name_of(G_APP_INFO(info));
    }
    for (GList* l = all; l && found.empty(); l = l->next) {
        const char* id = g_app_info_get_id(G_APP_INFO(l->data));
        if (!id) continue;
        std::string stem = ascii_lower(id);
        if (stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
        // "org.gnome.gedit" matches the class "Gedit" by its last part.
        const std::string last = stem.substr(stem.rfind('.') == std::string::npos ? 0 : stem.rfind('.') + 1);
        for (const std::string& candidate : {ascii_lower(klass), ascii_lower(instance)})
            if (!candidate.empty() && (stem == candidate || last == candidate)) {
                found = name_of(G_APP_INFO(l->data));
                break;
            }
    }
    g_list_free_full(all, g_object_unref);
    if (found.empty()) found = fallback;
    if (names_.size() >= kNameCacheSize) names_.clear();
    names_[key] = CachedName{found, now};
    return found;
}

}  // namespace tt
