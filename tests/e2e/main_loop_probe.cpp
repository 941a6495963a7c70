// Asks the app's tray item for its title over the session bus, one call after another, for a while, and
// prints the longest wait for an answer and the median. The tray item is served by the app's main loop,
// so the longest wait is the longest time the main loop could not answer. For the measurements only.
//   tt_main_loop_probe SERVICE PATH MILLISECONDS
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVICE PATH MILLISECONDS\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    std::vector<double> waits;
    int failures = 0;
    while (clock::now() < until) {
        const auto start = clock::now();
        GVariant* reply = g_dbus_connection_call_sync(
            bus, argv[1], argv[2], "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000,
            nullptr, &error);
        waits.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
        if (reply) {
            g_variant_unref(reply);
        } else {
            ++failures;
            g_clear_error(&error);
        }
        g_usleep(2000);
    }
    std::sort(waits.begin(), waits.end());
    const double median = waits.empty() ? 0 : waits[waits.size() / 2];
    const double longest = waits.empty() ? 0 : waits.back();
    std::printf("calls %zu failures %d median_ms %.2f longest_ms %.1f\n", waits.size(), failures, median, longest);
    g_object_unref(bus);
    return 0;
}
