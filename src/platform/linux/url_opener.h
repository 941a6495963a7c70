#pragma once
// Opening an address outside the app with the desktop's own handler, through GIO: the app's windows
// and the command-line tool use the same opener.
#include <expected>
#include <string>

namespace tt {

// Opens a web, mail or telephone address with the user's default handler (xdg-open when the desktop
// has no handler registry); anything else is refused with a text that names it.
std::expected<void, std::string> open_external_url(const std::string& url);

}  // namespace tt
