#pragma once
// The global shortcut's accelerator text and the entry a press clocks on again from.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "store/entries.h"
#include "store/store.h"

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
// no modifier but Shift answers "Add ⌘, ⌥ or ⌃ so the shortcut doesn't fire while you type."
std::expected<Accelerator, std::string> parse_shortcut(std::string_view text);

// The latest visible entry by its start (its creation time when it has none), the higher id first on
// equal times; none when there is no entry.
StoreResult<std::optional<Entry>> query_latest_entry(Store& store);

}  // namespace tt
