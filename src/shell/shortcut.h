#pragma once
// The global shortcut's accelerator text and the entry a press clocks on again from.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/desktop.h"
#include "store/entries.h"
#include "store/store.h"

namespace tt {

// Reads an accelerator: names joined by "+", without regard to case, white space around the whole text
// allowed. Modifiers: Shift; Alt or Option; Control or Ctrl; Command, Cmd or Super (the Super key);
// CommandOrControl, CommandOrCtrl, CmdOrCtrl or CmdOrControl (Ctrl). Exactly one key: a letter, a digit,
// F1 to F24, Space, Tab, Enter (Return), Escape (Esc), Backspace, Delete (Del), Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right (ArrowUp ...), Plus, or one of - = , . / ; ' [ ] \ `. The key
// comes back under its canonical name ("P", "F5", "Space", "PageUp", "Plus", "-").
// A text that does not read answers "“<text as passed>” isn't a shortcut Ticktally can use."; one with
// no modifier but Shift answers "Add ⌘, ⌥ or ⌃ so the shortcut doesn't fire while you type."
std::expected<Accelerator, std::string> parse_shortcut(std::string_view text);

// The latest visible entry by its start (its creation time when it has none), the higher id first on
// equal times; none when there is no entry.
StoreResult<std::optional<Entry>> query_latest_entry(Store& store);

}  // namespace tt
