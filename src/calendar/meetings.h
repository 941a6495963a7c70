#pragma once
// The meetings of a time window: the desktop's calendars and the subscribed feeds, recurrences expanded,
// overrides applied, events that take none of the user's time dropped, switched-off calendars skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ics.h"
#include "calendar/links.h"
#include "platform/credentials.h"
#include "platform/system_calendars.h"
#include "store/tracking_settings.h"

namespace tt {

struct Meeting {
    std::string title;
    std::string calendar;
    std::string calendar_id;
    std::optional<std::string> provider;
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
};

struct CollectedMeetings {
    std::vector<Meeting> meetings;  // sorted by (started_at, ended_at), duplicates removed
    std::vector<std::string> notes;  // one per feed that could not be read, in order
};

// Where the meetings come from. `system` may be null (no desktop calendars).
struct MeetingSources {
    SystemCalendars* system = nullptr;
    CredentialStore* credentials = nullptr;
};

CollectedMeetings collect_calendar_events(const TrackingSettings& settings, std::int64_t from, std::int64_t to,
                                          std::int64_t now, const MeetingSources& sources);

// "Zoom", "Google Meet", "Teams", "Webex" for the first meeting link found in the texts, or none.
std::optional<std::string> meeting_provider(const std::vector<std::string>& texts);

// The meetings of one parsed feed within [from, to), in their event order (not sorted). An event's
// occurrences are its start, its rule's and its RDATEs, less its EXDATEs (instants), at most 500 per event.
// A rule whose walk would need more than its share of the steps is cut short and counted in `cut_events`; a
// rule no date can match gives the start alone and is counted in `refused_events`.
struct FeedExpansion {
    std::vector<Meeting> meetings;
    int cut_events = 0;
    int refused_events = 0;
};
FeedExpansion expand_feed(const IcsCalendar& calendar, const Link& link, std::int64_t from, std::int64_t to);

// `collect_calendar_events` keeps, per downloaded feed, its parse and the meetings of its last few windows;
// this forgets them (tests, benchmarks).
void clear_meetings_cache();

// The `meetings` command's answer: [{"title","calendar","startedAt","endedAt"}...].
std::string meetings_json(const std::vector<Meeting>& meetings);

}  // namespace tt
