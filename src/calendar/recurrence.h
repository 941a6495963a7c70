#pragma once
// Repeat rules (RRULE) expanded on the wall clock of the event's start. libical reads the rule's text; the
// expansion is our own: every period of the rule (a year, month, week, day, hour, minute or second, every
// INTERVAL of them counted from the start's own period) makes the set its BY parts describe (each part
// either widens the period's set or narrows it, by the part and the frequency), BYSETPOS picks from that
// set, and COUNT and UNTIL end the series.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "calendar/ics.h"

namespace tt {

struct RepeatRule {
    enum class Freq { Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };
    Freq freq = Freq::Daily;
    int interval = 1;
    std::optional<std::int64_t> count;
    // UNTIL: an instant (written in UTC), a wall-clock time (written without a zone), or a whole date
    // (the end of that day on the wall clock), in seconds since 1970.
    enum class Until { None, Instant, WallClock, DateEnd };
    Until until_kind = Until::None;
    std::int64_t until = 0;
    int week_start = 0;  // 0 Monday ... 6 Sunday
    std::vector<int> by_second, by_minute, by_hour, by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
    struct Weekday {
        int day = 0;       // 0 Monday ... 6 Sunday
        int position = 0;  // 0: every such weekday; n / -n: the n-th from the start / end
    };
    std::vector<Weekday> by_day;
};

// The rule of an RRULE value, or none when it does not read (or uses a calendar other than the Gregorian).
std::optional<RepeatRule> read_repeat_rule(std::string_view text);

// False only when no date-time can satisfy the rule's parts together whatever its start and interval (30
// February, a fifth Monday in the first week of a month, a set position beyond every set the rule makes):
// such a rule gives its start alone. Exact: every rule some date satisfies is taken.
bool rule_can_match(const RepeatRule& rule);
// The same within a number of steps (each day looked at costs one); none when they ran out first.
std::optional<bool> rule_can_match(const RepeatRule& rule, std::int64_t& steps);

// One occurrence: its wall-clock time in the start's zone and its instant.
struct RuleOccurrence {
    std::int64_t wall_seconds = 0;
    std::int64_t utc_ms = 0;
};

struct RuleExpansion {
    std::vector<RuleOccurrence> occurrences;  // in the rule's order, the start first when it is in range
    bool cut = false;                         // the step budget ran out before the walk was done
    // The series' last start (ms), when the walk reached the series' end; none when it reached `hi` first.
    std::optional<std::int64_t> last_start_ms;
};

// The occurrences of the rule anchored at `start_wall` (the start's wall clock in `zone`) whose instants lie
// in [lo_ms, hi_ms], at most `want` of them, the start included (it always counts as the first). Every
// period the walk looks at, and every date-time it tries, costs one step of `steps`; the walk stops when they
// run out. A wall-clock time that a change of offset skips is read with the offset before the change, one it
// repeats as its first instant.
RuleExpansion expand_repeat_rule(const RepeatRule& rule, const IcsZone& zone, std::int64_t start_wall,
                                 std::int64_t lo_ms, std::int64_t hi_ms, std::size_t want, std::int64_t& steps);

}  // namespace tt
