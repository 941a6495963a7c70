#include "platform/linux/invoke_bridge.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "util/json.h"

namespace tt {

std::string hex_encode(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::expected<std::string, std::string> make_invoke_key() {
    std::array<unsigned char, 16> bytes{};
    if (::getentropy(bytes.data(), bytes.size()) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return hex_encode(bytes);
}

bool keys_equal(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at, whatever the first difference.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool is_app_page(std::string_view uri) {
    // The slash after the host matters: "app://localhost.example/" is another origin.
    return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

std::optional<std::string> check_bridge_message(std::string_view page_uri, std::string_view window_label,
                                                std::string_view launch_key, const BridgeMessage& message) {
    if (!is_app_page(page_uri)) return std::string("invoke refused: the page is not an app page");
    if (std::ranges::find(kBridgeWindowLabels, window_label) == std::end(kBridgeWindowLabels))
        return std::string("invoke refused: unknown window");
    if (launch_key.empty() || !keys_equal(message.key, launch_key)) return std::string("invoke refused: wrong key");
    // No command name holds a NUL; a name that does is refused whole, never read as the part before it.
    if (message.name.find('\0') != std::string::npos) return std::string("invoke refused: malformed message");
    return std::nullopt;
}

std::string inline_reply_json(std::string_view body) {
    if (Json::accept(body)) {
        std::string out;
        out.reserve(body.size() + 6);
        out += "{\"v\":";
        out += body;
        out += '}';
        return out;
    }
    return dump_json(Json{{"v", std::string(body)}});
}

std::string ticket_reply_json(std::string_view ticket) { return dump_json(Json{{"t", std::string(ticket)}}); }

std::optional<std::string> answer_ticket_of(std::string_view path) {
    if (!path.starts_with(kAnswerPathPrefix)) return std::nullopt;
    const std::string_view ticket = path.substr(kAnswerPathPrefix.size());
    const bool hex = ticket.size() == 32 && std::ranges::all_of(ticket, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!hex) return std::nullopt;
    return std::string(ticket);
}

std::string bridge_script(std::string_view launch_key) {
    // The key lives in the closure only: the function's source text does not show it. The message
    // handler replies {v: the command's value, already read from its JSON} or {t: a ticket for a large
    // answer, fetched from the app scheme}, or rejects with an Error whose message is the command's.
    // Both functions are taken before the page's own script runs.
    return fmt::format(R"JS((() => {{
  if (location.protocol !== "app:" || location.host !== "localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tt;
  if (!handler) return;
  const key = {};
  const post = handler.postMessage.bind(handler);
  const load = window.fetch.bind(window);
  const fetchAnswer = (ticket) => load("app://localhost/__answer/" + ticket, {{ cache: "no-store" }}).then(
    (response) => {{
      if (response.ok) return response.json();
      // The app says why in the body when it has no answer under the ticket.
      return response.text().then((why) => {{ throw new Error(why || "The command's answer could not be read."); }});
    }});
  const invoke = (name, args) => {{
    let text;
    try {{
      text = JSON.stringify(args ?? {{}});
    }} catch (e) {{
      return Promise.reject(String(e && e.message ? e.message : e));
    }}
    return post({{ key, name: String(name), args: text }})
      .then((reply) => (reply && typeof reply.t === "string") ? fetchAnswer(reply.t) : (reply ? reply.v : null))
      .catch((e) => {{ throw (e && typeof e.message === "string") ? e.message : String(e); }});
  }};
  Object.defineProperty(window, "__TT_INVOKE__", {{ value: invoke, writable: false, configurable: false }});
}})();
)JS",
                       dump_json_ascii(Json(std::string(launch_key))));
}

std::string drag_region_script() {
    return R"JS((() => {
  if (location.protocol !== "app:" || location.host !== "localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["tt-drag"];
  if (!handler) return;
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.defaultPrevented) return;
    const target = e.target instanceof Element ? e.target : null;
    const region = target && target.closest("[data-tt-drag-region]");
    if (!region) return;
    // Buttons, links and fields inside the strip keep their clicks.
    const control = target.closest("button, a, input, select, textarea, [role=button]");
    if (control && control !== region && region.contains(control)) return;
    e.preventDefault();
    handler.postMessage("drag");
  }, true);
})();
)JS";
}

std::string screen_class_script(bool composited) {
    return fmt::format(R"JS((() => {{
  if (location.protocol !== "app:" || location.host !== "localhost") return;
  const apply = () => {{
    const root = document.documentElement;
    if (root) root.classList.toggle("tt-uncomposited", {});
    return !!root;
  }};
  // At document start there is no root element yet: it is there once parsing ends, before the page's script.
  if (!apply()) document.addEventListener("readystatechange", apply, {{ once: true }});
}})();
)JS",
                       composited ? "false" : "true");
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    Json payload = nullptr;
    if (!payload_json.empty()) {
        Json parsed = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) payload = std::move(parsed);
    }
    return fmt::format(R"JS(window.dispatchEvent(new CustomEvent("tt:event",{{detail:{{event:{},payload:{}}}}})))JS",
                       dump_json_ascii(Json(std::string(event))), dump_json_ascii(payload));
}

}  // namespace tt
