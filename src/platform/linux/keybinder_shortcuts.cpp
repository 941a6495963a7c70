#include "platform/linux/keybinder_shortcuts.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "platform/linux/shortcut_keys.h"

namespace tt {

namespace {

struct ShortcutState {
    bool initialised = false;
    bool filter_installed = false;
    std::string bound;  // the keybinder text of the grab held now, empty for none
    std::function<void()> on_press;
    KeyRepeatFilter repeats;
};

// Runs before keybinder's own filter on the root window (global filters come first), so a dropped
// repeat never reaches the handler. Only key events of the root window are ours: that is where the
// grab delivers them.
GdkFilterReturn drop_key_repeats(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
    auto* impl = static_cast<ShortcutState*>(data);
    const auto time = static_cast<std::uint32_t>(event->xkey.time);
    if (event->type == KeyRelease) {
        impl->repeats.on_release(event->xkey.keycode, time);
        return GDK_FILTER_CONTINUE;
    }
    return impl->repeats.on_press(event->xkey.keycode, time) ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}

void on_keybinding(const char*, void* data) {
    auto* impl = static_cast<ShortcutState*>(data);
    if (!impl->on_press) return;
    // A copy: the handler may replace the shortcut (and with it this function) while it runs.
    auto handler = impl->on_press;
    handler();
}

}  // namespace

struct KeybinderShortcuts::Impl : ShortcutState {};

KeybinderShortcuts::KeybinderShortcuts() : impl_(std::make_unique<Impl>()) {}

KeybinderShortcuts::~KeybinderShortcuts() {
    unregister_all();
    if (impl_->filter_installed)
        gdk_window_remove_filter(nullptr, drop_key_repeats, static_cast<ShortcutState*>(impl_.get()));
}

std::expected<void, std::string> KeybinderShortcuts::register_shortcut(const Accelerator& accelerator,
                                                                       std::function<void()> on_press) {
    auto keystring = keybinder_accelerator(accelerator);
    if (!keystring) return std::unexpected(keystring.error());
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::unexpected(std::string("global shortcuts need an X11 session"));
    if (!impl_->initialised) {
        keybinder_init();
        // The keys as written with exactly these modifiers: "cooked" matching folds Shift into the key
        // (p with Shift is P) and then never matches a press of Ctrl+Alt+Shift+P.
        keybinder_set_use_cooked_accelerators(FALSE);
        impl_->initialised = true;
    }
    if (!keybinder_supported()) return std::unexpected(std::string("global shortcuts need an X11 session"));
    if (!impl_->filter_installed) {
        gdk_window_add_filter(nullptr, drop_key_repeats, static_cast<ShortcutState*>(impl_.get()));
        impl_->filter_installed = true;
    }

    unregister_all();
    impl_->on_press = std::move(on_press);
    if (!keybinder_bind(keystring->c_str(), on_keybinding, static_cast<ShortcutState*>(impl_.get()))) {
        impl_->on_press = nullptr;
        return std::unexpected(std::string("the keys are taken by another program"));
    }
    impl_->bound = std::move(*keystring);
    return {};
}

void KeybinderShortcuts::unregister_all() {
    if (impl_->bound.empty()) return;
    keybinder_unbind_all(impl_->bound.c_str());
    impl_->bound.clear();
    impl_->on_press = nullptr;
}

}  // namespace tt
