#pragma once
// Reading iCalendar feeds: a small line reader that keeps exactly what the meetings need of each VEVENT.
// Values are read with libical (custom zones from the feed's VTIMEZONE) and the system's zone database.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tt {

// A time zone a date-time was written in. Immutable; shared by every value written in it.
class IcsZone {
public:
    virtual ~IcsZone() = default;
    virtual std::string_view name() const = 0;
    // Seconds east of UTC in force at the instant.
    virtual std::int64_t offset_at(std::int64_t utc_seconds) const = 0;

    // The instant of a wall-clock time (seconds since 1970 as if the wall clock were UTC). A time
    // that occurs twice gives the earlier instant; one skipped by a change of offset gives none.
    std::optional<std::int64_t> instant_of(std::int64_t local_seconds) const;
    // Like instant_of, but a skipped wall-clock time is read with the offset in force before the change
    // (so it lies as far after the change as it lies after the last time before the gap).
    std::int64_t instant_of_lenient(std::int64_t local_seconds) const;
    std::int64_t local_of(std::int64_t utc_seconds) const { return utc_seconds + offset_at(utc_seconds); }
};

using IcsZonePtr = std::shared_ptr<const IcsZone>;

IcsZonePtr utc_ics_zone();
// The machine's zone (TZ when it names one).
IcsZonePtr local_ics_zone();
// A zone of the system's database by its exact name (canonical or link name), or nullptr.
IcsZonePtr database_ics_zone(std::string_view name);

// A date-time with the zone it was written in, and the wall-clock time as written (seconds since 1970 as if
// the wall clock were UTC): repeats run on that wall clock, even where it names a time the zone skips.
struct IcsTime {
    std::int64_t utc_seconds = 0;
    IcsZonePtr zone;
    std::int64_t wall_seconds = 0;

    std::int64_t epoch_ms() const;
};

// An RDATE period: its own start and length (an end, or a duration whose days are nominal as an event's).
struct IcsPeriod {
    IcsTime start;
    std::int64_t exact_ms = 0;
    std::int64_t days = 0;
};

struct IcsAttendee {
    std::string address;
    std::string partstat;  // upper-cased; empty when the parameter is absent
};

struct IcsEvent {
    std::string uid;
    std::string summary;
    std::optional<IcsTime> dtstart;
    std::optional<IcsTime> dtend;
    std::optional<std::int64_t> duration_ms;
    // The whole days and weeks of the DURATION, as days, included in `duration_ms` as 24 hours each: they
    // are nominal (a day across a change of offset keeps the wall-clock time).
    std::int64_t duration_days = 0;
    bool all_day = false;
    std::optional<std::string> rrule;
    std::vector<IcsTime> rdates;
    std::vector<IcsPeriod> rdate_periods;  // RDATE values written as periods, each with its own length
    std::vector<IcsTime> exdates;
    std::optional<std::int64_t> recurrence_id_ms;
    // RECURRENCE-ID with RANGE=THISANDFUTURE: the override holds for that occurrence and every later one.
    bool this_and_future = false;
    bool cancelled = false;
    bool transparent = false;
    std::vector<std::string> detail_texts;  // URL, DESCRIPTION, LOCATION, X-GOOGLE-CONFERENCE in file order
    std::vector<IcsAttendee> attendees;
};

struct IcsCalendar {
    std::optional<std::string> name;
    std::vector<IcsEvent> events;
};

inline constexpr std::string_view kNotACalendar = "That link isn't a calendar (no BEGIN:VCALENDAR).";

// Parameter names upper-cased, values without surrounding double quotes.
using IcsParams = std::map<std::string, std::string, std::less<>>;

// The zones a feed defines itself (VTIMEZONE), by TZID; consulted after the system's names.
class IcsFeedZones;

std::expected<IcsCalendar, std::string> parse_ics(std::string_view text);

// Backslash escapes resolved ("\n" becomes one blank), trimmed.
std::string unescape_ics_text(std::string_view value);

struct IcsDateTimeResult {
    std::optional<IcsTime> time;
    bool date_only = false;
};
IcsDateTimeResult parse_ics_datetime(const IcsParams& params, std::string_view value,
                                     const IcsFeedZones* feed_zones = nullptr);
// Every date-time of a comma-separated list that reads; dates and periods are skipped.
std::vector<IcsTime> parse_ics_date_list(const IcsParams& params, std::string_view value,
                                         const IcsFeedZones* feed_zones = nullptr);
// Every period ("start/end" or "start/duration") of a comma-separated list that reads.
std::vector<IcsPeriod> parse_ics_period_list(const IcsParams& params, std::string_view value,
                                             const IcsFeedZones* feed_zones = nullptr);
// A DURATION value in milliseconds (a day counted as 24 hours), or none.
std::optional<std::int64_t> parse_ics_duration(std::string_view value);
// A DURATION value's whole days (weeks as 7 days each) and the rest in milliseconds, or none.
struct IcsDuration {
    std::int64_t days = 0;
    std::int64_t exact_ms = 0;
};
std::optional<IcsDuration> parse_ics_duration_parts(std::string_view value);
// The zone a TZID names: the system's database, UTC/GMT, Windows names, the last two segments, then
// the feed's own VTIMEZONE; nullptr when nothing matches (the caller then uses the machine's zone).
IcsZonePtr resolve_tzid(std::string_view tzid, const IcsFeedZones* feed_zones = nullptr);

// The text without every leading and trailing occurrence of `c`.
std::string_view trim_char_both_ends(std::string_view text, char c);

}  // namespace tt
