#pragma once
// What the core asks of the desktop shell. The Linux shell implements it with GTK and WebKit; tests
// and the command-line tool use the recording fake.
#include <string>
#include <string_view>

namespace tt {

class Shell {
public:
    virtual ~Shell() = default;
    // Rebuilds the tray menu after the timer or the recent items changed.
    virtual void refresh_tray() = 0;
    // Sends an event with a JSON payload to every window.
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // Brings up the popover: placed under the tray icon when its position is known, shown and focused.
    virtual void show_popover() = 0;
};

}  // namespace tt
