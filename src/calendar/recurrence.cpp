#include "calendar/recurrence.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace tt {

namespace {

template <std::size_t N>
std::vector<int> listed(const short (&parts)[N]) {
    std::vector<int> out;
    for (short v : parts) {
        if (v == ICAL_RECURRENCE_ARRAY_MAX) break;
        out.push_back(v);
    }
    return out;
}

// A day of a period of `length` days matches a BY value counted from its start (1, 2, ...) or end (-1, ...).
bool day_listed(const std::vector<int>& values, int day, int length) {
    return std::ranges::any_of(values, [&](int v) { return v == day || v == day - length - 1; });
}

// The rule's date parts as filters on single days, looser than the rule itself (a weekday position only
// asks for the weekday): when no day passes them, nothing can. A day's month, month day, year day,
// weekday and the lengths of its month and year follow from its date and its kind of year (the weekday
// it starts on, leap or not), and the 28 years from 2001 hold every kind.
bool some_day_passes(const icalrecurrencetype& rule) {
    using namespace std::chrono;
    const bool yearly = rule.freq == ICAL_YEARLY_RECURRENCE;
    const std::vector<int> by_month = listed(rule.by_month);
    // Parts the standard does not allow with the frequency are left to libical.
    const std::vector<int> month_days = rule.freq == ICAL_WEEKLY_RECURRENCE ? std::vector<int>{}
                                                                            : listed(rule.by_month_day);
    const bool year_days_apply = yearly || rule.freq <= ICAL_HOURLY_RECURRENCE;
    const std::vector<int> year_days = year_days_apply ? listed(rule.by_year_day) : std::vector<int>{};

    unsigned months = 0;
    for (int m : by_month) months |= 1u << icalrecurrencetype_month_month(static_cast<short>(m));
    unsigned weekdays = 0;  // bit 0 Sunday
    const std::vector<int> by_day = listed(rule.by_day);
    const bool positions_apply = yearly || rule.freq == ICAL_MONTHLY_RECURRENCE;
    const int max_position = (!yearly || !by_month.empty()) ? 5 : 53;
    for (int d : by_day) {
        const int position = icalrecurrencetype_day_position(static_cast<short>(d));
        if (positions_apply && std::abs(position) > max_position) continue;
        const int weekday = icalrecurrencetype_day_day_of_week(static_cast<short>(d));
        if (weekday >= 1 && weekday <= 7) weekdays |= 1u << (weekday - 1);
    }
    if (!by_day.empty() && weekdays == 0) return false;
    if (by_month.empty() && month_days.empty() && year_days.empty() && by_day.empty()) return true;

    const sys_days cycle_start{year{2001} / January / 1};
    const sys_days cycle_end{year{2029} / January / 1};
    for (sys_days day = cycle_start; day < cycle_end; day += days{1}) {
        const year_month_day date{day};
        if (months && !(months & (1u << static_cast<unsigned>(date.month())))) continue;
        if (weekdays && !(weekdays & (1u << weekday{day}.c_encoding()))) continue;
        if (!month_days.empty()) {
            const year_month_day_last month_end{date.year() / date.month() / last};
            const int length = static_cast<int>(static_cast<unsigned>(month_end.day()));
            if (!day_listed(month_days, static_cast<int>(static_cast<unsigned>(date.day())), length)) continue;
        }
        if (!year_days.empty()) {
            const sys_days new_year{date.year() / January / 1};
            const int length = date.year().is_leap() ? 366 : 365;
            if (!day_listed(year_days, static_cast<int>((day - new_year).count()) + 1, length)) continue;
        }
        return true;
    }
    return false;
}

// The most occurrences one period of the rule can hold before BYSETPOS picks from them, or more.
int largest_set(const icalrecurrencetype& rule) {
    const auto count_or_one = [](const std::vector<int>& v) { return v.empty() ? 1 : static_cast<int>(v.size()); };
    const std::vector<int> by_day = listed(rule.by_day);
    const std::vector<int> by_month = listed(rule.by_month);
    const std::vector<int> month_days = listed(rule.by_month_day);
    int size = 1;
    if (rule.freq > ICAL_SECONDLY_RECURRENCE) size *= count_or_one(listed(rule.by_second));
    if (rule.freq > ICAL_MINUTELY_RECURRENCE) size *= count_or_one(listed(rule.by_minute));
    if (rule.freq > ICAL_HOURLY_RECURRENCE) size *= count_or_one(listed(rule.by_hour));
    int days = 1;
    const int count_months = by_month.empty() ? 12 : static_cast<int>(by_month.size());
    const auto weekday_days = [&](int per_weekday) {
        int n = 0;
        for (int d : by_day) n += icalrecurrencetype_day_position(static_cast<short>(d)) != 0 ? 1 : per_weekday;
        return n;
    };
    switch (rule.freq) {
        case ICAL_WEEKLY_RECURRENCE: days = count_or_one(by_day); break;
        case ICAL_MONTHLY_RECURRENCE:
            days = !month_days.empty() ? static_cast<int>(month_days.size()) : by_day.empty() ? 1 : weekday_days(5);
            break;
        case ICAL_YEARLY_RECURRENCE:
            if (!listed(rule.by_year_day).empty() || !listed(rule.by_week_no).empty()) days = 366;
            else if (!month_days.empty())
                days = static_cast<int>(month_days.size()) * count_months;
            else if (!by_day.empty())
                days = weekday_days(by_month.empty() ? 53 : 5 * count_months);
            else days = count_or_one(by_month);
            break;
        default: break;
    }
    return std::min(size * std::min(days, 366), 1'000'000);
}

}  // namespace

bool rule_can_match(const icalrecurrencetype& rule) {
    const std::vector<int> positions = listed(rule.by_set_pos);
    if (!positions.empty()) {
        const int largest = largest_set(rule);
        if (std::ranges::none_of(positions, [&](int p) { return p != 0 && std::abs(p) <= largest; })) return false;
    }
    return some_day_passes(rule);
}

}  // namespace tt
