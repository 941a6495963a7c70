#pragma once
// The rule a compiled zone file of the system's database ends with. Such a file (TZif) lists a zone's
// changes only up to some year (2037 in most builds of the database); the text after its data, a POSIX TZ
// string such as "CET-1CEST,M3.5.0,M10.5.0/3", says how the offsets go on after the last listed change.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tt {

class ZoneRule {
public:
    // A rule of the TZ string (POSIX, with the extensions of RFC 8536: names in angle brackets, times of
    // day from -167 to 167 hours); none when the text is not one.
    static std::optional<ZoneRule> parse(std::string_view text);

    // Seconds east of UTC in force at the instant.
    std::int64_t offset_at(std::int64_t utc_seconds) const;

    // A day of the year on which the offset changes, and the local time of day of the change.
    struct Day {
        enum class Kind { JulianNoLeap, ZeroBased, MonthWeekDay };
        Kind kind = Kind::MonthWeekDay;
        int day = 0;  // Jn: 1..365 (29 February never counted); n: 0..365
        int month = 0, week = 0, weekday = 0;  // Mm.w.d: week 1..5 (5: the last), weekday 0 Sunday
        std::int64_t time = 7'200;  // seconds after midnight, may be negative or past 24 hours
    };

private:
    // The instant, in a year, that a change takes place, the wall clock running at `offset_before`.
    static std::int64_t change_at(const Day& day, std::int64_t year, std::int64_t offset_before);

    std::int64_t standard_ = 0;  // seconds east of UTC
    std::int64_t daylight_ = 0;
    bool has_daylight_ = false;
    Day start_, end_;
};

// The TZ string at the end of a TZif file (version 2 or later); none for a version 1 file, one that is cut
// short, or one whose footer is empty (the zone follows no rule after its last change).
std::optional<std::string> tzif_footer(std::string_view bytes);

}  // namespace tt
