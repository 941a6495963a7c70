// The global shortcut: reading accelerators, registering the one shortcut (with the default as the
// start-up fallback), replacing it, and the press that clocks off, or on again like the latest entry
// (what a stopped entry's description needs is the shell's link).
#include "shell/shortcut.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/shell.h"
#include "store/settings.h"
#include "store/timer_store.h"
#include "timer/timer.h"
#include "util/trim.h"

namespace tt {

namespace {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

struct KeyName {
    std::string_view upper;
    std::string_view canonical;
};

constexpr std::array kNamedKeys{
    KeyName{"SPACE", "Space"},
    KeyName{"TAB", "Tab"},
    KeyName{"ENTER", "Enter"},
    KeyName{"RETURN", "Enter"},
    KeyName{"ESCAPE", "Escape"},
    KeyName{"ESC", "Escape"},
    KeyName{"BACKSPACE", "Backspace"},
    KeyName{"DELETE", "Delete"},
    KeyName{"DEL", "Delete"},
    KeyName{"INSERT", "Insert"},
    KeyName{"HOME", "Home"},
    KeyName{"END", "End"},
    KeyName{"PAGEUP", "PageUp"},
    KeyName{"PAGEDOWN", "PageDown"},
    KeyName{"UP", "Up"},
    KeyName{"ARROWUP", "Up"},
    KeyName{"DOWN", "Down"},
    KeyName{"ARROWDOWN", "Down"},
    KeyName{"LEFT", "Left"},
    KeyName{"ARROWLEFT", "Left"},
    KeyName{"RIGHT", "Right"},
    KeyName{"ARROWRIGHT", "Right"},
    KeyName{"PLUS", "Plus"},
    KeyName{"MINUS", "-"},
    KeyName{"EQUAL", "="},
    KeyName{"COMMA", ","},
    KeyName{"PERIOD", "."},
    KeyName{"SLASH", "/"},
    KeyName{"BACKSLASH", "\\"},
    KeyName{"SEMICOLON", ";"},
    KeyName{"QUOTE", "'"},
    KeyName{"BACKQUOTE", "`"},
    KeyName{"BRACKETLEFT", "["},
    KeyName{"BRACKETRIGHT", "]"},
    KeyName{"NUMPADADD", "NumpadAdd"},
    KeyName{"NUMPADSUBTRACT", "NumpadSubtract"},
    KeyName{"NUMPADMULTIPLY", "NumpadMultiply"},
    KeyName{"NUMPADDIVIDE", "NumpadDivide"},
    KeyName{"NUMPADDECIMAL", "NumpadDecimal"},
    KeyName{"NUMPADENTER", "NumpadEnter"},
    KeyName{"NUMPADEQUAL", "NumpadEqual"},
    KeyName{"PRINTSCREEN", "PrintScreen"},
    KeyName{"SCROLLLOCK", "ScrollLock"},
    KeyName{"PAUSE", "Pause"},
    KeyName{"AUDIOVOLUMEUP", "AudioVolumeUp"},
    KeyName{"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    KeyName{"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    KeyName{"MEDIAPLAYPAUSE", "MediaPlayPause"},
    KeyName{"MEDIASTOP", "MediaStop"},
    KeyName{"MEDIATRACKNEXT", "MediaTrackNext"},
    KeyName{"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
    KeyName{"CONTEXTMENU", "ContextMenu"},
    KeyName{"HELP", "Help"},
};

constexpr std::string_view kPunctuationKeys = "-=,./;'[]\\`";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The key's canonical name, or none when it is not a key we can grab.
std::optional<std::string> canonical_key(std::string_view name) {
    std::string upper = upper_ascii(name);
    // Letters and digits also in their long forms ("KeyP", "Digit5").
    if (upper.size() == 4 && upper.starts_with("KEY") && is_letter(upper[3])) upper.erase(0, 3);
    if (upper.size() == 6 && upper.starts_with("DIGIT") && is_digit(upper[5])) upper.erase(0, 5);
    if (upper.size() == 1) {
        const char c = upper[0];
        if (is_letter(c) || is_digit(c) || kPunctuationKeys.find(c) != std::string_view::npos) return upper;
        return std::nullopt;
    }
    if (upper[0] == 'F' && upper.size() <= 3 && std::all_of(upper.begin() + 1, upper.end(), is_digit)) {
        const int n = std::stoi(upper.substr(1));
        if (upper[1] != '0' && n >= 1 && n <= 24) return upper;
        return std::nullopt;
    }
    if (upper.size() == 7 && upper.starts_with("NUMPAD") && is_digit(upper[6])) return "Numpad" + upper.substr(6);
    for (const auto& key : kNamedKeys)
        if (key.upper == upper) return std::string(key.canonical);
    return std::nullopt;
}

// Sets the modifier the name stands for; false when it is none.
bool apply_modifier(std::string_view upper, Accelerator& accelerator) {
    if (upper == "SHIFT") {
        accelerator.shift = true;
    } else if (upper == "ALT" || upper == "OPTION") {
        accelerator.alt = true;
    } else if (upper == "CONTROL" || upper == "CTRL" || upper == "COMMANDORCONTROL" || upper == "COMMANDORCTRL" ||
               upper == "CMDORCTRL" || upper == "CMDORCONTROL") {
        // The platform's command key for shortcuts is Ctrl.
        accelerator.ctrl = true;
    } else if (upper == "COMMAND" || upper == "CMD" || upper == "SUPER") {
        accelerator.super = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::expected<Accelerator, std::string> parse_shortcut(std::string_view text) {
    const auto unusable = [&] {
        return std::unexpected(fmt::format("\xE2\x80\x9C{}\xE2\x80\x9D isn't a shortcut Ticktally can use.", text));
    };
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return unusable();

    Accelerator accelerator;
    bool has_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = trimmed.find('+', start);
        const std::string_view name =
            trimmed.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (name.empty()) return unusable();
        if (!apply_modifier(upper_ascii(name), accelerator)) {
            auto key = canonical_key(name);
            if (!key || has_key) return unusable();
            accelerator.key = std::move(*key);
            has_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!has_key) return unusable();
    // Shift alone would fire while typing capitals.
    if (!accelerator.ctrl && !accelerator.alt && !accelerator.super)
        return std::unexpected(std::string("Add Ctrl, Alt or Super so the shortcut doesn't fire while you type."));
    return accelerator;
}

StoreResult<std::optional<Entry>> query_latest_entry(Store& store) {
    return store.with([](Db& db) -> std::optional<Entry> {
        auto stmt = db.prepare("SELECT " TT_ENTRY_COLUMNS " FROM entry WHERE deleted_at IS NULL\n"
                               "                     ORDER BY COALESCE(started_at, created_at) DESC, local_id DESC LIMIT 1");
        if (!stmt.step()) return std::nullopt;
        return map_entry_row(stmt);
    });
}

std::expected<void, std::string> ShortcutHandler::apply(std::string_view text) {
    auto accelerator = parse_shortcut(text);
    if (!accelerator) return std::unexpected(accelerator.error());
    auto registered = call_on_main(desktop_, [weak = weak_from_this(), accelerator = *accelerator]()
                                                 -> std::expected<void, std::string> {
        auto self = weak.lock();
        if (!self) return std::unexpected(std::string("the shell is gone"));
        return self->shortcuts_.register_shortcut(accelerator, [weak] {
            if (auto handler = weak.lock()) handler->on_pressed();
        });
    });
    if (!registered) return std::unexpected("Couldn't use that shortcut: " + registered.error());
    std::lock_guard lock(accelerator_mutex_);
    accelerator_ = std::string(trim_white_space(text));
    return {};
}

std::expected<void, std::string> ShortcutHandler::register_stored() {
    auto settings = load_settings(store_);
    if (!settings) return std::unexpected(settings.error().message);
    auto applied = apply(settings->shortcut);
    if (applied) return {};
    // The stored text stays: the next start tries it again.
    log_(fmt::format("shortcut: {} unavailable ({}); using default", settings->shortcut, applied.error()));
    return apply(kDefaultShortcut);
}

std::expected<std::string, std::string> ShortcutHandler::set(const std::string& accelerator) {
    if (auto parsed = parse_shortcut(accelerator); !parsed) return std::unexpected(parsed.error());
    const std::string previous = current();
    (void)call_on_main(desktop_, [&shortcuts = shortcuts_]() -> std::expected<void, std::string> {
        shortcuts.unregister_all();
        return {};
    });
    if (auto applied = apply(accelerator); !applied) {
        (void)apply(previous);
        return std::unexpected(applied.error());
    }
    if (auto stored = set_setting(store_, "shortcut", trim_white_space(accelerator)); !stored)
        return std::unexpected(stored.error().message);
    return current();
}

std::string ShortcutHandler::current() {
    std::lock_guard lock(accelerator_mutex_);
    return accelerator_.value_or(std::string(kDefaultShortcut));
}

void ShortcutHandler::on_pressed() {
    shortcut_hits.fetch_add(1);
    const std::int64_t t = clock_.now_ms();
    Store& store = store_;
    auto toggled = [&]() -> std::expected<void, std::string> {
        auto timer = load_timer(store);
        if (!timer) return std::unexpected(timer.error().message);
        if (*timer) {
            auto entry = stop_timer_into_entry(store, t);
            if (!entry) return std::unexpected(entry.error());
            log_("shortcut: timer running=false");
            if (auto latest = query_latest_entry(store); latest && *latest && links_.stopped) links_.stopped(**latest);
            return {};
        }
        auto latest = query_latest_entry(store);
        if (!latest) return std::unexpected(latest.error().message);
        std::string description;
        std::optional<ProjectTask> project_task;
        if (const auto& entry = *latest) {
            description = entry->description;
            if (entry->project_id && entry->task_id) project_task = ProjectTask{*entry->project_id, *entry->task_id};
        }
        auto started = insert_timer(store, description, project_task, t, t);
        if (!started) return std::unexpected(started.error());
        log_("shortcut: timer running=true");
        return {};
    }();
    if (!toggled) log_("shortcut: toggle failed: " + toggled.error());
    // Whatever happened, the tray and the windows show the real state.
    links_.timer_changed();
}

}  // namespace tt
