/*
 * Gathers the system's calendars and the linked feeds into one list, each marked on or off, and
 * renders it as JSON. calendar_status reads the sources afresh on each call and
 * calendar_status_json only formats its result. No state is kept here between calls.
 */
#include "calendar/calendar_status.h"

#include <algorithm>

#include "calendar/links.h"

namespace tt {

std::string_view calendar_access_text(CalendarAccess access) {
    switch (access) {
        case CalendarAccess::NotAsked: return "notAsked";
        case CalendarAccess::Restricted: return "restricted";
        case CalendarAccess::Granted: return "granted";
        // Leaves the switch for the final return, so a value outside the enumerators reads as
        // "denied" too.
        case CalendarAccess::Denied: break;
    }
    return "denied";
}

void sort_system_calendars(std::vector<SystemCalendar>& calendars) {
    // Account decides first, then name: ("Home", "Work") comes before ("Work", "Birthdays"). Full
    // ties keep their incoming order.
    std::ranges::stable_sort(calendars, [](const SystemCalendar& a, const SystemCalendar& b) {
        return std::tie(a.account, a.name) < std::tie(b.account, b.name);
    });
}

std::expected<CalendarStatus, std::string> calendar_status(const TrackingSettings& settings, SystemCalendars* system,
                                                           CredentialStore* credentials) {
    CalendarStatus status;
    status.access = system ? system->access() : CalendarAccess::Denied;
    // The settings list what is off, so a calendar they have never seen counts as on.
    const auto on = [&](const std::string& id) {
        return std::ranges::find(settings.skip_calendars, id) == settings.skip_calendars.end();
    };
    if (settings.mac_calendar && system && system->access() == CalendarAccess::Granted) {
        auto calendars = system->calendars();
        sort_system_calendars(calendars);
        // The id is not moved, because on(c.id) still reads it after the earlier fields are built.
        for (auto& c : calendars)
            status.calendars.push_back(CalendarEntry{c.id, std::move(c.name), std::move(c.account), "mac", on(c.id)});
    }
    auto links = load_calendar_links(credentials);
    // A failed load discards the system calendars gathered above as well.
    if (!links) return std::unexpected(links.error());
    for (auto& l : *links)
        status.calendars.push_back(CalendarEntry{l.id, l.name, url_host(l.url), "link", on(l.id)});
    return status;
}

Json calendar_status_json(const CalendarStatus& status) {
    Json calendars = Json::array();
    for (const auto& c : status.calendars) {
        // A feed whose address has no host has no account to show.
        Json account = c.account.empty() ? Json(nullptr) : Json(c.account);
        calendars.push_back(Json{{"id", c.id}, {"name", c.name}, {"account", std::move(account)}, {"on", c.on},
                                 {"source", c.source}});
    }
    return Json{{"macAccess", calendar_access_text(status.access)}, {"calendars", std::move(calendars)}};
}

}  // namespace tt
