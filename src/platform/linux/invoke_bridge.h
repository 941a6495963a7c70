#pragma once
// The invoke bridge between the web views and the dispatcher, as far as it is plain logic: the
// per-launch key, the check of each message before it is dispatched, and the scripts put into the pages.
// The GTK side (gtk_desktop.cpp) feeds it what WebKit delivers.
#include <cstddef>
#include <cstdint>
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

// How a command's answer travels back to the page. A small one rides in the message's reply as a value,
// read from its JSON. A larger one would be built as JavaScript values in this process only to be copied
// out again, and WebKit keeps what it made for it: a window that reads the whole week on every change grew
// the app by hundreds of megabytes. It waits here as text under a ticket instead, and the page fetches it
// from the app scheme, its bytes never becoming JavaScript in this process.
inline constexpr std::size_t kInlineAnswerBytes = 8 * 1024;
// The path under the app origin that hands out a waiting answer: "/__answer/" and the ticket.
inline constexpr std::string_view kAnswerPathPrefix = "/__answer/";

// What the page is told when it fetches an answer the app no longer keeps (or never had): the app scheme
// answers it as the not-found body, and the bridge script rejects with it.
inline constexpr std::string_view kAnswerGoneText =
    "This answer is no longer kept: the app keeps a command's answer for 30 s until its window reads it. "
    "Try again; if it keeps happening, close the window and open it again.";

// The reply's JSON for an answer given inline: {"v": answer}. A body that is no JSON (none of ours) goes
// as the text it is.
std::string inline_reply_json(std::string_view body);
// The reply's JSON that tells the page to fetch its answer: {"t": ticket}.
std::string ticket_reply_json(std::string_view ticket);
// The ticket an app-scheme path asks for ("/__answer/<32 hex digits>"), or none.
std::optional<std::string> answer_ticket_of(std::string_view path);

// The user script that gives app pages `window.__TT_INVOKE__(name, args)`: a promise of the command's
// parsed JSON result that rejects with the message text. An answer given by ticket is fetched from the
// app scheme.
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
