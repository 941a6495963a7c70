#pragma once
// The desktop's calendars for tests: a settable access, calendar list and event list.
#include <algorithm>

#include "platform/system_calendars.h"

namespace tt {

class FakeSystemCalendars final : public SystemCalendars {
public:
    CalendarAccess access() override { return access_value; }
    bool request_access() override { return access_value == CalendarAccess::Granted; }
    std::vector<SystemCalendar> calendars() override { return calendar_list; }
    std::vector<SystemEvent> events(std::int64_t from, std::int64_t to) override {
        ++event_reads;
        std::vector<SystemEvent> out;
        std::ranges::copy_if(event_list, std::back_inserter(out),
                             [&](const SystemEvent& e) { return e.started_at < to && e.ended_at > from; });
        return out;
    }

    CalendarAccess access_value = CalendarAccess::Granted;
    std::vector<SystemCalendar> calendar_list;
    std::vector<SystemEvent> event_list;
    int event_reads = 0;
};

}  // namespace tt
