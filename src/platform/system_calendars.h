#pragma once
// The desktop's own calendars (the accounts the user set up in the system), as the app reads them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tt {

// The permission to read the system's calendars, as the settings show it.
enum class CalendarAccess { NotAsked, Restricted, Denied, Granted };

struct SystemCalendar {
    std::string id;
    std::string name;
    std::string account;  // the account the calendar belongs to; empty when it has none
};

// One occurrence of an event (recurrences already expanded by the system).
struct SystemEvent {
    std::string calendar_id;  // empty when the event has no calendar
    std::string calendar_name;
    std::string title;
    std::optional<std::string> location;
    std::optional<std::string> url;
    std::optional<std::string> notes;
    std::int64_t started_at = 0;  // epoch ms
    std::int64_t ended_at = 0;
    bool all_day = false;
    bool cancelled = false;
    bool free = false;                // shown as free time (transparent)
    bool declined_by_user = false;    // the user is an attendee and declined
};

class SystemCalendars {
public:
    virtual ~SystemCalendars() = default;
    virtual CalendarAccess access() = 0;
    // Asks for access where the system has a prompt; answers whether access is granted.
    virtual bool request_access() = 0;
    virtual std::vector<SystemCalendar> calendars() = 0;
    // The occurrences of every calendar that overlap [from, to) (epoch ms).
    virtual std::vector<SystemEvent> events(std::int64_t from, std::int64_t to) = 0;
};

}  // namespace tt
