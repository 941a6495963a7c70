// A StatusNotifierWatcher for tests: Debian ships no tray host, so end-to-end tests start this on their
// session bus. It owns org.kde.StatusNotifierWatcher, keeps the list of registered items (dropping an
// item when its owner leaves the bus) and prints every change on standard output, one line each:
//   registered <service><path>
//   unregistered <service><path>
// It ends on SIGINT or SIGTERM, and with status 1 when it cannot own the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

struct Watcher {
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    int status = 0;
    // "<service><path>" of each item in registration order, and the name watch that drops it again.
    std::vector<std::string> items;
    std::map<std::string, guint> name_watches;
};

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Tests wait for these lines through a pipe.
    std::fflush(stdout);
}

void emit(Watcher& w, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(w.bus, nullptr, kWatcherPath, kWatcherInterface, signal, parameters, nullptr);
}

void on_item_owner_vanished(GDBusConnection*, const gchar* name, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    const std::string prefix = std::string(name) + "/";
    std::vector<std::string> kept;
    for (const std::string& item : w.items) {
        if (item.starts_with(prefix)) {
            say("unregistered " + item);
            emit(w, "StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()));
        } else {
            kept.push_back(item);
        }
    }
    w.items = std::move(kept);
    if (auto it = w.name_watches.find(name); it != w.name_watches.end()) {
        g_bus_unwatch_name(it->second);
        w.name_watches.erase(it);
    }
}

void register_item(Watcher& w, const char* service, const char* sender) {
    // The argument is a bus name (the item then sits at /StatusNotifierItem) or an object path on the
    // caller's own connection.
    std::string name = service;
    std::string path = "/StatusNotifierItem";
    if (name.starts_with("/")) {
        path = name;
        name = sender;
    }
    const std::string item = name + path;
    if (std::find(w.items.begin(), w.items.end(), item) == w.items.end()) w.items.push_back(item);
    if (!w.name_watches.contains(name)) {
        w.name_watches[name] = g_bus_watch_name_on_connection(w.bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                              nullptr, on_item_owner_vanished, &w, nullptr);
    }
    say("registered " + item);
    emit(w, "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
}

void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    const std::string m(method);
    if (m == "RegisterStatusNotifierItem") {
        register_item(w, service, sender);
    } else if (m == "RegisterStatusNotifierHost") {
        emit(w, "StatusNotifierHostRegistered", nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    const std::string p(name);
    if (p == "RegisteredStatusNotifierItems") {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const std::string& item : w.items) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);  // ProtocolVersion
}

const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

void on_bus_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    w.bus = bus;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    GError* error = nullptr;
    const guint id = g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &kVTable, &w, nullptr,
                                                       &error);
    g_dbus_node_info_unref(node);
    if (!id) {
        std::fprintf(stderr, "sni_watcher: can't export the watcher: %s\n", error->message);
        g_error_free(error);
        w.status = 1;
        g_main_loop_quit(w.loop);
    }
}

void on_name_acquired(GDBusConnection*, const gchar* name, gpointer) {
    std::fprintf(stderr, "sni_watcher: owning %s\n", name);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto& w = *static_cast<Watcher*>(data);
    std::fprintf(stderr, "sni_watcher: can't own %s\n", name);
    w.status = 1;
    g_main_loop_quit(w.loop);
}

gboolean on_signal(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    Watcher w;
    w.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, on_signal, &w);
    g_unix_signal_add(SIGTERM, on_signal, &w);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                       on_bus_acquired, on_name_acquired, on_name_lost, &w, nullptr);
    g_main_loop_run(w.loop);
    for (auto& [name, watch] : w.name_watches) g_bus_unwatch_name(watch);
    g_bus_unown_name(owner);
    g_main_loop_unref(w.loop);
    return w.status;
}
