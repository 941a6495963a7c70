#pragma once
// The global shortcut through keybinder (an X11 key grab on the root window). A held key fires once:
// the X server's auto-repeat presses are dropped before keybinder sees them.
#include <memory>

#include "platform/desktop.h"

namespace tt {

class KeybinderShortcuts final : public GlobalShortcuts {
public:
    // Needs GTK to be initialised; nothing is grabbed until `register_shortcut`.
    KeybinderShortcuts();
    ~KeybinderShortcuts() override;
    KeybinderShortcuts(const KeybinderShortcuts&) = delete;
    KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

    // Replaces the shortcut held so far. Fails when the key has no X name, when the session is not X11,
    // or when another program holds the same keys.
    std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                       std::function<void()> on_press) override;
    void unregister_all() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tt
