#pragma once
// The global shortcut's accelerator text, the entry a press clocks on again from, and the part of the
// shell that holds the one shortcut and acts on its presses.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "shell/main_thread.h"
#include "store/entries.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// Reads an accelerator: names joined by "+", without regard to case, white space around the whole text
// allowed. Modifiers: Shift; Alt or Option; Control or Ctrl; Command, Cmd or Super (the Super key);
// CommandOrControl, CommandOrCtrl, CmdOrCtrl or CmdOrControl (Ctrl). Exactly one key: a letter or digit
// (also "KeyP", "Digit5"), F1 to F24, Numpad0 to Numpad9, Space, Tab, Enter (Return), Escape (Esc),
// Backspace, Delete (Del), Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right (ArrowUp ...),
// Plus, one of - = , . / ; ' [ ] \ ` (or Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote,
// Backquote, BracketLeft, BracketRight), the numpad operators (NumpadAdd ...), PrintScreen, ScrollLock,
// Pause, the audio and media keys (AudioVolumeUp, MediaPlayPause ...), ContextMenu or Help. The key comes
// back under its canonical name ("P", "F5", "Space", "PageUp", "Numpad5", "-").
// A text that does not read answers "“<text as passed>” isn't a shortcut Ticktally can use."; one with
// no modifier but Shift answers "Add Ctrl, Alt or Super so the shortcut doesn't fire while you type."
std::expected<Accelerator, std::string> parse_shortcut(std::string_view text);

// The latest visible entry by its start (its creation time when it has none), the higher id first on
// equal times; none when there is no entry.
StoreResult<std::optional<Entry>> query_latest_entry(Store& store);

// The global shortcut: registering the stored one (with the default as the start-up fallback),
// replacing it, and the press that clocks off, or on again like the latest entry.
class ShortcutHandler : public std::enable_shared_from_this<ShortcutHandler> {
public:
    struct Links {
        // A press stopped the timer into this entry (the latest one).
        std::function<void(const Entry&)> stopped;
        // After every press, whatever happened: the tray and the windows show the real state.
        std::function<void()> timer_changed;
    };

    ShortcutHandler(Store& store, const Clock& clock, Desktop& desktop, GlobalShortcuts& shortcuts, ShellLog log,
                    Links links)
        : store_(store), clock_(clock), desktop_(desktop), shortcuts_(shortcuts), log_(std::move(log)),
          links_(std::move(links)) {}

    // Start-up: the stored accelerator, or the default when it cannot be had (the stored text stays).
    std::expected<void, std::string> register_stored();
    // Replaces the shortcut and stores it; answers the accelerator now in effect.
    std::expected<std::string, std::string> set(const std::string& accelerator);
    // The accelerator registered last, or the default before the first registration.
    std::string current();
    void on_pressed();

private:
    std::expected<void, std::string> apply(std::string_view text);

    Store& store_;
    const Clock& clock_;
    Desktop& desktop_;
    GlobalShortcuts& shortcuts_;
    ShellLog log_;
    Links links_;
    // The accelerator registered last (trimmed); unset until the first registration.
    std::mutex accelerator_mutex_;
    std::optional<std::string> accelerator_;
};

}  // namespace tt
