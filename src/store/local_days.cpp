#include "store/local_days.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include <date/tz.h>
#include <fmt/format.h>

namespace tt {

namespace {

std::mutex localtime_path_mutex;
std::string localtime_path = "/etc/localtime";

std::string current_localtime_path() {
    std::lock_guard lock(localtime_path_mutex);
    return localtime_path;
}

// What identifies the system's zone setting right now: the link's target, or the file's identity and
// time of change when it is a copy. Empty when it cannot be read.
std::string zone_setting_stamp(const std::string& path, std::string& link_target) {
    link_target.clear();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) {
        std::array<char, 4096> buffer{};
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n > 0) link_target.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    return fmt::format("{}:{}:{}:{}.{}:{}", link_target, info.st_dev, info.st_ino, info.st_mtim.tv_sec,
                       info.st_mtim.tv_nsec, info.st_size);
}

// The zone a link such as "/usr/share/zoneinfo/Europe/Berlin" names, or none.
const date::time_zone* zone_of_link(const std::string& target) {
    const auto at = target.find("zoneinfo/");
    if (at == std::string::npos) return nullptr;
    try {
        return date::locate_zone(target.substr(at + 9));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

void set_localtime_path(std::string path) {
    std::lock_guard lock(localtime_path_mutex);
    localtime_path = std::move(path);
}

// The zone of TZ when it names one, else the system's. Cached per thread: looking a zone up is far dearer
// than converting with it. The system's setting is checked on every call (one lstat), so a laptop that
// changes zone on a journey gets the new local days at once, without a restart.
const date::time_zone* local_zone() {
    thread_local std::string cached_key = "\x01";
    thread_local const date::time_zone* cached = nullptr;
    const char* env = std::getenv("TZ");
    std::string tz = env ? env : "";
    if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
    std::string link_target;
    std::string key = "TZ=" + tz;
    if (tz.empty()) key += "\n" + zone_setting_stamp(current_localtime_path(), link_target);
    if (cached && key == cached_key) return cached;
    const date::time_zone* zone = nullptr;
    try {
        if (!tz.empty()) zone = date::locate_zone(tz);
    } catch (const std::exception&) {
        zone = nullptr;
    }
    if (!zone && !link_target.empty()) zone = zone_of_link(link_target);
    if (!zone) {
        try {
            zone = date::current_zone();
        } catch (const std::exception&) {
            zone = date::locate_zone("UTC");
        }
    }
    cached_key = std::move(key);
    cached = zone;
    return zone;
}

namespace {

bool digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Days the calendar can hold, with a margin for any zone offset.
constexpr std::int64_t kMinDay = -11'900'000;  // about year -30600
constexpr std::int64_t kMaxDay = 11'900'000;

}  // namespace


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
