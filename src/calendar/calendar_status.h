#pragma once
// The calendar part of the tracking status: the access to the desktop's calendars and the list of
// calendars the user can switch on and off (the desktop's, then the subscribed feeds).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
#include "platform/system_calendars.h"
#include "store/tracking_settings.h"
#include "util/json.h"

namespace tt {

struct CalendarEntry {
    std::string id;
    std::string name;
    std::string account;
    std::string source;  // "mac" for the desktop's calendars, "link" for a feed
    bool on = true;
};

struct CalendarStatus {
    CalendarAccess access = CalendarAccess::Denied;
    std::vector<CalendarEntry> calendars;
};

std::string_view calendar_access_text(CalendarAccess access);

// Sorted by account, then by name (bytes), keeping the order of equal ones.
void sort_system_calendars(std::vector<SystemCalendar>& calendars);

// Fails only when the feed links cannot be read (with that text).
std::expected<CalendarStatus, std::string> calendar_status(const TrackingSettings& settings, SystemCalendars* system,
                                                           CredentialStore* credentials);

// {"macAccess": ..., "calendars": [{"id","name","account" (null without one),"on","source"}...]}
Json calendar_status_json(const CalendarStatus& status);

}  // namespace tt
