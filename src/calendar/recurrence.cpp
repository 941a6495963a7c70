#include "calendar/recurrence.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <limits>
#include <string>

#include <libical/ical.h>

namespace tt {

namespace {

constexpr std::int64_t kDay = 86'400;
// Periods after this year are not walked: the dates an occurrence may have end with the year 9999.
constexpr std::int64_t kLastYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int month_length(std::int64_t y, int m) {
    constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : lengths[static_cast<std::size_t>(m - 1)];
}

// 0 Monday ... 6 Sunday; 1 January 1970 was a Thursday.
constexpr int weekday_of(std::int64_t days) { return static_cast<int>(((days + 3) % 7 + 7) % 7); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The first day of week 1 of a year: weeks start on `week_start`, and week 1 is the first that has at least
// four days of the year.
std::int64_t first_week_day(std::int64_t year, int week_start) {
    const std::int64_t new_year = days_from_civil(year, 1, 1);
    const int into_week = (weekday_of(new_year) - week_start + 7) % 7;
    const std::int64_t week_of_new_year = new_year - into_week;
    return into_week <= 3 ? week_of_new_year : week_of_new_year + 7;
}

// What a day's date parts are, for the day filters.
struct DayFacts {
    std::int64_t days;
    Civil date;
    int month_length;
    int year_day;  // 1-based
    int year_length;
    int weekday;
};

DayFacts facts_of(std::int64_t days) {
    const Civil c = civil_from_days(days);
    return {days,
            c,
            month_length(c.year, c.month),
            static_cast<int>(days - days_from_civil(c.year, 1, 1)) + 1,
            is_leap(c.year) ? 366 : 365,
            weekday_of(days)};
}

// A rule made ready for its start: the parts as masks, the defaults the start gives filled in.
struct Compiled {
    RepeatRule::Freq freq;
    std::int64_t interval;
    std::uint16_t months = 0;  // bit m; 0: any month
    std::uint32_t month_days_from_start = 0, month_days_from_end = 0;  // bit n
    bool by_month_day = false;
    std::bitset<367> year_days_from_start, year_days_from_end;
    bool by_year_day = false;
    std::bitset<54> weeks_from_start, weeks_from_end;
    bool by_week_no = false;
    bool by_day = false;
    std::uint8_t any_weekday = 0;  // bit weekday: every such day
    std::array<std::bitset<54>, 7> nth_from_start{}, nth_from_end{};
    bool nth_in_month = false;  // positions count within the month, else within the year
    // Time of day: sets a period widens into, and masks for the parts that narrow it.
    std::vector<int> hours, minutes, seconds;
    std::uint32_t hour_mask = 0;
    std::uint64_t minute_mask = 0, second_mask = 0;
    bool limit_hour = false, limit_minute = false, limit_second = false;
    std::vector<int> times;  // seconds of the day, daily and coarser
    std::vector<int> set_pos;
    int week_start = 0;

    bool day_passes(const DayFacts& d) const {
        if (months && !(months & (1u << d.date.month))) return false;
        if (by_month_day && !((month_days_from_start >> d.date.day) & 1u) &&
            !((month_days_from_end >> (d.month_length - d.date.day + 1)) & 1u))
            return false;
        if (by_year_day && !year_days_from_start[static_cast<std::size_t>(d.year_day)] &&
            !year_days_from_end[static_cast<std::size_t>(d.year_length - d.year_day + 1)])
            return false;
        if (by_day && !weekday_passes(d)) return false;
        if (by_week_no && !week_passes(d)) return false;
        return true;
    }

    bool weekday_passes(const DayFacts& d) const {
        if ((any_weekday >> d.weekday) & 1u) return true;
        const auto w = static_cast<std::size_t>(d.weekday);
        if (nth_from_start[w].none() && nth_from_end[w].none()) return false;
        const int index = nth_in_month ? d.date.day : d.year_day;
        const int length = nth_in_month ? d.month_length : d.year_length;
        return nth_from_start[w][static_cast<std::size_t>((index - 1) / 7 + 1)] ||
               nth_from_end[w][static_cast<std::size_t>((length - index) / 7 + 1)];
    }

    bool week_passes(const DayFacts& d) const {
        std::int64_t year = d.date.year;
        std::int64_t first = first_week_day(year, week_start);
        if (d.days < first) {
            --year;
            first = first_week_day(year, week_start);
        } else if (const std::int64_t next = first_week_day(year + 1, week_start); d.days >= next) {
            ++year;
            first = next;
        }
        const auto week = static_cast<std::size_t>((d.days - first) / 7 + 1);
        const auto weeks = static_cast<std::size_t>((first_week_day(year + 1, week_start) - first) / 7);
        return weeks_from_start[week] || weeks_from_end[weeks - week + 1];
    }
};

// The days from `first` to `last` that the day parts let through, given to `each` in order until it answers
// false or the steps run out (each day looked at costs one). A month outside BYMONTH is passed over whole.
template <typename F>
void passing_days(const Compiled& c, std::int64_t first, std::int64_t last, std::int64_t& steps, F&& each) {
    std::int64_t d = first;
    while (d <= last && steps > 0) {
        const Civil date = civil_from_days(d);
        const int length = month_length(date.year, date.month);
        const std::int64_t segment_end = std::min(last, d + (length - date.day));
        --steps;
        if (c.months && !(c.months & (1u << date.month))) {
            d = segment_end + 1;
            continue;
        }
        const std::int64_t new_year = days_from_civil(date.year, 1, 1);
        const int year_length = is_leap(date.year) ? 366 : 365;
        int weekday = weekday_of(d);
        for (int day = date.day; d <= segment_end; ++d, ++day, weekday = (weekday + 1) % 7) {
            if (--steps < 0) return;
            const DayFacts facts{d, {date.year, date.month, day}, length, static_cast<int>(d - new_year) + 1,
                                 year_length, weekday};
            if (c.day_passes(facts) && !each(d)) return;
        }
    }
}

// How many times of day a daily or coarser period widens into.
std::int64_t time_set_size(const RepeatRule& r) {
    const auto count_or_one = [](const std::vector<int>& v) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(v.size())); };
    return count_or_one(r.by_hour) * count_or_one(r.by_minute) * count_or_one(r.by_second);
}

Compiled compile(const RepeatRule& r, std::optional<std::int64_t> start_wall, bool with_times) {
    Compiled c;
    c.freq = r.freq;
    c.interval = std::max(r.interval, 1);
    c.week_start = r.week_start;
    using Freq = RepeatRule::Freq;
    std::optional<DayFacts> start;
    int start_hour = 0, start_minute = 0, start_second = 0;
    if (start_wall) {
        start = facts_of(floor_div(*start_wall, kDay));
        const auto seconds = static_cast<int>(*start_wall - start->days * kDay);
        start_hour = seconds / 3600;
        start_minute = seconds / 60 % 60;
        start_second = seconds % 60;
    }

    std::vector<int> by_month = r.by_month, by_month_day = r.by_month_day;
    std::vector<RepeatRule::Weekday> by_day = r.by_day;
    // Without any day part, the start's own date stands in for the missing one.
    if (start && by_day.empty() && by_month_day.empty() && r.by_year_day.empty() && r.by_week_no.empty()) {
        if (r.freq == Freq::Yearly) {
            if (by_month.empty()) by_month.push_back(start->date.month);
            by_month_day.push_back(start->date.day);
        } else if (r.freq == Freq::Monthly) {
            by_month_day.push_back(start->date.day);
        } else if (r.freq == Freq::Weekly) {
            by_day.push_back({start->weekday, 0});
        }
    }
    for (int m : by_month) c.months |= static_cast<std::uint16_t>(1u << m);
    c.by_month_day = !by_month_day.empty();
    for (int v : by_month_day) (v > 0 ? c.month_days_from_start : c.month_days_from_end) |= 1u << std::abs(v);
    c.by_year_day = !r.by_year_day.empty();
    for (int v : r.by_year_day) (v > 0 ? c.year_days_from_start : c.year_days_from_end).set(static_cast<std::size_t>(std::abs(v)));
    c.by_week_no = !r.by_week_no.empty();
    for (int v : r.by_week_no) (v > 0 ? c.weeks_from_start : c.weeks_from_end).set(static_cast<std::size_t>(std::abs(v)));
    c.by_day = !by_day.empty();
    // A position counts only in monthly and yearly rules; elsewhere it names the weekday alone.
    const bool positions = r.freq == Freq::Monthly || r.freq == Freq::Yearly;
    c.nth_in_month = r.freq == Freq::Monthly || !by_month.empty();
    for (const auto& w : by_day) {
        const auto day = static_cast<std::size_t>(w.day);
        if (w.position == 0 || !positions) c.any_weekday |= static_cast<std::uint8_t>(1u << w.day);
        else if (w.position > 0) c.nth_from_start[day].set(static_cast<std::size_t>(w.position));
        else c.nth_from_end[day].set(static_cast<std::size_t>(-w.position));
    }

    // Time parts: a part finer than the frequency widens the period's set (the start's value when absent);
    // one as coarse or coarser narrows it.
    // A leap second (60) names a time no clock here shows: it matches nothing.
    const auto sorted = [](std::vector<int> v, int fallback) {
        if (v.empty()) v.push_back(fallback);
        std::erase(v, 60);
        std::ranges::sort(v);
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    c.hours = sorted(r.by_hour, start_hour);
    c.minutes = sorted(r.by_minute, start_minute);
    c.seconds = sorted(r.by_second, start_second);
    for (int h : r.by_hour) c.hour_mask |= 1u << h;
    for (int m : r.by_minute) c.minute_mask |= 1ull << m;
    for (int s : r.by_second) c.second_mask |= 1ull << s;
    c.second_mask &= (1ull << 60) - 1;
    c.limit_hour = !r.by_hour.empty() && r.freq <= Freq::Hourly;
    c.limit_minute = !r.by_minute.empty() && r.freq <= Freq::Minutely;
    c.limit_second = !r.by_second.empty() && r.freq == Freq::Secondly;
    if (r.freq >= Freq::Daily && with_times)
        for (int h : c.hours)
            for (int m : c.minutes)
                for (int s : c.seconds) c.times.push_back(h * 3600 + m * 60 + s);
    c.set_pos = r.by_set_pos;
    return c;
}

// The size of a sub-daily period's set: the finer parts it widens into.
std::int64_t fine_set_size(const Compiled& c) {
    switch (c.freq) {
        case RepeatRule::Freq::Hourly: return static_cast<std::int64_t>(c.minutes.size() * c.seconds.size());
        case RepeatRule::Freq::Minutely: return static_cast<std::int64_t>(c.seconds.size());
        default: return 1;
    }
}

// The picks of BYSETPOS from a set of `size`, as ascending indexes.
std::vector<std::int64_t> picked(const std::vector<int>& positions, std::int64_t size) {
    std::vector<std::int64_t> out;
    for (int p : positions) {
        const std::int64_t index = p > 0 ? p - 1 : size + p;
        if (index >= 0 && index < size) out.push_back(index);
    }
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool any_pick(const std::vector<int>& positions, std::int64_t size) {
    return positions.empty() || !picked(positions, size).empty();
}

// The first and last day of a daily-or-coarser period, by its index from the period of the start.
struct PeriodDays {
    std::int64_t first;
    std::int64_t last;
};

// A period's index counted from the start's period, for daily and coarser rules.
struct CoarseCursor {
    RepeatRule::Freq freq;
    std::int64_t base_year = 0;
    int base_month = 1;
    std::int64_t base_day = 0;  // the start's day, or the first day of its week for weekly rules

    PeriodDays period(std::int64_t index) const {
        switch (freq) {
            case RepeatRule::Freq::Yearly:
                return {days_from_civil(base_year + index, 1, 1), days_from_civil(base_year + index, 12, 31)};
            case RepeatRule::Freq::Monthly: {
                const std::int64_t months = base_year * 12 + (base_month - 1) + index;
                const std::int64_t y = floor_div(months, 12);
                const int m = static_cast<int>(months - y * 12) + 1;
                return {days_from_civil(y, m, 1), days_from_civil(y, m, month_length(y, m))};
            }
            case RepeatRule::Freq::Weekly: return {base_day + index * 7, base_day + index * 7 + 6};
            default: return {base_day + index, base_day + index};
        }
    }
    // The index of the period that holds `day` (or, between periods, the one before it).
    std::int64_t index_of(std::int64_t day) const {
        const Civil c = civil_from_days(day);
        switch (freq) {
            case RepeatRule::Freq::Yearly: return c.year - base_year;
            case RepeatRule::Freq::Monthly: return (c.year * 12 + c.month - 1) - (base_year * 12 + base_month - 1);
            case RepeatRule::Freq::Weekly: return floor_div(day - base_day, 7);
            default: return day - base_day;
        }
    }
};

CoarseCursor coarse_cursor(const Compiled& c, std::int64_t start_day) {
    const Civil s = civil_from_days(start_day);
    CoarseCursor cursor{c.freq, s.year, s.month, start_day};
    if (c.freq == RepeatRule::Freq::Weekly) cursor.base_day = start_day - (weekday_of(start_day) - c.week_start + 7) % 7;
    return cursor;
}

}  // namespace

std::optional<RepeatRule> read_repeat_rule(std::string_view text) {
    const std::string copy(text);
    icalrecurrencetype parsed = icalrecurrencetype_from_string(copy.c_str());
    icalerror_clear_errno();
    const bool gregorian = !parsed.rscale || std::string_view(parsed.rscale) == "GREGORIAN";
    std::free(parsed.rscale);
    parsed.rscale = nullptr;
    if (!gregorian) return std::nullopt;

    RepeatRule r;
    using Freq = RepeatRule::Freq;
    switch (parsed.freq) {
        case ICAL_SECONDLY_RECURRENCE: r.freq = Freq::Secondly; break;
        case ICAL_MINUTELY_RECURRENCE: r.freq = Freq::Minutely; break;
        case ICAL_HOURLY_RECURRENCE: r.freq = Freq::Hourly; break;
        case ICAL_DAILY_RECURRENCE: r.freq = Freq::Daily; break;
        case ICAL_WEEKLY_RECURRENCE: r.freq = Freq::Weekly; break;
        case ICAL_MONTHLY_RECURRENCE: r.freq = Freq::Monthly; break;
        case ICAL_YEARLY_RECURRENCE: r.freq = Freq::Yearly; break;
        default: return std::nullopt;
    }
    if (parsed.interval < 1) return std::nullopt;
    r.interval = parsed.interval;
    if (parsed.count < 0) return std::nullopt;
    if (parsed.count > 0) r.count = parsed.count;
    if (!icaltime_is_null_time(parsed.until)) {
        const icaltimetype& u = parsed.until;
        const std::int64_t days = days_from_civil(u.year, u.month, u.day);
        if (u.is_date) {
            r.until_kind = RepeatRule::Until::DateEnd;
            r.until = (days + 1) * kDay;
        } else {
            r.until_kind = icaltime_is_utc(u) ? RepeatRule::Until::Instant : RepeatRule::Until::WallClock;
            r.until = days * kDay + u.hour * 3600 + u.minute * 60 + u.second;
        }
    }
    if (parsed.week_start < ICAL_SUNDAY_WEEKDAY || parsed.week_start > ICAL_SATURDAY_WEEKDAY) return std::nullopt;
    r.week_start = (static_cast<int>(parsed.week_start) + 5) % 7;

    // Every value within its range, or the rule does not read.
    bool valid = true;
    const auto take = [&](const short* values, std::size_t size, int low, int high, bool signed_values,
                          std::vector<int>& into) {
        for (std::size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            const int v = values[i];
            if (v == 0 || std::abs(v) < low || std::abs(v) > high || (v < 0 && !signed_values)) valid = false;
            else into.push_back(v);
        }
    };
    // Zero is a valid hour, minute and second: read those three with an offset.
    const auto take_time = [&](const short* values, std::size_t size, int high, std::vector<int>& into) {
        for (std::size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            const int v = values[i];
            if (v < 0 || v > high) valid = false;
            else into.push_back(v);
        }
    };
    take_time(parsed.by_second, ICAL_BY_SECOND_SIZE, 60, r.by_second);
    take_time(parsed.by_minute, ICAL_BY_MINUTE_SIZE, 59, r.by_minute);
    take_time(parsed.by_hour, ICAL_BY_HOUR_SIZE, 23, r.by_hour);
    take(parsed.by_month_day, ICAL_BY_MONTHDAY_SIZE, 1, 31, true, r.by_month_day);
    take(parsed.by_year_day, ICAL_BY_YEARDAY_SIZE, 1, 366, true, r.by_year_day);
    take(parsed.by_week_no, ICAL_BY_WEEKNO_SIZE, 1, 53, true, r.by_week_no);
    take(parsed.by_set_pos, ICAL_BY_SETPOS_SIZE, 1, 366, true, r.by_set_pos);
    for (std::size_t i = 0; i < ICAL_BY_MONTH_SIZE && parsed.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const short m = parsed.by_month[i];
        const int month = icalrecurrencetype_month_month(m);
        if (icalrecurrencetype_month_is_leap(m) || month < 1 || month > 12) valid = false;
        else r.by_month.push_back(month);
    }
    for (std::size_t i = 0; i < ICAL_BY_DAY_SIZE && parsed.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(parsed.by_day[i]));
        const int position = icalrecurrencetype_day_position(parsed.by_day[i]);
        if (weekday < 1 || weekday > 7 || std::abs(position) > 53) valid = false;
        else r.by_day.push_back({(weekday + 5) % 7, position});
    }
    if (!valid) return std::nullopt;
    return r;
}

bool rule_can_match(const RepeatRule& rule) {
    std::int64_t steps = std::numeric_limits<std::int64_t>::max();
    return *rule_can_match(rule, steps);
}

std::optional<bool> rule_can_match(const RepeatRule& rule, std::int64_t& steps) {
    const Compiled c = compile(rule, std::nullopt, false);
    if (c.seconds.empty() || (c.limit_second && c.second_mask == 0)) return false;
    // Dates repeat their months, weekdays and week numbers with every kind of year every 28 years from 2001
    // (every year in a 28-year run there has a twin, neighbours included, in any other run).
    const std::int64_t first = days_from_civil(2001, 1, 1);
    const std::int64_t end = days_from_civil(2029, 1, 1);
    using Freq = RepeatRule::Freq;
    if (rule.freq <= Freq::Daily) {
        const std::int64_t size = rule.freq == Freq::Daily ? time_set_size(rule) : fine_set_size(c);
        if (!any_pick(c.set_pos, size)) return false;
        bool found = false;
        passing_days(c, first, end - 1, steps, [&](std::int64_t) { return !(found = true); });
        if (!found && steps <= 0) return std::nullopt;
        return found;
    }
    const CoarseCursor cursor = coarse_cursor(c, first);
    for (std::int64_t i = 0;; ++i) {
        const PeriodDays p = cursor.period(i);
        if (p.first >= end) return false;
        std::int64_t days = 0;
        passing_days(c, p.first, p.last, steps, [&](std::int64_t) {
            ++days;
            return !c.set_pos.empty();  // without BYSETPOS one day is enough
        });
        // More days of the period would only make its set larger.
        if (days > 0 && any_pick(c.set_pos, days * time_set_size(rule))) return true;
        if (steps <= 0) return std::nullopt;
    }
}

RuleExpansion expand_repeat_rule(const RepeatRule& rule, const IcsZone& zone, std::int64_t start_wall,
                                 std::int64_t lo_ms, std::int64_t hi_ms, std::size_t want, std::int64_t& steps) {
    using Freq = RepeatRule::Freq;
    RuleExpansion out;
    const std::int64_t lo_s = floor_div(lo_ms, 1000);
    const std::int64_t hi_s = floor_div(hi_ms, 1000);
    // Wall-clock bounds a little wider than the window and UNTIL: no zone's offset changes by a day.
    const std::int64_t lo_wall = zone.local_of(lo_s) - kDay;
    std::int64_t end_wall = zone.local_of(hi_s) + kDay;
    if (rule.until_kind == RepeatRule::Until::Instant) end_wall = std::min(end_wall, zone.local_of(rule.until) + kDay);
    else if (rule.until_kind != RepeatRule::Until::None) end_wall = std::min(end_wall, rule.until);
    end_wall = std::min(end_wall, days_from_civil(kLastYear + 1, 1, 1) * kDay - 1);

    // The start counts first, whether or not the rule's parts give it.
    std::int64_t counted = 1;
    bool done = rule.count && *rule.count <= 1;
    std::int64_t last = zone.instant_of_lenient(start_wall) * 1000;
    if (last >= lo_ms && last <= hi_ms) out.occurrences.push_back({start_wall, last});
    // The next occurrence of the series in wall-clock order; false once the series is over or enough are
    // found.
    const auto take = [&](std::int64_t wall) {
        if (wall <= start_wall) return true;
        if ((rule.until_kind == RepeatRule::Until::WallClock && wall > rule.until) ||
            (rule.until_kind == RepeatRule::Until::DateEnd && wall >= rule.until)) {
            done = true;
            return false;
        }
        ++counted;
        if (rule.count && counted >= *rule.count) done = true;
        --steps;
        const std::int64_t instant = zone.instant_of_lenient(wall);
        // UNTIL bounds instants: around a change of offset the wall clock's order is not the instants'.
        if (rule.until_kind == RepeatRule::Until::Instant && instant > rule.until) return !done;
        last = instant * 1000;
        if (last >= lo_ms && last <= hi_ms) out.occurrences.push_back({wall, last});
        return !done && out.occurrences.size() < want;
    };

    // The times of day a period widens into are made once, and cost their number.
    if (rule.freq >= Freq::Daily) steps -= time_set_size(rule);
    if (steps <= 0) {
        out.cut = true;
        return out;
    }
    const Compiled c = compile(rule, start_wall, true);

    // Without COUNT, a walk may begin at the window: the periods before it change nothing.
    const bool may_jump = !rule.count;
    bool jumped = false;
    const std::int64_t start_day = floor_div(start_wall, kDay);
    if (rule.freq >= Freq::Daily) {
        const CoarseCursor cursor = coarse_cursor(c, start_day);
        std::int64_t index = 0;
        if (may_jump && lo_wall > start_wall) {
            index = std::max<std::int64_t>(0, floor_div(cursor.index_of(floor_div(lo_wall, kDay)), c.interval) * c.interval);
            jumped = index > 0;
        }
        std::vector<std::int64_t> days;
        for (; !done && out.occurrences.size() < want; index += c.interval) {
            if (steps <= 0) {
                out.cut = true;
                break;
            }
            --steps;
            const PeriodDays p = cursor.period(index);
            if (p.first * kDay > end_wall) break;
            days.clear();
            passing_days(c, p.first, p.last, steps, [&](std::int64_t d) {
                days.push_back(d);
                return true;
            });
            // A period looked at only in part would give a wrong set.
            if (steps <= 0) {
                out.cut = true;
                break;
            }
            const auto times = static_cast<std::int64_t>(c.times.size());
            const auto at = [&](std::int64_t i) { return days[static_cast<std::size_t>(i / times)] * kDay + c.times[static_cast<std::size_t>(i % times)]; };
            if (!c.set_pos.empty()) {
                for (std::int64_t i : picked(c.set_pos, static_cast<std::int64_t>(days.size()) * times))
                    if (!take(at(i))) break;
                continue;
            }
            for (std::int64_t d : days) {
                // A whole day before the window only counts.
                if ((d + 1) * kDay <= lo_wall && d > start_day && rule.until_kind == RepeatRule::Until::None &&
                    !(rule.count && counted + times >= *rule.count)) {
                    counted += times;
                    continue;
                }
                bool more = true;
                for (int t : c.times)
                    if (!(more = take(d * kDay + t))) break;
                if (!more) break;
            }
        }
    } else {
        const std::int64_t unit = rule.freq == Freq::Hourly ? 3600 : rule.freq == Freq::Minutely ? 60 : 1;
        const std::int64_t step = unit * c.interval;
        const std::int64_t base = floor_div(start_wall, unit) * unit;
        std::int64_t index = 0;
        if (may_jump && lo_wall > base) {
            index = floor_div(lo_wall - base, step);
            jumped = index > 0;
        }
        // The first period at or after `wall`.
        const auto index_from = [&](std::int64_t wall) { return std::max(index + 1, floor_div(wall - base + step - 1, step)); };
        std::optional<std::int64_t> day_known;
        bool day_ok = false;
        while (!done && out.occurrences.size() < want) {
            if (steps <= 0) {
                out.cut = true;
                break;
            }
            --steps;
            const std::int64_t period = base + index * step;
            if (period > end_wall) break;
            const std::int64_t day = floor_div(period, kDay);
            if (day_known != day) {
                day_known = day;
                day_ok = c.day_passes(facts_of(day));
            }
            const std::int64_t in_day = period - day * kDay;
            if (!day_ok) {
                index = index_from((day + 1) * kDay);
                continue;
            }
            if (c.limit_hour && !((c.hour_mask >> (in_day / 3600)) & 1u)) {
                index = index_from(period - in_day % 3600 + 3600);
                continue;
            }
            if (c.limit_minute && !((c.minute_mask >> (in_day / 60 % 60)) & 1u)) {
                index = index_from(period - in_day % 60 + 60);
                continue;
            }
            if (c.limit_second && !((c.second_mask >> (in_day % 60)) & 1u)) {
                ++index;
                continue;
            }
            // The period's set: the finer parts it widens into, each a step.
            std::vector<std::int64_t> set;
            if (rule.freq == Freq::Hourly) {
                for (int m : c.minutes)
                    for (int s : c.seconds) set.push_back(period + m * 60 + s);
            } else if (rule.freq == Freq::Minutely) {
                for (int s : c.seconds) set.push_back(period + s);
            } else {
                set.push_back(period);
            }
            steps -= static_cast<std::int64_t>(set.size());
            if (c.set_pos.empty()) {
                for (std::int64_t w : set)
                    if (!take(w)) break;
            } else {
                for (std::int64_t i : picked(c.set_pos, static_cast<std::int64_t>(set.size())))
                    if (!take(set[static_cast<std::size_t>(i)])) break;
            }
            ++index;
        }
    }
    // Only a walk from the start that reached the series' end knows its last start.
    if (done && !jumped) out.last_start_ms = last;
    return out;
}

}  // namespace tt
