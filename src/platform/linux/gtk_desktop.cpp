#include "platform/linux/gtk_desktop.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/app_scheme.h"
#include "platform/linux/bridge_scheduler.h"
#include "platform/linux/invoke_bridge.h"
#include "platform/linux/url_opener.h"
#include "platform/linux/window_placement.h"
#include "platform/assets.h"
#include "util/log.h"
#include "util/paths.h"

namespace tt {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kInvokeHandler = "tt";
constexpr const char* kDragHandler = "tt-drag";
constexpr std::string_view kWorkspaceLabel = "workspace";
constexpr std::string_view kMainLabel = "main";
// The shortest time between two tellings of one event to the pages: a frame of the page's redraws.
constexpr gint64 kEventFrameUs = 100'000;

std::string no_window(std::string_view label) { return fmt::format("window not found: {}", label); }

// Hands a task to the main thread: at once when the caller is that thread, else as an idle source of
// the default main context. (Not g_main_context_invoke: from another thread it runs the task right
// there whenever the context happens to be free, as it is between two iterations at shutdown.) Reaches
// no desktop state, so a command that finishes while the app shuts down can still hand its answer over.
// A task answers its own failures; one that still throws is logged, and the loop goes on.
void post_to_main(std::thread::id main_thread, std::function<void()> task) {
    if (std::this_thread::get_id() == main_thread) {
        task();
        return;
    }
    auto* heap = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                append_log_line(fmt::format("main loop: a task handed over failed: {}", e.what()));
            } catch (...) {
                append_log_line("main loop: a task handed over failed");
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A string member of a message object as all its UTF-8 bytes (a NUL inside stays, so the bridge sees the
// text whole), or none.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    if (!member) return std::nullopt;
    std::optional<std::string> out;
    if (jsc_value_is_string(member)) {
        if (GBytes* bytes = jsc_value_to_string_as_bytes(member)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            out = std::string(data ? data : "", data ? size : 0);
            g_bytes_unref(bytes);
        }
    }
    g_object_unref(member);
    return out;
}

// The bridge's commands and their answers, whose scheduling and bookkeeping (what may start and where, what
// waits and for how long, what a gone page leaves) is BridgeScheduler's, and the two timers that look after them: one for what falls
// due with no later command to notice it (an answer nobody fetched in time, a reading WebKit never ended),
// one that gives the memory of large answers back to the system a moment after they went. An answer of
// some megabytes is built, kept and handed over in pieces the allocator keeps for reuse; a burst of them
// would leave the app that much larger for good. Shared with the commands still on their way: a command may
// answer after the desktop has gone.
struct Bridge {
    explicit Bridge(std::size_t workers)
        : book(BridgeScheduler::Hooks{[] { return make_invoke_key(); },
                                      [](const std::string& line) { append_log_line(line); }},
               BridgeScheduler::Limits{.workers = workers}) {}
    BridgeScheduler book;
    guint due_source = 0;
    gint64 due_at = 0;  // when the due source fires, while there is one
    guint trim_source = 0;
    // What runs a command; none once the app is closing.
    std::function<bool(std::string_view, std::string_view, Responder)> invoke;
    // What the command table says of a command, before it runs.
    std::function<CommandShape(std::string_view)> shape;
};

constexpr guint kTrimDelayMs = 1000;

// Runs `task` on the main loop after `ms` with the bridge, unless it has gone by then.
guint bridge_after(guint ms, const std::shared_ptr<Bridge>& bridge, void (*task)(const std::shared_ptr<Bridge>&)) {
    struct Due {
        std::weak_ptr<Bridge> bridge;
        void (*task)(const std::shared_ptr<Bridge>&);
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            auto* due = static_cast<Due*>(data);
            if (auto alive = due->bridge.lock()) due->task(alive);
            return G_SOURCE_REMOVE;
        },
        new Due{bridge, task}, [](gpointer data) { delete static_cast<Due*>(data); });
}

// Gives freed memory back a moment from now, once however many large answers go meanwhile.
void trim_soon(const std::shared_ptr<Bridge>& bridge) {
    if (bridge->trim_source != 0) return;
    bridge->trim_source = bridge_after(kTrimDelayMs, bridge, [](const std::shared_ptr<Bridge>& b) {
        b->trim_source = 0;
        malloc_trim(0);
    });
}

// Brings the books up to date after a change: drops what fell due, waits for what falls due next, and
// starts the queued commands that may start now. Every command passes here, as it is asked and as it
// answers: the timer is set anew only when what falls due next has changed.
void settle(const std::shared_ptr<Bridge>& bridge) {
    const gint64 now = g_get_monotonic_time();
    const std::size_t held = bridge->book.held();
    const auto next = bridge->book.expire(now);
    if (bridge->book.held() < held) trim_soon(bridge);
    if (bridge->due_source == 0 || next != bridge->due_at) {
        if (bridge->due_source != 0) {
            g_source_remove(bridge->due_source);
            bridge->due_source = 0;
        }
        if (next) {
            const auto wait_ms = static_cast<guint>(std::max<gint64>(*next - now, 0) / 1000 + 1);
            bridge->due_at = *next;
            bridge->due_source = bridge_after(wait_ms, bridge, [](const std::shared_ptr<Bridge>& b) {
                b->due_source = 0;
                settle(b);
            });
        }
    }
    bridge->book.pump();
}

// A fetched answer being read by WebKit: it counts as held until WebKit frees its bytes.
struct Reading {
    std::weak_ptr<Bridge> bridge;
    BridgeScheduler::Id id = 0;
};

// Ends a reading on the main loop: at once is not safe from WebKit's thread that frees the bytes.
void read_later(Reading reading) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* done = static_cast<Reading*>(data);
            if (auto bridge = done->bridge.lock()) {
                bridge->book.read(done->id);
                trim_soon(bridge);
                settle(bridge);
            }
            return G_SOURCE_REMOVE;
        },
        new Reading(std::move(reading)), [](gpointer data) { delete static_cast<Reading*>(data); });
}

}  // namespace

struct Window {
    GtkDesktop::Impl* desktop = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // owned by the view
    // Loading the page again after its web process ended: the pending timer, and how many ended in a
    // row with little time between them.
    guint reload_source = 0;
    int crash_streak = 0;
    gint64 last_crash_us = 0;
    // The user script that tells the page whether the screen composites (ours: one reference).
    WebKitUserScript* screen_script = nullptr;

    ~Window() {
        if (screen_script) webkit_user_script_unref(screen_script);
    }
};

struct GtkDesktop::Impl {
    Options options;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    WindowEventHandler on_window_event;
    std::function<void()> on_quit_request;
    ActivationPolicy policy = ActivationPolicy::Accessory;
    std::thread::id main_thread;
    int exit_code = 0;
    bool shutting_down = false;
    // Without a compositor transparent corners paint black: the pages then draw square corners and an edge.
    GdkScreen* screen = nullptr;
    gulong composited_handler = 0;
    bool composited = true;
    // The events told to the pages, by name. Every event says that something changed, and a page that
    // hears one reads its state again: a burst of commands would have every page do that once per
    // command, each read answered with the whole week. An event told less
    // than a frame ago is held instead and told once at the frame's end, with the last payload given, so
    // the pages still hear of the last change, at most a frame late.
    struct HeldEvent {
        Impl* desktop = nullptr;
        gint64 told_us = 0;  // when the pages last heard it
        guint source = 0;    // the frame's end, while it is held
        std::string script;  // what the frame's end tells
    };
    std::map<std::string, HeldEvent, std::less<>> events;
    std::shared_ptr<Bridge> bridge;

    // What waits for a window's page is dropped when it closes or loads a page anew.
    void drop_answers(std::string_view label) {
        const std::size_t held = bridge->book.held();
        bridge->book.page_gone(label);
        if (bridge->book.held() < held) trim_soon(bridge);
        settle(bridge);
    }

    // Runs `script` in every window that shows one of the app's own pages.
    void tell_pages(const std::string& script) {
        for (auto& [label, w] : windows) {
            const char* page = webkit_web_view_get_uri(w->view);
            // Events carry the user's data: only the app's own pages get them.
            if (!page || !is_app_page(page)) continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    // Gives the window's pages the screen's present state, for the next page load and the one shown now.
    void mark_screen(Window& w) const {
        if (w.screen_script) {
            webkit_user_content_manager_remove_script(w.content, w.screen_script);
            webkit_user_script_unref(w.screen_script);
        }
        const gchar* app_pages[] = {"app://localhost/*", nullptr};
        const std::string script = screen_class_script(composited);
        w.screen_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
        webkit_user_content_manager_add_script(w.content, w.screen_script);
        const char* page = webkit_web_view_get_uri(w.view);
        if (page && is_app_page(page))
            webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    void fire(std::string_view label, WindowEvent event) {
        if (shutting_down || !on_window_event) return;
        // A copy: the handler may replace itself or close windows while it runs.
        auto handler = on_window_event;
        try {
            handler(label, event);
        } catch (...) {
        }
    }

    void apply_taskbar_hint(Window& w) const {
        // Accessory: only the workspace window is in the taskbar. Regular: as the window asks.
        const bool skip = w.options.skip_taskbar ||
                          (policy == ActivationPolicy::Accessory && w.label != kWorkspaceLabel);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), skip);
    }

    // The close button's path: the close-requested event, then the window goes. The popover is only
    // hidden: the app has no way to make it again (the window manager can still send it a close).
    void close(std::string_view label) {
        fire(label, WindowEvent::CloseRequested);
        Window* w = find(label);  // the handler may have closed it already
        if (!w) return;
        if (w->label == kMainLabel && !options.automation) gtk_widget_hide(w->window);
        else gtk_widget_destroy(w->window);
    }
};

namespace {

// X server time for focus requests: a tray click or a command carries no event of our own, and without
// a time the window manager may refuse to raise the window.
guint32 focus_time(GtkWidget* window) {
    const guint32 current = gtk_get_current_event_time();
    if (current != GDK_CURRENT_TIME) return current;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

// ---- the app scheme ----

// Not found, with `why` as the body for the page to show.
void finish_not_found(WebKitURISchemeRequest* request, std::string_view why = {}) {
    GBytes* bytes = g_bytes_new(why.data(), why.size());
    GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(why.size()));
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

// The window whose view made a request, when it shows one of the app's own pages.
Window* requesting_app_window(GtkDesktop::Impl& desktop, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) return nullptr;
    for (auto& [label, w] : desktop.windows) {
        if (w->view != view) continue;
        const char* page = webkit_web_view_get_uri(view);
        return page && is_app_page(page) ? w.get() : nullptr;
    }
    return nullptr;
}

// The body of a response, and for a fetched answer the reading that ends when WebKit has read it.
struct ResponseBody {
    std::string text;
    std::optional<Reading> reading;
};

void finish_with_body(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
                      bool page, std::optional<Reading> reading = std::nullopt) {
    const auto size = static_cast<gint64>(body.size());
    auto* owned = new ResponseBody{std::move(body), std::move(reading)};
    GBytes* bytes = g_bytes_new_with_free_func(owned->text.data(), owned->text.size(), [](gpointer data) {
        auto* gone = static_cast<ResponseBody*>(data);
        if (gone->reading) read_later(std::move(*gone->reading));
        delete gone;
    }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given to the response replace its own, content type included; with nosniff a stylesheet
    // or font without its type would not load.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (page) soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    else soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = resolve_app_path(uri ? uri : "");
    if (auto ticket = path ? answer_ticket_of(*path) : std::nullopt) {
        // Only the window the answer was made for gets it, and only once.
        Window* w = requesting_app_window(desktop, request);
        auto taken = w ? desktop.bridge->book.take(*ticket, w->label, g_get_monotonic_time()) : std::nullopt;
        if (!taken) {
            finish_not_found(request, kAnswerGoneText);
            return;
        }
        const BridgeScheduler::Id reading = taken->reading;
        finish_with_body(request, std::move(taken->body), "application/json", false,
                         Reading{desktop.bridge, reading});
        settle(desktop.bridge);  // the reading's limit is now the next thing due
        return;
    }
    std::optional<std::string> body = path ? load_embedded_asset(*path) : std::nullopt;
    if (!body) {
        finish_not_found(request);
        return;
    }
    const std::string content_type(content_type_for(*path));
    finish_with_body(request, std::move(*body), content_type, content_type.starts_with("text/html"));
}

// ---- the invoke bridge ----

void reply_error(WebKitScriptMessageReply* reply, const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

// Replies with the value read from `json`, or with an error when it cannot be read.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& json) {
    JSCValue* value = jsc_value_new_from_json(js, json.c_str());
    if (value && !jsc_context_get_exception(js)) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return;
    }
    if (value) g_object_unref(value);
    jsc_context_clear_exception(js);
    reply_error(reply, "The command's answer could not be read.");
}

gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkDesktop::Impl& desktop = *w->desktop;
    BridgeMessage message;
    if (!jsc_value_is_object(value)) {
        reply_error(reply, "invoke refused: malformed message");
        return TRUE;
    }
    auto key = string_member(value, "key");
    auto name = string_member(value, "name");
    auto args = string_member(value, "args");
    if (!key || !name || !args) {
        reply_error(reply, "invoke refused: malformed message");
        return TRUE;
    }
    message.key = std::move(*key);
    message.name = std::move(*name);
    message.args = std::move(*args);

    const char* page = webkit_web_view_get_uri(w->view);
    if (auto refusal = check_bridge_message(page ? page : "", w->label, desktop.options.invoke_key, message)) {
        reply_error(reply, *refusal);
        return TRUE;
    }
    if (!desktop.bridge->invoke) {
        reply_error(reply, not_found_message(message.name));
        return TRUE;
    }

    // The reply and its script context are kept until the command answers, which for an async command
    // is on a worker thread: the answer itself is always given on the main thread. A large answer is kept
    // for the page that asked: one loaded since finds nothing of it. The command waits in its window's
    // queue until the bridge's bounds let it start.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    const auto release = [](WebKitScriptMessageReply* r, JSCContext* c) {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
    };
    std::string command_name = message.name;
    BridgeScheduler::Command command;
    if (desktop.bridge->shape) command.shape = desktop.bridge->shape(message.name);
    command.cancel = [reply, js, release](const std::string& why) {
        reply_error(reply, why);
        release(reply, js);
    };
    command.start = [reply, js, release, main_thread = desktop.main_thread, weak = std::weak_ptr<Bridge>(desktop.bridge),
                     message = std::move(message)](BridgeScheduler::Id id) {
        auto bridge = weak.lock();
        if (!bridge) return;
        Responder respond = [reply, js, release, main_thread, bridge, id](Answer answer) {
            post_to_main(main_thread, [reply, js, release, bridge, id, answer = std::move(answer)]() mutable {
                const std::size_t size = answer.body.size();
                // Whatever happens here, the page's call is answered: with the answer, or with why not.
                try {
                    if (!answer.ok) {
                        bridge->book.failed(id);
                        reply_error(reply, answer.body);
                    } else if (size <= kInlineAnswerBytes) {
                        bridge->book.done(id, size);
                        reply_json(reply, js, inline_reply_json(answer.body));
                    } else if (auto ticket = bridge->book.keep(id, std::move(answer.body), g_get_monotonic_time())) {
                        reply_json(reply, js, ticket_reply_json(*ticket));
                    } else {
                        append_log_line("bridge: an answer could not be kept: " + ticket.error());
                        reply_error(reply, "The command's answer could not be kept: " + ticket.error());
                    }
                } catch (const std::exception& e) {
                    bridge->book.failed(id);
                    reply_error(reply, std::string("The command's answer could not be handed over: ") + e.what());
                }
                release(reply, js);
                if (size > kInlineAnswerBytes) trim_soon(bridge);
                settle(bridge);
            });
        };
        // A copy: the handler may replace itself while it runs.
        auto handler = bridge->invoke;
        if (!handler) {
            respond(Answer{false, "The app is closing."});
            return;
        }
        bool known = false;
        try {
            known = handler(message.name, message.args, respond);
        } catch (const std::exception& e) {
            respond(Answer{false, e.what()});
            return;
        } catch (...) {
            respond(Answer{false, "the command failed"});
            return;
        }
        if (!known) respond(Answer{false, not_found_message(message.name)});
    };
    if (auto asked = desktop.bridge->book.ask(w->label, std::move(command_name), std::move(command)); !asked) {
        reply_error(reply, asked.error());
        release(reply, js);
        return TRUE;
    }
    settle(desktop.bridge);
    return TRUE;
}

void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* page = webkit_web_view_get_uri(w->view);
    if (!page || !is_app_page(page) || !w->options.transparent_titlebar) return;
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    if (!gdk_window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, focus_time(w->window));
}

// ---- navigation and the page's other requests ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: a response the view cannot show is dropped.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri_text = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = uri_text ? uri_text : "";
    switch (classify_navigation(uri)) {
        case NavigationTarget::AppPage:
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);  // no new windows from pages
            return TRUE;
        case NavigationTarget::External: {
            webkit_policy_decision_ignore(decision);
            // Only what the user clicked goes out; a script cannot send the user away on its own.
            const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                 webkit_navigation_action_is_user_gesture(action);
            if (clicked) (void)open_external_url(uri);
            return TRUE;
        }
        case NavigationTarget::Refused:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
    return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->desktop->options.devtools) return FALSE;
    // Editing stays; going back, reloading, opening links elsewhere and inspecting do not.
    static constexpr std::array kKept = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,           WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,          WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,         WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,   WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    };
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (std::ranges::find(kKept, webkit_context_menu_item_get_stock_action(item)) != kKept.end())
            kept.push_back(static_cast<WebKitContextMenuItem*>(g_object_ref(item)));
    }
    webkit_context_menu_remove_all(menu);
    for (auto* item : kept) {
        webkit_context_menu_append(menu, item);
        g_object_unref(item);
    }
    return kept.empty() ? TRUE : FALSE;
}

// A crashed page would leave an empty window: it is loaded again, after 1 s, then 2, 4 ... up to 60 s
// while the new web processes keep ending soon after they start. Reloading at once is no good: WebKit
// ends the whole app when a new web process dies within moments of the last one.
constexpr guint kFirstReloadDelayMs = 1000;
constexpr guint kLongestReloadDelayMs = 60'000;
// A page that stayed up this long starts again from the first delay.
constexpr gint64 kStreakResetUs = 2LL * kLongestReloadDelayMs * 1000;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->reload_source != 0) return;
    const gint64 now = g_get_monotonic_time();
    if (w->crash_streak > 0 && now - w->last_crash_us > kStreakResetUs) w->crash_streak = 0;
    w->last_crash_us = now;
    const guint delay = std::min<guint>(kFirstReloadDelayMs << std::min(w->crash_streak, 6), kLongestReloadDelayMs);
    ++w->crash_streak;
    append_log_line(fmt::format("window: the page of {} {}; loading it again in {} s", w->label,
                                reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed",
                                delay / 1000));
    w->reload_source = g_timeout_add(
        delay,
        [](gpointer window) -> gboolean {
            auto* reloading = static_cast<Window*>(window);
            reloading->reload_source = 0;
            webkit_web_view_reload(reloading->view);
            return G_SOURCE_REMOVE;
        },
        w);
}

// A page loaded anew (a reload, or the reload after a crash) cannot fetch what its window's page before
// it was given.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w->desktop->drop_answers(w->label);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only automation closes views (a page's window.close() is ignored otherwise).
    if (!w->desktop->options.automation) return;
    const std::string label = w->label;
    w->desktop->close(label);
}

// ---- window events ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const std::string label = w->label;
    w->desktop->close(label);
    return TRUE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const std::string label = w->label;
    w->desktop->fire(label, WindowEvent::FocusLost);
    return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
        if (w->desktop->on_quit_request) {
            auto handler = w->desktop->on_quit_request;
            handler();
        }
        return TRUE;
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkDesktop::Impl& desktop = *w->desktop;
    auto it = desktop.windows.find(w->label);
    if (it == desktop.windows.end() || it->second.get() != w) return;
    std::unique_ptr<Window> owned = std::move(it->second);
    desktop.windows.erase(it);
    desktop.drop_answers(owned->label);
    if (owned->reload_source != 0) g_source_remove(owned->reload_source);
    // Nothing may call into the window after this.
    g_signal_handlers_disconnect_by_data(owned->content, owned.get());
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    desktop.fire(owned->label, WindowEvent::Destroyed);
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* desktop = static_cast<GtkDesktop::Impl*>(data);
    desktop->composited = gdk_screen_is_composited(screen) != FALSE;
    for (auto& [label, w] : desktop->windows) desktop->mark_screen(*w);
}

void on_close_button(GtkButton*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const std::string label = w->label;
    w->desktop->close(label);
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* desktop = static_cast<GtkDesktop::Impl*>(data);
    // The session drives the app's own windows; it starts on the popover.
    Window* main_window = desktop->find(kMainLabel);
    return main_window ? main_window->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* desktop = static_cast<GtkDesktop::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, desktop->options.product_name.c_str());
    webkit_application_info_set_version(info, desktop->options.version_major, desktop->options.version_minor,
                                        desktop->options.version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), desktop);
}

std::vector<MonitorArea> monitor_areas() {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle geometry{}, workarea{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &workarea);
        out.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                       {workarea.x, workarea.y, workarea.width, workarea.height}});
    }
    return out;
}

int to_int(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::lround(v), -1'000'000L, 1'000'000L));
}

std::uint32_t to_physical(int logical, int scale) {
    return static_cast<std::uint32_t>(std::max(0, logical) * std::max(1, scale));
}

}  // namespace

// ---- GtkDesktop ----

std::expected<std::unique_ptr<GtkDesktop>, std::string> GtkDesktop::create(Options options) {
    if (!gdk_display_get_default()) return std::unexpected(std::string("no display to open windows on"));
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->main_thread = std::this_thread::get_id();
    impl->bridge = std::make_shared<Bridge>(impl->options.workers);
    impl->bridge->shape = impl->options.command_shape;

    if (impl->options.website_data_dir.empty()) {
        impl->context = webkit_web_context_new();
    } else {
        // Left to itself WebKit makes its folders beside everyone's, open to other accounts; inside
        // the app's private folder they are as private as the store.
        const std::filesystem::path base(impl->options.website_data_dir);
        const std::string data = (base / "data").string();
        const std::string cache = (base / "cache").string();
        for (const auto& dir : {base.string(), data, cache}) (void)ensure_private_dir(dir);
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        impl->context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(impl->context, kScheme, serve_app_scheme, impl.get(), nullptr);
    // Every page is the app's own, served from memory: nothing is worth caching between loads, and the
    // smallest caches keep the web process small for a program that runs all day.
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    impl->settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(impl->settings, impl->options.devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(impl->settings, impl->options.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(impl->settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(impl->settings, FALSE);
    // The app's pages are small and mostly still: painting them in software saves the GL compositor's
    // buffers and threads (tens of MiB for each web process) and shows a hidden window in one paint
    // instead of setting up a GL surface first.
    webkit_settings_set_hardware_acceleration_policy(impl->settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    impl->screen = gdk_screen_get_default();
    if (impl->screen) {
        impl->composited = gdk_screen_is_composited(impl->screen) != FALSE;
        impl->composited_handler =
            g_signal_connect(impl->screen, "composited-changed", G_CALLBACK(on_composited_changed), impl.get());
    }

    if (impl->options.automation) {
        webkit_web_context_set_automation_allowed(impl->context, TRUE);
        g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }
    return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(impl)));
}

GtkDesktop::GtkDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkDesktop::~GtkDesktop() {
    impl_->shutting_down = true;
    for (auto& [event, held] : impl_->events)
        if (held.source != 0) g_source_remove(held.source);
    while (!impl_->windows.empty()) {
        const std::string label = impl_->windows.begin()->first;
        gtk_widget_destroy(impl_->windows.begin()->second->window);  // on_destroy takes it out of the map
        if (auto it = impl_->windows.find(label); it != impl_->windows.end()) impl_->windows.erase(it);
    }
    if (impl_->options.automation) g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
    if (impl_->composited_handler != 0) g_signal_handler_disconnect(impl_->screen, impl_->composited_handler);
    g_object_unref(impl_->settings);
    g_object_unref(impl_->context);
}

void GtkDesktop::set_invoke_handler(InvokeHandler handler) { impl_->bridge->invoke = std::move(handler); }
void GtkDesktop::set_window_event_handler(WindowEventHandler handler) { impl_->on_window_event = std::move(handler); }
void GtkDesktop::set_quit_request_handler(std::function<void()> handler) { impl_->on_quit_request = std::move(handler); }
int GtkDesktop::exit_code() const { return impl_->exit_code; }

bool GtkDesktop::has_window(std::string_view label) { return impl_->find(label) != nullptr; }

std::expected<void, std::string> GtkDesktop::create_window(const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (impl_->find(options.label)) return std::unexpected(fmt::format("a window labelled {} already exists", options.label));

    auto w = std::make_unique<Window>();
    w->desktop = impl_.get();
    w->label = options.label;
    w->options = options;

    // One content manager per window: the bridge then knows which window a message comes from.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeHandler, nullptr);
    const gchar* app_pages[] = {"app://localhost/*", nullptr};
    const std::string bridge = bridge_script(impl_->options.invoke_key);
    WebKitUserScript* bridge_user_script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(content, bridge_user_script);
    webkit_user_script_unref(bridge_user_script);
    if (options.transparent_titlebar) {
        // The window has no title bar: the page's drag strip moves it.
        webkit_user_content_manager_register_script_message_handler(content, kDragHandler);
        const std::string drag = drag_region_script();
        WebKitUserScript* drag_script =
            webkit_user_script_new(drag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, app_pages, nullptr);
        webkit_user_content_manager_add_script(content, drag_script);
        webkit_user_script_unref(drag_script);
    }

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                                           content, "settings", impl_->settings, "is-controlled-by-automation",
                                           impl_->options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    w->content = content;
    impl_->mark_screen(*w);
    Window* raw = w.get();
    g_signal_connect(content, "script-message-with-reply-received::tt", G_CALLBACK(on_invoke_message), raw);
    if (options.transparent_titlebar)
        g_signal_connect(content, "script-message-received::tt-drag", G_CALLBACK(on_drag_message), raw);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), raw);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), raw);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, options.decorations && !options.transparent_titlebar);
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr) {
            gtk_widget_set_visual(w->window, rgba);
            gtk_widget_set_app_paintable(w->window, TRUE);
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
        }
    }
    gtk_window_set_keep_above(window, options.always_on_top);
    if (options.visible_on_all_workspaces) gtk_window_stick(window);
    gtk_window_set_focus_on_map(window, options.focus);
    gtk_window_set_resizable(window, options.resizable);
    const int width = std::max(1, to_int(options.width));
    const int height = std::max(1, to_int(options.height));
    if (options.resizable) {
        gtk_window_set_default_size(window, width, height);
        if (options.min_width || options.min_height) {
            GdkGeometry hints{};
            hints.min_width = options.min_width ? to_int(*options.min_width) : 1;
            hints.min_height = options.min_height ? to_int(*options.min_height) : 1;
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
    } else {
        // A window that cannot be resized takes its content's size request.
        gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    }
    if (options.x && options.y) {
        const auto monitors = monitor_areas();
        const ScreenPoint at = place_on_monitors({to_int(*options.x), to_int(*options.y), width, height}, monitors);
        gtk_window_move(window, at.x, at.y);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    if (options.transparent_titlebar) {
        // Content under the (absent) title bar, with a close button of its own over it.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
        gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(close, "Close");
        gtk_widget_set_halign(close, GTK_ALIGN_END);
        gtk_widget_set_valign(close, GTK_ALIGN_START);
        gtk_widget_set_margin_top(close, 4);
        gtk_widget_set_margin_end(close, 4);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), close);
        g_signal_connect(close, "clicked", G_CALLBACK(on_close_button), raw);
        gtk_container_add(GTK_CONTAINER(w->window), overlay);
        gtk_widget_show_all(overlay);
    } else {
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));
    }

    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), raw);

    impl_->apply_taskbar_hint(*w);
    const std::string page = fmt::format("{}/{}", kAppOrigin, options.url);
    impl_->windows.emplace(options.label, std::move(w));
    webkit_web_view_load_uri(raw->view, page.c_str());
    if (options.visible) {
        gtk_widget_show(raw->window);
        if (options.focus) gtk_window_present_with_time(GTK_WINDOW(raw->window), focus_time(raw->window));
    }
    return {};
}

std::expected<void, std::string> GtkDesktop::show_window(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    gtk_widget_show(w->window);
    return {};
}

std::expected<void, std::string> GtkDesktop::hide_window(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    gtk_widget_hide(w->window);
    return {};
}

std::expected<void, std::string> GtkDesktop::focus_window(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    gtk_window_present_with_time(GTK_WINDOW(w->window), focus_time(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
}

std::expected<void, std::string> GtkDesktop::unminimize_window(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

std::expected<void, std::string> GtkDesktop::close_window(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    // As the window manager's close button: the delete event comes back through the loop.
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
}

std::expected<bool, std::string> GtkDesktop::is_window_visible(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    return gtk_widget_get_visible(w->window) != FALSE;
}

std::expected<double, std::string> GtkDesktop::scale_factor(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(w->window)));
}

std::expected<PhysicalSize, std::string> GtkDesktop::inner_size(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return PhysicalSize{to_physical(width, scale), to_physical(height, scale)};
}

std::expected<PhysicalSize, std::string> GtkDesktop::outer_size(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    if (gdk_window && gtk_widget_get_mapped(w->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
    }
    return inner_size(label);
}

std::expected<PhysicalPosition, std::string> GtkDesktop::outer_position(std::string_view label) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    int x = 0, y = 0;
    if (gdk_window && gtk_widget_get_mapped(w->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
}

std::expected<void, std::string> GtkDesktop::set_outer_position(std::string_view label, PhysicalPosition position) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    const double scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    gtk_window_move(GTK_WINDOW(w->window), to_int(position.x / scale), to_int(position.y / scale));
    return {};
}

std::expected<void, std::string> GtkDesktop::set_inner_size(std::string_view label, PhysicalSize size) {
    Window* w = impl_->find(label);
    if (!w) return std::unexpected(no_window(label));
    if (w->options.resizable) return std::unexpected(fmt::format("{} is resized by the user", label));
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    const int width = std::max(1, static_cast<int>(size.width / static_cast<unsigned>(scale)));
    const int height = std::max(1, static_cast<int>(size.height / static_cast<unsigned>(scale)));
    // A window the user cannot resize takes its content's size request (as when it was made).
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    return {};
}

std::optional<PhysicalRect> GtkDesktop::work_area(PhysicalPosition point) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
    // One scale for the whole X screen.
    GdkMonitor* first = gdk_display_get_monitor(display, 0);
    const int scale = std::max(1, first ? gdk_monitor_get_scale_factor(first) : 1);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, point.x / scale, point.y / scale);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return PhysicalRect{area.x * scale, area.y * scale, to_physical(area.width, scale), to_physical(area.height, scale)};
}

std::expected<void, std::string> GtkDesktop::set_activation_policy(ActivationPolicy policy) {
    impl_->policy = policy;
    for (auto& [label, w] : impl_->windows) impl_->apply_taskbar_hint(*w);
    return {};
}

void GtkDesktop::emit(std::string_view event, const std::string& payload_json) {
    auto [it, fresh] = impl_->events.try_emplace(std::string(event));
    Impl::HeldEvent& held = it->second;
    held.desktop = impl_.get();
    held.script = event_script(event, payload_json);
    if (held.source != 0) return;  // the held one, told at the frame's end, now says this
    const gint64 now = g_get_monotonic_time();
    const gint64 frame_end = held.told_us + kEventFrameUs;
    if (fresh || now >= frame_end) {
        held.told_us = now;
        impl_->tell_pages(held.script);
        return;
    }
    // The entry stays in the map as long as the desktop, and the desktop removes the timeout as it goes.
    const auto wait_ms = static_cast<guint>((frame_end - now + 999) / 1000);
    held.source = g_timeout_add(
        wait_ms,
        [](gpointer data) -> gboolean {
            auto* due = static_cast<Impl::HeldEvent*>(data);
            due->source = 0;
            due->told_us = g_get_monotonic_time();
            due->desktop->tell_pages(due->script);
            return G_SOURCE_REMOVE;
        },
        &held);
}

std::expected<void, std::string> GtkDesktop::open_url(const std::string& url) { return open_external_url(url); }

void GtkDesktop::run_on_main(std::function<void()> task) { post_to_main(impl_->main_thread, std::move(task)); }

void GtkDesktop::exit_loop(int code) {
    impl_->exit_code = code;
    if (impl_->options.stop_loop) impl_->options.stop_loop();
}

}  // namespace tt
