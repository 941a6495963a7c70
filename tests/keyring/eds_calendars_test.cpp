// The desktop's calendars through a real Evolution Data Server, on this test's own session bus and in
// its own XDG folders: calendars written as the registry's source files before it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "calendar/calendar_status.h"
#include "calendar/meetings.h"
#include "platform/fake/memory_credentials.h"
#include "platform/linux/eds_calendars.h"

// The calendar registry's client keeps its D-Bus object manager until the process ends. GLib is built
// without frame pointers: only the slow unwinder sees past g_malloc0 to the library that allocated.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libedataserver-1.2.so\n"; }

namespace tt {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMonday = 1'741'564'800'000;  // 2025-03-10 00:00 UTC

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void add_source(const std::string& uid, const std::string& name, const std::string& parent, bool calendar) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    std::string text = "[Data Source]\nDisplayName=" + name + "\nEnabled=true\nParent=" + parent + "\n";
    if (calendar) text += "\n[Calendar]\nBackendName=local\n";
    write(fs::path(config) / "evolution/sources" / (uid + ".source"), text);
}

void add_events(const std::string& uid, const std::string& events) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    write(fs::path(data) / "evolution/calendar" / uid / "calendar.ics",
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ticktally tests//EN\r\n" + events + "END:VCALENDAR\r\n");
}

std::string event(const std::string& uid, const std::string& summary, const std::string& start,
                  const std::string& end, const std::string& extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:" + summary + "\r\nDTSTART:" +
           start + "\r\nDTEND:" + end + "\r\n" + extra + "END:VEVENT\r\n";
}

TEST(EdsCalendars, ListsCalendarsWithAccountsAndReadsTheirMeetings) {
    add_source("tt-office", "Office account", "", false);
    add_source("tt-home", "Home account", "", false);
    add_source("tt-work", "Work", "tt-office", true);
    add_source("tt-rota", "Rota", "tt-office", true);
    add_source("tt-family", "Family", "tt-home", true);
    add_events("tt-work",
               event("w1", "Planning", "20250303T090000Z", "20250303T100000Z",
                     "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE:20250317T090000Z\r\n"
                     "LOCATION:https://acme.zoom.us/j/1\r\n") +
                   event("w2", "Holiday", "20250311", "20250312") +
                   event("w3", "Free time", "20250311T120000Z", "20250311T130000Z", "TRANSP:TRANSPARENT\r\n") +
                   event("w4", "Cancelled", "20250311T140000Z", "20250311T150000Z", "STATUS:CANCELLED\r\n"));
    add_events("tt-rota", event("r1", "   ", "20250312T080000Z", "20250312T083000Z"));
    add_events("tt-family", event("f1", "Family call", "20250310T180000Z", "20250310T183000Z") +
                                event("f2", "School run", "20250312T070000Z", "20250312T073000Z"));

    EdsCalendars eds;
    EXPECT_EQ(eds.access(), CalendarAccess::Granted);
    EXPECT_TRUE(eds.request_access());

    MemoryCredentialStore credentials;
    TrackingSettings settings;
    settings.mac_calendar = true;
    auto status = calendar_status(settings, &eds, &credentials);
    ASSERT_TRUE(status);
    std::vector<std::string> ours;
    for (const auto& c : status->calendars)
        if (c.id.starts_with("tt-")) ours.push_back(c.account + " / " + c.name + " / " + c.source);
    EXPECT_EQ(ours, (std::vector<std::string>{"Home account / Family / mac", "Office account / Rota / mac",
                                              "Office account / Work / mac"}));
    EXPECT_EQ(calendar_status_json(*status)["macAccess"], "granted");

    auto week = [&] {
        auto collected = collect_calendar_events(settings, kMonday, kMonday + 21 * 24 * kHour, kMonday,
                                                 {&eds, &credentials});
        std::vector<std::string> out;
        for (const auto& m : collected.meetings)
            if (m.calendar_id.starts_with("tt-"))
                out.push_back(std::to_string((m.started_at - kMonday) / kHour) + "h " + m.title + " (" + m.calendar +
                              (m.provider ? ", " + *m.provider : "") + ")");
        return out;
    };
    // Three weeks: the weekly meeting on the 10th and the 24th (the 17th is excluded).
    EXPECT_EQ(week(), (std::vector<std::string>{"9h Planning (Work, Zoom)", "18h Family call (Family)",
                                                "55h School run (Family)",
                                                "56h Busy (Rota)", "345h Planning (Work, Zoom)"}));

    settings.skip_calendars = {"tt-work", "tt-rota"};
    EXPECT_EQ(week(), (std::vector<std::string>{"18h Family call (Family)", "55h School run (Family)"}));
    auto off = calendar_status(settings, &eds, &credentials);
    ASSERT_TRUE(off);
    for (const auto& c : off->calendars) {
        EXPECT_EQ(c.on, c.id != "tt-work" && c.id != "tt-rota") << c.id;
    }

    settings.mac_calendar = false;
    EXPECT_TRUE(week().empty());
}

}  // namespace
}  // namespace tt
