/*
 * Checks the conversions between millisecond instants, local calendar days and YYYY-MM-DD strings
 * under named time zones. The zone is process-wide state: two tests set it through a ZoneGuard,
 * while the one about the system's zone unsets TZ and redirects the localtime path, and so has to
 * put both back at its end. Expected values are literals, many of them one step either side of a
 * local midnight.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "store/local_days.h"
#include "support/zone_guard.h"

namespace tt {
namespace {

using test::ZoneGuard;

TEST(LocalDays, DayOfAnInstantFollowsTheZone) {
    // The two INT64 extremes lie outside any usable calendar range and are expected to give the
    // epoch day instead of an error.
    struct Case {
        const char* zone;
        std::int64_t ms;
        const char* day;
    } cases[] = {
        {"America/New_York", 0, "1969-12-31"},
        {"UTC", 0, "1970-01-01"},
        {"Australia/Sydney", 0, "1970-01-01"},
        {"UTC", -1, "1969-12-31"},
        {"UTC", INT64_MAX, "1970-01-01"},
        {"UTC", INT64_MIN, "1970-01-01"},
        // Sydney leaves daylight saving on 2026-04-05 at 03:00 local (16:00 UTC the day before).
        {"Australia/Sydney", 1775314799000, "2026-04-05"},   // 2026-04-04T14:59:59Z = 01:59:59 AEDT
        {"Australia/Sydney", 1775221199000, "2026-04-03"},   // 2026-04-03T12:59:59Z = 23:59:59 AEDT
        {"Australia/Sydney", 1775221200000, "2026-04-04"},   // one second later: midnight
        // Berlin springs forward on 2026-03-29.
        {"Europe/Berlin", 1774738799000, "2026-03-28"},      // 23:59:59 CET
        {"Europe/Berlin", 1774738800000, "2026-03-29"},      // 00:00:00 CET
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(local_date_string(c.ms), c.day) << c.zone << " " << c.ms;
    }
}

TEST(LocalDays, WithoutTzTheSystemsZoneIsFollowedAsItChanges) {
    // A link of the test's own stands for /etc/localtime.
    const auto dir = std::filesystem::temp_directory_path() / ("tt-zone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto link = dir / "localtime";
    const auto point_to = [&](const char* zone) {
        // create_symlink fails if the name exists, and remove accepts a missing one, so the first
        // call and later calls work alike.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(std::string("/usr/share/zoneinfo/") + zone, link);
    };
    const char* old_tz = std::getenv("TZ");
    // The value is copied because the pointer from getenv may go stale once the environment
    // changes.
    const std::optional<std::string> saved_tz = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
    unsetenv("TZ");
    set_localtime_path(link.string());

    // 2026-12-16T20:00:00Z: still the 16th in New York, already the 17th in Auckland.
    constexpr std::int64_t kEvening = 1'797'451'200'000;
    point_to("America/New_York");
    EXPECT_EQ(local_date_string(kEvening), "2026-12-16");
    point_to("Pacific/Auckland");  // the laptop landed
    // Nothing but the link has changed since the last conversion, so a zone remembered from that
    // call would still give the 16th.
    EXPECT_EQ(local_date_string(kEvening), "2026-12-17");
    // kEvening less 32,400,000 ms, nine hours, is 11:00 UTC on the 16th.
    EXPECT_EQ(local_day_start_ms(*parse_day("2026-12-17")), 1'797'418'800'000);  // midnight NZDT (UTC+13)

    set_localtime_path("/etc/localtime");
    if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(LocalDays, ParseDayTakesOnlyRealDaysInTheExactForm) {
    EXPECT_TRUE(parse_day("2024-02-29"));
    EXPECT_EQ(day_string(*parse_day("2026-12-14")), "2026-12-14");
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-01-32", "2024-01-01T10:00", "", " 2024-01-01",
                            "2024-1-01", "24-01-01", "2024/01/01", "abcd-ef-gh"})
        EXPECT_FALSE(parse_day(bad)) << bad;
}

TEST(LocalDays, DayStartIsLocalMidnightAlsoOnDaylightSavingDays) {
    ZoneGuard zone("Europe/Berlin");
    const auto day = *parse_day("2026-03-29");
    const std::int64_t start = local_day_start_ms(day);
    EXPECT_EQ(local_date_string(start), "2026-03-29");
    // One millisecond earlier must already be the previous day, which pins the start exactly.
    EXPECT_EQ(local_date_string(start - 1), "2026-03-28");
    // That day is 23 hours long.
    EXPECT_EQ(local_day_start_ms(*parse_day("2026-03-30")) - start, 23LL * 3600 * 1000);
}

}  // namespace
}  // namespace tt
