// The floor that any web-view desktop UI pays: one GTK 3 window with one WebKitGTK web view holding a
// small page, made like the app's popover (undecorated, transparent, hidden at start) and nothing else.
// scripts/measure-resources runs it beside the app to tell what the app adds.
//   webview-floor [--lean]
// --lean draws without GPU compositing and with the document viewer's caches: what those settings save.
// SIGUSR1 shows the window; the time from the signal to the page's first full paint after it turns
// visible (two animation frames) is printed as "first-show-ms N".
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title>
<style>
  html, body { margin: 0; height: 100%; background: transparent; font: 13px sans-serif; }
  main { height: 100%; box-sizing: border-box; border-radius: 14px; background: #f4efe6; padding: 12px; }
</style></head>
<body><main><h1>Floor</h1><p>One small page in one web view.</p></main>
<script>
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage('')));
  });
</script></body></html>)html";

GtkWidget* window = nullptr;
gint64 shown_at = 0;

gboolean on_show_signal(gpointer) {
    if (shown_at == 0) {
        shown_at = g_get_monotonic_time();
        gtk_widget_show(window);
        gtk_window_present(GTK_WINDOW(window));
    }
    return G_SOURCE_CONTINUE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    if (shown_at == 0) return;
    std::printf("first-show-ms %.1f\n", static_cast<double>(g_get_monotonic_time() - shown_at) / 1000.0);
    std::fflush(stdout);
}

gboolean on_quit_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    bool lean = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lean") == 0) lean = true;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    WebKitSettings* settings = webkit_settings_new();
    if (lean) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_widget_set_size_request(GTK_WIDGET(view), 360, 560);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");

    g_unix_signal_add(SIGUSR1, on_show_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
    gtk_main();

    gtk_widget_destroy(window);
    g_object_unref(settings);
    g_object_unref(context);
    return 0;
}
