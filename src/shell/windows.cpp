// The workspace and About windows, the workspace's remembered bounds, the reopen request of an update
// restart, and the window events the shell acts on.
#include "shell/windows.h"

#include <cmath>

#include <fmt/format.h>

#include "shell/app_shell_impl.h"
#include "shell/main_thread.h"
#include "shell/tray_menu.h"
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

std::expected<void, std::string> AppShell::Impl::bring_forward(std::string_view label) {
    if (auto r = desktop.unminimize_window(label); !r) return r;
    if (auto r = desktop.show_window(label); !r) return r;
    return desktop.focus_window(label);
}

std::expected<void, std::string> AppShell::Impl::open_workspace_window() {
    return call_on_main(desktop, [this]() -> std::expected<void, std::string> {
        // An open window keeps its size and place: it is only brought forward.
        if (desktop.has_window(kWorkspaceWindow)) return bring_forward(kWorkspaceWindow);

        // Stored bounds that cannot be used never block the window: the defaults apply, silently.
        Bounds bounds;
        if (auto stored = get_setting(*context.store, "workspace_bounds"); stored && *stored) {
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
        if (auto policy = desktop.set_activation_policy(ActivationPolicy::Regular); !policy) return policy;
        return desktop.create_window(options);
    });
}

WindowOptions popover_window_options() {
    WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Ticktally";
    main.width = 380;
    main.height = 720;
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

std::expected<void, std::string> AppShell::Impl::show_about_window() {
    return call_on_main(desktop, [this]() -> std::expected<void, std::string> {
        if (desktop.has_window(kAboutWindow)) return bring_forward(kAboutWindow);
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
        return desktop.create_window(options);
    });
}

void AppShell::Impl::save_workspace_bounds() {
    // The restart into an update saves from its own thread; the window is asked on the main thread.
    (void)call_on_main(desktop, [this]() -> std::expected<void, std::string> {
        auto scale = desktop.scale_factor(kWorkspaceWindow);
        if (!scale) return {};
        auto size = desktop.inner_size(kWorkspaceWindow);
        if (!size) return {};
        auto position = desktop.outer_position(kWorkspaceWindow);
        if (!position) return {};
        // A scale that would give no numbers saves nothing rather than a value the next start cannot read.
        if (!std::isfinite(*scale) || *scale <= 0) return {};
        const double s = *scale;
        (void)set_setting(*context.store, "workspace_bounds",
                          bounds_json(position->x / s, position->y / s, size->width / s, size->height / s));
        return {};
    });
}

bool AppShell::Impl::reopen_workspace_if_requested(bool background) {
    if (auto stored = get_setting(*context.store, "workspace_reopen"); stored && *stored) {
        auto value = parse_json(**stored);
        if (value && value->kind == JValue::Kind::Bool && value->b) {
            // Used once: the next start goes by its own arguments again.
            (void)set_setting(*context.store, "workspace_reopen", "false");
            return true;
        }
    }
    return !background;
}

void AppShell::Impl::on_window_event(std::string_view label, WindowEvent event) {
    if (label == kMainWindow && event == WindowEvent::FocusLost) {
        auto visible = desktop.is_window_visible(kMainWindow);
        if (!visible || !*visible) return;
        // The tray click that took the focus away must not show the popover again at once.
        main_hidden_at_ms.store(now());
        (void)desktop.hide_window(kMainWindow);
    } else if (label == kWorkspaceWindow && event == WindowEvent::CloseRequested) {
        save_workspace_bounds();
    } else if (label == kWorkspaceWindow && event == WindowEvent::Destroyed) {
        (void)desktop.set_activation_policy(ActivationPolicy::Accessory);
    }
}

}  // namespace tt
