#pragma once
// Local calendar days ("%Y-%m-%d" in the current time zone) and the instants they are made from.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace tt {

// The zone local days are counted in: TZ when it names a zone, else the system's current one.
const date::time_zone* local_zone();
// Where the system names its zone ("/etc/localtime"); tests point it at a link of their own.
void set_localtime_path(std::string path);

// The day named by exactly "YYYY-MM-DD", or an error when the text is anything else or no real day.
std::expected<date::year_month_day, std::string> parse_day(std::string_view text);
// The local day of an instant; "1970-01-01" for instants the calendar cannot represent.
std::string local_date_string(std::int64_t epoch_ms);
// Epoch ms of local midnight starting the given day (the first instant of the day, also across DST).
std::int64_t local_day_start_ms(const date::year_month_day& day);
// The day as "YYYY-MM-DD".
std::string day_string(const date::year_month_day& day);

}  // namespace tt
