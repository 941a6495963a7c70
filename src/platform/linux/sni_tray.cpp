#include "platform/linux/sni_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/tray_icons.h"

namespace tt {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kId = "ticktally";
constexpr const char* kName = "Ticktally";
// The widest title the app shows (elapsed time and the unpushed count): hosts size the label by it,
// so the icon does not move as the minutes go by.
constexpr const char* kLabelGuide = "00:00 \u219100";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
    // Parsed once and kept for the life of the process.
    static GDBusInterfaceInfo* info = [] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        GDBusInterfaceInfo* found = g_dbus_node_info_lookup_interface(node, kItemInterface);
        g_dbus_interface_info_ref(found);
        g_dbus_node_info_unref(node);
        return found;
    }();
    return info;
}

std::string take_message(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// Text for D-Bus must be UTF-8; a title never stops the tray, so invalid bytes are replaced.
std::string valid_utf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = fixed;
    g_free(fixed);
    return result;
}

// In a dbusmenu label one underscore marks the access key and two stand for one underscore: a recent's
// description keeps its underscores as written.
std::string menu_label(const std::string& text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

GVariant* pixmap_variant(TrayImage image) {
    const std::vector<std::uint8_t> argb = tray_icon_argb(image);
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", kTrayIconSize, kTrayIconSize, bytes);
    return g_variant_builder_end(&pixmaps);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct SniTray::Impl {
    Callbacks callbacks;
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    bool owns_name = false;
    guint object_id = 0;
    guint watch_id = 0;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    // The click handlers of the items of the current menu, disconnected when the menu is replaced.
    std::vector<std::pair<DbusmenuMenuitem*, gulong>> menu_handlers;
    std::optional<std::string> title;
    std::string tooltip = kName;
    TrayImage image = TrayImage::Normal;
    std::string icon_theme_path;

    ~Impl();

    std::string label() const { return title.value_or(""); }

    void emit(const char* signal, GVariant* parameters) const {
        g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
    }

    // Asks the watcher to list the item. Fire and forget: a missing or failing watcher only means there is
    // no tray to show the item in, and its next appearance brings another registration.
    void register_with_watcher() const {
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }

    void disconnect_menu() {
        for (auto& [item, handler] : menu_handlers) g_signal_handler_disconnect(item, handler);
        menu_handlers.clear();
        if (menu_root) g_object_unref(menu_root);
        menu_root = nullptr;
    }

    GVariant* property(const char* name) const;
    void method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) const;

    // GDBus and the name watch call these with the Impl as their data.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<const Impl*>(data)->method_call(method, parameters, invocation);
    }
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer data) {
        GVariant* value = static_cast<const Impl*>(data)->property(name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
        return value;
    }
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<const Impl*>(data)->register_with_watcher();
    }
    static constexpr GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};
};

namespace {

struct MenuHook {
    const SniTray::Callbacks* callbacks;
    std::string id;
};

void free_menu_hook(gpointer data, GClosure*) { delete static_cast<MenuHook*>(data); }

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* hook = static_cast<MenuHook*>(data);
    // Copies: the handler may replace the menu, which drops this hook.
    const std::string id = hook->id;
    const auto on_menu = hook->callbacks->on_menu;
    if (!on_menu) return;
    try {
        on_menu(id);
    } catch (...) {
        // Nothing may unwind through the C library's frames.
    }
}

}  // namespace

GVariant* SniTray::Impl::property(const char* name) const {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kId);
    if (p == "Title") return g_variant_new_string(kName);
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // A host prefers the named icon, which it recolours to its panel's foreground, and falls back to the
    // pixmap when it cannot find it.
    if (p == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    if (p == "IconName")
        return g_variant_new_string(icon_theme_path.empty() ? "" : tray_icon_name(image).c_str());
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
        return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap_variant(image);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
    // A left click is Activate, not the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "XAyatanaLabel") return g_variant_new_string(label().c_str());
    if (p == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
    return nullptr;
}

void SniTray::Impl::method_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) const {
    const std::string_view m(method);
    if (m == "Activate") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        // Answer first: the host need not wait for the window work the click starts.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (callbacks.on_activate) {
            try {
                callbacks.on_activate(x, y);
            } catch (...) {
                // Nothing may unwind through GLib's frames.
            }
        }
        return;
    }
    // The menu comes from the Menu property; a right click, a middle click, scrolling and an activation token
    // ask for nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

SniTray::Impl::~Impl() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    disconnect_menu();
    if (menu_server) g_object_unref(menu_server);
    if (object_id) g_dbus_connection_unregister_object(bus, object_id);
    if (owns_name) {
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    if (bus) g_object_unref(bus);
}

std::expected<std::unique_ptr<SniTray>, std::string> SniTray::create(Callbacks callbacks,
                                                                     std::string icon_theme_path) {
    std::unique_ptr<SniTray> tray(new SniTray());
    tray->impl_ = std::make_unique<Impl>();
    Impl& impl = *tray->impl_;
    impl.callbacks = std::move(callbacks);
    // D-Bus strings are UTF-8; a folder whose name is not goes unnamed, and the pixmap serves alone.
    if (g_utf8_validate(icon_theme_path.data(), static_cast<gssize>(icon_theme_path.size()), nullptr))
        impl.icon_theme_path = std::move(icon_theme_path);

    GError* error = nullptr;
    impl.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl.bus) return std::unexpected("tray: no session bus: " + take_message(error));

    impl.object_id = g_dbus_connection_register_object(impl.bus, kItemPath, item_interface_info(), &Impl::kVTable,
                                                       &impl, nullptr, &error);
    if (!impl.object_id) return std::unexpected("tray: can't export the item: " + take_message(error));

    // The menu server goes onto the same connection, so the item's name also reaches its menu.
    impl.menu_server = dbusmenu_server_new(kMenuPath);
    if (auto menu = tray->set_menu({}); !menu) return std::unexpected(menu.error());

    // The name is taken at once (not queued) so that a second item in the process fails here, not later.
    impl.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", static_cast<long>(getpid()));
    GVariant* reply = g_dbus_connection_call_sync(
        impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", impl.bus_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return std::unexpected(fmt::format("tray: can't own {}: {}", impl.bus_name, take_message(error)));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1: now the primary owner; 4: already was.
    if (result != 1 && result != 4) return std::unexpected(fmt::format("tray: {} is taken", impl.bus_name));
    impl.owns_name = true;

    // The watcher's appearance (at once when it is already there) registers the item, each time anew.
    impl.watch_id = g_bus_watch_name_on_connection(impl.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   Impl::on_watcher_appeared, nullptr, &impl, nullptr);
    return tray;
}

SniTray::~SniTray() = default;

std::expected<void, std::string> SniTray::set_menu(const std::vector<MenuItem>& items) {
    Impl& impl = *impl_;
    for (const MenuItem& item : items) {
        if (!g_utf8_validate(item.text.data(), static_cast<gssize>(item.text.size()), nullptr))
            return std::unexpected(fmt::format("tray: the text of menu item \"{}\" is not UTF-8", item.id));
    }

    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    std::vector<std::pair<DbusmenuMenuitem*, gulong>> handlers;
    for (const MenuItem& item : items) {
        DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
        if (item.separator) {
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
            dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled ? TRUE : FALSE);
            auto* hook = new MenuHook{&impl.callbacks, item.id};
            const gulong handler =
                g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                                      hook, free_menu_hook, GConnectFlags{});
            handlers.emplace_back(entry, handler);
        }
        dbusmenu_menuitem_child_append(root, entry);  // the parent holds its own reference
        g_object_unref(entry);
    }

    impl.disconnect_menu();
    impl.menu_root = root;
    impl.menu_handlers = std::move(handlers);
    dbusmenu_server_set_root(impl.menu_server, root);
    return {};
}

void SniTray::set_title(const std::optional<std::string>& title) {
    Impl& impl = *impl_;
    // An empty title is no title: the label clears.
    std::optional<std::string> next;
    if (title && !title->empty()) next = valid_utf8(*title);
    if (next == impl.title) return;
    impl.title = std::move(next);
    impl.emit("XAyatanaNewLabel", g_variant_new("(ss)", impl.label().c_str(), kLabelGuide));
}

void SniTray::set_tooltip(const std::string& tooltip) {
    Impl& impl = *impl_;
    // An empty tooltip is the name.
    std::string next = tooltip.empty() ? std::string(kName) : valid_utf8(tooltip);
    if (next == impl.tooltip) return;
    impl.tooltip = std::move(next);
    impl.emit("NewToolTip", nullptr);
}

void SniTray::set_image(TrayImage image) {
    Impl& impl = *impl_;
    if (image == impl.image) return;
    impl.image = image;
    impl.emit("NewIcon", nullptr);
}

}  // namespace tt
