/*
 * Turns a POSIX TZ string into a standard offset plus an optional pair of yearly changes, and
 * answers which offset holds at an instant. Parsing is one left-to-right pass: a cursor moves
 * through the text and the first part that does not fit ends it with no rule. Nothing is
 * precomputed for lookups; offset_at works out the changes around the instant's year through
 * change_at. The string itself can come from tzif_footer, which steps over both data blocks of a
 * TZif file using the counts in their headers.
 */
#include "calendar/zone_rule.h"

#include <array>
#include <chrono>
#include <limits>

namespace tt {

namespace {

constexpr std::int64_t kDay = 86'400;

// Reads the TZ string left to right; every reader leaves `pos` after what it read, or fails.
struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos >= text.size(); }
    // The '\0' at the end matches none of the characters tested for, so text that is cut short
    // fails in the readers instead of being read past its end.
    char peek() const { return done() ? '\0' : text[pos]; }

    bool name() {
        if (peek() == '<') {
            const auto close = text.find('>', pos + 1);
            if (close == std::string_view::npos || close - pos - 1 < 3) return false;
            pos = close + 1;
            return true;
        }
        const std::size_t start = pos;
        while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos;
        // The first character that is not a letter ends the name, so in "CET-1CEST" the cursor
        // stops at the '-' that begins the offset.
        return pos - start >= 3;
    }

    std::optional<std::int64_t> number(int max_digits) {
        std::int64_t n = 0;
        int digits = 0;
        // Digits past the limit stay unread, for the next check to refuse: in "M100.1.0" the month
        // reads as 10 and the '0' found in place of the '.' fails the day.
        while (!done() && digits < max_digits && peek() >= '0' && peek() <= '9') {
            n = n * 10 + (peek() - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return n;
    }

    // [+|-]hh[:mm[:ss]], hours up to `max_hours`.
    std::optional<std::int64_t> time(std::int64_t max_hours) {
        std::int64_t sign = 1;
        if (peek() == '+' || peek() == '-') {
            sign = peek() == '-' ? -1 : 1;
            ++pos;
        }
        const auto hours = number(3);
        if (!hours || *hours > max_hours) return std::nullopt;
        std::int64_t seconds = *hours * 3'600;
        for (std::int64_t unit : {60, 1}) {
            if (peek() != ':') break;
            ++pos;
            const auto part = number(2);
            if (!part || *part > 59) return std::nullopt;
            seconds += *part * unit;
        }
        // The sign covers the whole time, not just the hours: "-1:30" gives -(3600 + 1800) =
        // -5400.
        return sign * seconds;
    }

    std::optional<ZoneRule::Day> day() {
        ZoneRule::Day d;
        if (peek() == 'J') {
            ++pos;
            const auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            d.kind = ZoneRule::Day::Kind::JulianNoLeap;
            d.day = static_cast<int>(*n);
        } else if (peek() == 'M') {
            ++pos;
            const auto m = number(2);
            if (!m || *m < 1 || *m > 12 || peek() != '.') return std::nullopt;
            ++pos;
            const auto w = number(1);
            if (!w || *w < 1 || *w > 5 || peek() != '.') return std::nullopt;
            ++pos;
            const auto wd = number(1);
            if (!wd || *wd > 6) return std::nullopt;
            d.kind = ZoneRule::Day::Kind::MonthWeekDay;
            d.month = static_cast<int>(*m);
            d.week = static_cast<int>(*w);
            d.weekday = static_cast<int>(*wd);
        } else {
            const auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            d.kind = ZoneRule::Day::Kind::ZeroBased;
            d.day = static_cast<int>(*n);
        }
        // Without a "/time" the day keeps its default of 7200, a change at 02:00 local time.
        if (peek() == '/') {
            ++pos;
            const auto t = time(167);
            if (!t) return std::nullopt;
            d.time = *t;
        }
        return d;
    }
};

std::int64_t days_of(std::int64_t year, unsigned month, unsigned day) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{static_cast<int>(year)} / month / day}.time_since_epoch().count();
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    // The cast keeps bytes of 0x80 and above from being sign-extended over the bits already
    // gathered. The caller must have checked that four bytes exist at `at`.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

}  // namespace

std::optional<ZoneRule> ZoneRule::parse(std::string_view text) {
    Reader r{text};
    ZoneRule rule;
    if (!r.name()) return std::nullopt;
    // POSIX offsets are hours west of UTC.
    const auto standard_west = r.time(24);
    if (!standard_west) return std::nullopt;
    // Negated to get seconds east: "CET-1" reads as -3600 and is kept as 3600.
    rule.standard_ = -*standard_west;
    if (r.done()) return rule;
    if (!r.name()) return std::nullopt;
    rule.has_daylight_ = true;
    // Daylight time without an offset of its own is one hour ahead of standard.
    rule.daylight_ = rule.standard_ + 3'600;
    if (r.peek() != ',') {
        const auto daylight_west = r.time(24);
        if (!daylight_west) return std::nullopt;
        rule.daylight_ = -*daylight_west;
    }
    // Every zone file with daylight saving says when it starts and ends.
    if (r.peek() != ',') return std::nullopt;
    ++r.pos;
    const auto start = r.day();
    if (!start || r.peek() != ',') return std::nullopt;
    ++r.pos;
    const auto end = r.day();
    if (!end || !r.done()) return std::nullopt;
    rule.start_ = *start;
    rule.end_ = *end;
    return rule;
}

// Example: for M3.5.0 in 2024, 1 March is a Friday, so the first Sunday is the 3rd and four weeks
// on is the 31st; 02:00 less an offset of 3600 is 01:00 UTC.
std::int64_t ZoneRule::change_at(const Day& d, std::int64_t year, std::int64_t offset_before) {
    std::int64_t day = 0;
    switch (d.kind) {
        case Day::Kind::JulianNoLeap: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            // Skips 29 February in leap years, so J60 is 1 March in every year.
            day = days_of(year, 1, 1) + d.day - 1 + (leap && d.day >= 60 ? 1 : 0);
            break;
        }
        case Day::Kind::ZeroBased: day = days_of(year, 1, 1) + d.day; break;
        case Day::Kind::MonthWeekDay: {
            const std::int64_t first = days_of(year, static_cast<unsigned>(d.month), 1);
            // The second remainder keeps the weekday in 0..6 for days before 1970, where `first`
            // is negative.
            const int first_weekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1 Jan 1970: Thursday
            day = first + (d.weekday - first_weekday + 7) % 7 + (d.week - 1) * 7;
            // Week 5 can run past the month: the last Sunday of October 2024 is first taken as 3
            // November, then drops back to the 27th.
            const std::int64_t next_month =
                d.month == 12 ? days_of(year + 1, 1, 1) : days_of(year, static_cast<unsigned>(d.month + 1), 1);
            while (day >= next_month) day -= 7;  // week 5: the last such weekday of the month
            break;
        }
    }
    return day * kDay + d.time - offset_before;
}

std::int64_t ZoneRule::offset_at(std::int64_t utc_seconds) const {
    if (!has_daylight_) return standard_;
    using namespace std::chrono;
    // Rounds down, since plain division rounds toward zero: second -1 must fall on day -1, 31
    // December 1969, not on day 0.
    const std::int64_t days = (utc_seconds >= 0 ? utc_seconds : utc_seconds - (kDay - 1)) / kDay;
    const std::int64_t year = static_cast<int>(year_month_day{sys_days{std::chrono::days{days}}}.year());
    // The changes of the year and the years either side, in order; the last one not after the instant
    // decides. Where two fall on the same instant (daylight saving all year) the later-listed one wins.
    std::int64_t offset = standard_;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
        // Each change is timed on the clock it ends: the start on standard time, the end on
        // daylight time.
        const std::array<std::pair<std::int64_t, std::int64_t>, 2> changes{
            {{change_at(start_, y, standard_), daylight_}, {change_at(end_, y, daylight_), standard_}}};
        for (const auto& [at, after] : changes)
            if (at <= utc_seconds && at >= latest) {
                latest = at;
                offset = after;
            }
    }
    return offset;
}

std::optional<std::string> tzif_footer(std::string_view bytes) {
    constexpr std::size_t kHeader = 44;
    if (bytes.size() < kHeader || bytes.substr(0, 4) != "TZif" || bytes[4] < '2') return std::nullopt;
    // The version 1 data block (4-byte times), then a second header and the data with 8-byte times.
    const auto block = [&](std::size_t header, std::size_t time_size) -> std::optional<std::size_t> {
        if (bytes.size() < header + kHeader) return std::nullopt;
        const std::uint64_t isut = big_endian(bytes, header + 20), isstd = big_endian(bytes, header + 24),
                            leap = big_endian(bytes, header + 28), times = big_endian(bytes, header + 32),
                            types = big_endian(bytes, header + 36), chars = big_endian(bytes, header + 40);
        // Summed in 64 bits, as 32-bit counts times their record sizes could wrap in 32.
        const std::uint64_t size =
            times * time_size + times + types * 6 + chars + leap * (time_size + 4) + isstd + isut;
        if (size > bytes.size()) return std::nullopt;
        return header + kHeader + size;
    };
    // The first block's end is where the second header starts, so its counts are needed even
    // though its times are not used.
    const auto second_header = block(0, 4);
    if (!second_header) return std::nullopt;
    const auto footer = block(*second_header, 8);
    // The footer is the TZ string between two newlines; the first must directly follow the second
    // block.
    if (!footer || *footer >= bytes.size() || bytes[*footer] != '\n') return std::nullopt;
    const auto end = bytes.find('\n', *footer + 1);
    if (end == std::string_view::npos || end == *footer + 1) return std::nullopt;
    return std::string(bytes.substr(*footer + 1, end - *footer - 1));
}

}  // namespace tt
