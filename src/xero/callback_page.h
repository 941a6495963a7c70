#pragma once
// The page the browser shows at the end of a sign-in (the Xero connection, or joining a team through
// the Xero login): one self-contained HTML document built from a fixed template.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tt {

enum class CallbackPageKind { Connected, Joined, Cancelled, LinkExpired, ProjectsNeeded, PermissionNeeded, Failed };

// A sign-in that did not succeed, as the page shows it.
struct CallbackFailure {
    std::string error;              // short code: access_denied, invalid_state, token_exchange_failed ...
    std::string error_description;  // the message for the user
    std::optional<std::string> organisation;
    CallbackPageKind kind = CallbackPageKind::Failed;
};

// The signed-in name on success (the organisation, or the team), or the failure.
using CallbackOutcome = std::variant<std::string, CallbackFailure>;

// A moment as the user's wall clock shows it.
struct LocalMoment {
    std::int64_t epoch_s = 0;
    int utc_offset_s = 0;
};
// Now in the local time zone of this computer (UTC when it cannot be found).
LocalMoment local_moment_now(std::int64_t epoch_ms);

// "&" "<" ">" and the double quote as entities, the ampersand first; nothing else (apostrophes stay).
std::string html_escape(std::string_view text);

// "2026-03-05T09:41:07+11:00": whole seconds, numeric offset, never "Z".
std::string rfc3339_local(const LocalMoment& moment);

// The complete page. `team_sign_in` turns a success into the joined page; it does not change failures.
// The template is filled in one pass, so text inserted for one placeholder is never read as another,
// and every text from outside reaches the page only escaped. A failure's support link leads to `site`.
std::string render_callback_page(const CallbackOutcome& outcome, bool team_sign_in, const LocalMoment& now,
                                 std::string_view site);

// "HTTP/1.1 200 OK" with the HTML content type, the length and "Connection: close", then the page.
std::string callback_page_response(std::string_view page);

}  // namespace tt
