#pragma once
// The invoke bridge between the web views and the dispatcher, as far as it is plain logic: the
// per-launch key, the check of each message before it is dispatched, and the scripts put into the pages.
// The GTK side (gtk_desktop.cpp) feeds it what WebKit delivers.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tt {

// The window labels whose pages may invoke commands.
inline constexpr std::string_view kBridgeWindowLabels[] = {"main", "workspace", "about"};

// The origin every app page has; nothing else may talk to the bridge.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Lower-case hex of the bytes.
std::string hex_encode(std::span<const unsigned char> bytes);
// A fresh key from 16 bytes of the operating system's entropy source, or why there is none.
std::expected<std::string, std::string> make_invoke_key();
// Equality that takes as long for a near miss as for a far one.
bool keys_equal(std::string_view a, std::string_view b);

// True for an address on the app's own origin: "app://localhost/..." (the path is required).
bool is_app_page(std::string_view uri);

struct BridgeMessage {
    std::string key;
    std::string name;
    std::string args;  // the arguments as JSON text
};

// Checks an invoke before it reaches the dispatcher: the sending page is an app page, the window is one
// of the app's, the message carries this launch's key, and the command name holds no NUL. Answers the
// refusal text, or none when the message may be dispatched.
std::optional<std::string> check_bridge_message(std::string_view page_uri, std::string_view window_label,
                                                std::string_view launch_key, const BridgeMessage& message);

// The user script that gives app pages `window.__TT_INVOKE__(name, args)`: a promise of the command's
// parsed JSON result that rejects with the message text.
std::string bridge_script(std::string_view launch_key);
// The user script that starts a window move when the user presses on an element marked
// data-tt-drag-region.
std::string drag_region_script();
// The user script that marks an app page's root element with the class "tt-uncomposited" while the screen
// has no compositor (transparent window corners then paint black), and takes it off while it has one.
// Run again on a loaded page, it brings the mark up to date.
std::string screen_class_script(bool composited);
// The script that delivers one event to a page as a "tt:event" CustomEvent. The payload is JSON text
// (empty or unreadable text is sent as null); the script is pure ASCII.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace tt
