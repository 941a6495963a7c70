#include "store/local_days.h"

#include <cstdlib>

#include <date/tz.h>
#include <fmt/format.h>

namespace tt {

namespace {

// The zone of TZ when it names one, else the system's; cached per thread and per TZ value, since
// looking a zone up is far dearer than converting with it.
const date::time_zone* local_zone() {
    thread_local std::string cached_tz = "\x01";
    thread_local const date::time_zone* cached = nullptr;
    const char* env = std::getenv("TZ");
    std::string tz = env ? env : "";
    if (cached && tz == cached_tz) return cached;
    const date::time_zone* zone = nullptr;
    try {
        std::string name = tz;
        if (!name.empty() && name.front() == ':') name.erase(0, 1);
        if (!name.empty()) zone = date::locate_zone(name);
    } catch (const std::exception&) {
        zone = nullptr;
    }
    if (!zone) {
        try {
            zone = date::current_zone();
        } catch (const std::exception&) {
            zone = date::locate_zone("UTC");
        }
    }
    cached_tz = tz;
    cached = zone;
    return zone;
}

bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Days the calendar can hold, with a margin for any zone offset.
constexpr std::int64_t kMinDay = -11'900'000;  // about year -30600
constexpr std::int64_t kMaxDay = 11'900'000;

}  // namespace

const date::time_zone* local_time_zone() { return local_zone(); }

std::expected<date::year_month_day, std::string> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4)) ||
        !digits(text.substr(5, 2)) || !digits(text.substr(8, 2)))
        return std::unexpected(fmt::format("not a day: {}", text));
    const int y = std::atoi(std::string(text.substr(0, 4)).c_str());
    const unsigned m = static_cast<unsigned>(std::atoi(std::string(text.substr(5, 2)).c_str()));
    const unsigned d = static_cast<unsigned>(std::atoi(std::string(text.substr(8, 2)).c_str()));
    date::year_month_day day{date::year{y}, date::month{m}, date::day{d}};
    if (!day.ok()) return std::unexpected(fmt::format("not a day: {}", text));
    return day;
}

std::string day_string(const date::year_month_day& day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

std::string local_date_string(std::int64_t epoch_ms) {
    // Floor division, so -1 ms is the last millisecond of 1969-12-31 UTC.
    std::int64_t seconds = epoch_ms / 1000;
    if (epoch_ms % 1000 < 0) --seconds;
    std::int64_t days = seconds / 86400;
    if (seconds % 86400 < 0) --days;
    if (days < kMinDay || days > kMaxDay) return "1970-01-01";
    const date::sys_seconds instant{std::chrono::seconds{seconds}};
    const auto local = local_zone()->to_local(instant);
    return day_string(date::year_month_day{date::floor<date::days>(local)});
}

std::int64_t local_day_start_ms(const date::year_month_day& day) {
    const date::local_days midnight{day};
    const auto* zone = local_zone();
    // Where midnight falls in a daylight-saving gap the day starts at the first instant after the gap.
    const auto info = zone->get_info(midnight);
    date::sys_seconds start;
    switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
        start = date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
        break;
    default:
        start = info.second.begin;
        break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
}

}  // namespace tt
