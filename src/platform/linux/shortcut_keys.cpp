#include "platform/linux/shortcut_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include <X11/Xlib.h>
#include <fmt/format.h>

namespace tt {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Names as accelerators write them (lower-cased) and the X key they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 64> kNamedKeys = {{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"-", "minus"},
    {"equal", "equal"},
    {"=", "equal"},
    {"comma", "comma"},
    {",", "comma"},
    {"period", "period"},
    {".", "period"},
    {"slash", "slash"},
    {"/", "slash"},
    {"backslash", "backslash"},
    {"\\", "backslash"},
    {"semicolon", "semicolon"},
    {";", "semicolon"},
    {"quote", "apostrophe"},
    {"'", "apostrophe"},
    {"backquote", "grave"},
    {"`", "grave"},
    {"bracketleft", "bracketleft"},
    {"[", "bracketleft"},
    {"bracketright", "bracketright"},
    {"]", "bracketright"},
    {"numpadadd", "KP_Add"},
    {"numpadsubtract", "KP_Subtract"},
    {"numpadmultiply", "KP_Multiply"},
    {"numpaddivide", "KP_Divide"},
    {"numpaddecimal", "KP_Decimal"},
    {"numpadenter", "KP_Enter"},
    {"numpadequal", "KP_Equal"},
    {"printscreen", "Print"},
    {"scrolllock", "Scroll_Lock"},
    {"pause", "Pause"},
    {"audiovolumeup", "XF86AudioRaiseVolume"},
    {"audiovolumedown", "XF86AudioLowerVolume"},
    {"audiovolumemute", "XF86AudioMute"},
    {"mediaplaypause", "XF86AudioPlay"},
    {"mediastop", "XF86AudioStop"},
    {"mediatracknext", "XF86AudioNext"},
    {"mediatrackprevious", "XF86AudioPrev"},
    {"contextmenu", "Menu"},
    {"help", "Help"},
}};

std::expected<std::string, std::string> x_key_name(std::string_view key) {
    const std::string k = lower(key);
    // Letters and digits, alone or in their long forms ("KeyP", "Digit5").
    std::string_view base = k;
    if (base.size() == 4 && base.starts_with("key") && std::isalpha(static_cast<unsigned char>(base[3])))
        base.remove_prefix(3);
    if (base.size() == 6 && base.starts_with("digit") && std::isdigit(static_cast<unsigned char>(base[5])))
        base.remove_prefix(5);
    if (base.size() == 1 && std::isalnum(static_cast<unsigned char>(base[0]))) return std::string(base);
    // F1 to F24.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
        std::all_of(k.begin() + 1, k.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24 && k[1] != '0') return fmt::format("F{}", n);
    }
    // Numpad0 to Numpad9.
    if (k.size() == 7 && k.starts_with("numpad") && std::isdigit(static_cast<unsigned char>(k[6])))
        return fmt::format("KP_{}", k[6]);
    for (const auto& [name, x_name] : kNamedKeys)
        if (name == k) return std::string(x_name);
    return std::unexpected(fmt::format("there is no key called \"{}\"", key));
}

}  // namespace

std::expected<std::string, std::string> keybinder_accelerator(const Accelerator& accelerator) {
    auto key = x_key_name(accelerator.key);
    if (!key) return std::unexpected(key.error());
    // Every name must be one the X key database knows, or the grab would silently catch nothing.
    if (XStringToKeysym(key->c_str()) == NoSymbol)
        return std::unexpected(fmt::format("there is no key called \"{}\"", accelerator.key));
    std::string out;
    if (accelerator.ctrl) out += "<Ctrl>";
    if (accelerator.alt) out += "<Alt>";
    if (accelerator.shift) out += "<Shift>";
    if (accelerator.super) out += "<Super>";
    out += *key;
    return out;
}

bool KeyRepeatFilter::on_press(unsigned keycode, std::uint32_t time_ms) {
    KeyState& key = keys_[keycode];
    // Unsigned differences stay right across the wrap of the server's clock.
    const bool repeat_of_held = key.held && static_cast<std::uint32_t>(time_ms - key.last_event_ms) <= kRepeatWindowMs;
    const bool repeat_pair = !key.held && key.released && key.released_ms == time_ms;
    key.held = true;
    key.released = false;
    key.last_event_ms = time_ms;
    return !(repeat_of_held || repeat_pair);
}

void KeyRepeatFilter::on_release(unsigned keycode, std::uint32_t time_ms) {
    KeyState& key = keys_[keycode];
    key.held = false;
    key.released = true;
    key.released_ms = time_ms;
    key.last_event_ms = time_ms;
}

}  // namespace tt
