// The workspace and About windows, the workspace's remembered bounds, the reopen request of an update
// restart, the workspace's window events, events to every window, and the ends of the app.
#include "shell/windows.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/shell.h"
#include "shell/main_thread.h"
#include "shell/popover.h"
#include "store/settings.h"
#include "util/json.h"

namespace tt {

namespace {

constexpr double kWorkspaceMinWidth = 720;
constexpr double kWorkspaceMinHeight = 520;

std::optional<double> number(const JValue& v) {
    double d = 0;
    switch (v.kind) {
    case JValue::Kind::Int: d = static_cast<double>(v.i); break;
    case JValue::Kind::UInt: d = static_cast<double>(v.u); break;
    case JValue::Kind::Float: d = v.f; break;
    default: return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// Absent or null is none; a number is the value; anything else makes the whole value unusable.
bool read_optional(const JValue* v, std::optional<double>& out) {
    if (!v || v->is_null()) return true;
    out = number(*v);
    return out.has_value();
}

bool read_required(const JValue* v, double& out) {
    if (!v) return false;
    auto n = number(*v);
    if (!n) return false;
    out = *n;
    return true;
}

// JSON number text that always shows a fractional part or an exponent (120.0, 0.5, 1e+21).
std::string number_text(double v) {
    std::string text = fmt::format("{}", v);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::optional<Bounds> parse_bounds(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::nullopt;
    const JValue& value = *parsed;
    Bounds bounds;
    if (value.kind == JValue::Kind::Object) {
        const JValue* members[4] = {};
        const std::string_view names[4] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            auto found = find_member(value, names[i]);
            if (!found) return std::nullopt;  // given twice
            members[i] = *found;
        }
        if (!read_optional(members[0], bounds.x) || !read_optional(members[1], bounds.y) ||
            !read_required(members[2], bounds.width) || !read_required(members[3], bounds.height))
            return std::nullopt;
        return bounds;
    }
    if (value.kind == JValue::Kind::Array && value.items.size() == 4) {
        const auto& items = value.items;
        if (!read_optional(&items[0], bounds.x) || !read_optional(&items[1], bounds.y) ||
            !read_required(&items[2], bounds.width) || !read_required(&items[3], bounds.height))
            return std::nullopt;
        return bounds;
    }
    return std::nullopt;
}

std::string bounds_json(double x, double y, double width, double height) {
    return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", number_text(x), number_text(y),
                       number_text(width), number_text(height));
}

std::expected<void, std::string> Windows::bring_forward(std::string_view label) {
    if (auto r = desktop_.unminimize_window(label); !r) return r;
    if (auto r = desktop_.show_window(label); !r) return r;
    return desktop_.focus_window(label);
}

std::expected<void, std::string> Windows::open_workspace_window() {
    return call_on_main(desktop_, [this]() -> std::expected<void, std::string> {
        // An open window keeps its size and place: it is only brought forward.
        if (desktop_.has_window(kWorkspaceWindow)) return bring_forward(kWorkspaceWindow);

        // Stored bounds that cannot be used never block the window: the defaults apply, silently.
        Bounds bounds;
        if (auto stored = get_setting(store_, "workspace_bounds"); stored && *stored) {
            if (auto parsed = parse_bounds(**stored)) bounds = *parsed;
        }
        WindowOptions options;
        options.label = std::string(kWorkspaceWindow);
        options.url = "index.html?window=workspace";
        options.title = "Ticktally";
        options.width = bounds.width;
        options.height = bounds.height;
        options.min_width = kWorkspaceMinWidth;
        options.min_height = kWorkspaceMinHeight;
        options.resizable = true;
        options.focus = true;
        if (bounds.x && bounds.y) {
            options.x = bounds.x;
            options.y = bounds.y;
        }
        if (auto policy = desktop_.set_activation_policy(ActivationPolicy::Regular); !policy) return policy;
        return desktop_.create_window(options);
    });
}

WindowOptions popover_window_options() {
    WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Ticktally";
    main.width = kPopoverWidth;
    main.height = kPopoverHeight;
    main.resizable = false;
    main.decorations = false;
    main.transparent = true;
    main.always_on_top = true;
    main.visible_on_all_workspaces = true;
    main.skip_taskbar = true;
    main.visible = false;
    main.focus = true;
    return main;
}

std::expected<void, std::string> Windows::show_about_window() {
    return call_on_main(desktop_, [this]() -> std::expected<void, std::string> {
        if (desktop_.has_window(kAboutWindow)) return bring_forward(kAboutWindow);
        WindowOptions options;
        options.label = std::string(kAboutWindow);
        options.url = "index.html?window=about";
        options.title = "About Ticktally";
        options.width = 340;
        options.height = 470;
        options.resizable = false;
        options.maximizable = false;
        options.transparent_titlebar = true;
        options.focus = true;
        return desktop_.create_window(options);
    });
}

void Windows::save_workspace_bounds() {
    // The restart into an update saves from its own thread; the window is asked on the main thread.
    (void)call_on_main(desktop_, [this]() -> std::expected<void, std::string> {
        auto scale = desktop_.scale_factor(kWorkspaceWindow);
        if (!scale) return {};
        auto size = desktop_.inner_size(kWorkspaceWindow);
        if (!size) return {};
        auto position = desktop_.outer_position(kWorkspaceWindow);
        if (!position) return {};
        // A scale that would give no numbers saves nothing rather than a value the next start cannot read.
        if (!std::isfinite(*scale) || *scale <= 0) return {};
        const double s = *scale;
        (void)set_setting(store_, "workspace_bounds",
                          bounds_json(position->x / s, position->y / s, size->width / s, size->height / s));
        return {};
    });
}

bool Windows::reopen_workspace_if_requested(bool background) {
    if (auto stored = get_setting(store_, "workspace_reopen"); stored && *stored) {
        auto value = parse_json(**stored);
        if (value && value->kind == JValue::Kind::Bool && value->b) {
            // Used once: the next start goes by its own arguments again.
            (void)set_setting(store_, "workspace_reopen", "false");
            return true;
        }
    }
    return !background;
}

void Windows::on_window_event(std::string_view label, WindowEvent event) {
    if (label == kWorkspaceWindow && event == WindowEvent::CloseRequested) {
        save_workspace_bounds();
    } else if (label == kWorkspaceWindow && event == WindowEvent::Destroyed) {
        (void)desktop_.set_activation_policy(ActivationPolicy::Accessory);
    }
}

void Windows::emit(std::string_view event, const std::string& payload_json) {
    post_to_main(desktop_, weak_from_this(),
                 [event = std::string(event), payload_json](Windows& self) { self.desktop_.emit(event, payload_json); });
}

void Windows::quit() {
    // Set first, so that any quit question asked while the loop winds down lets the exit through.
    quit_requested.exchange(true);
    post_to_main(desktop_, weak_from_this(), [](Windows& self) { self.desktop_.exit_loop(0); });
}

void Windows::on_quit_request() {
    if (quit_requested.load()) {
        desktop_.exit_loop(0);
        return;
    }
    // Closing goes through the window's own close, which saves its bounds.
    if (desktop_.has_window(kWorkspaceWindow)) (void)desktop_.close_window(kWorkspaceWindow);
}

}  // namespace tt
