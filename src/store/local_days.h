#pragma once
// Local calendar days ("%Y-%m-%d" in the current time zone) and the instants they are made from.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <date/date.h>

namespace date {
class time_zone;
}

namespace tt {

// The machine's zone: TZ when it names one, else the system's.
const date::time_zone* local_time_zone();

// The day named by exactly "YYYY-MM-DD", or an error when the text is anything else or no real day.
std::expected<date::year_month_day, std::string> parse_day(std::string_view text);
// The local day of an instant; "1970-01-01" for instants the calendar cannot represent.
std::string local_date_string(std::int64_t epoch_ms);
// Epoch ms of local midnight starting the given day (the first instant of the day, also across DST).
std::int64_t local_day_start_ms(const date::year_month_day& day);
// The day as "YYYY-MM-DD".
std::string day_string(const date::year_month_day& day);

}  // namespace tt
