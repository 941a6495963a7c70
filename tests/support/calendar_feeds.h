#pragma once
// Calendar feeds that tests and benchmarks share.
#include <string>

#include <fmt/format.h>

namespace tt::test {

// 1,000 recurring events whose starts lie up to eight years back: weekly, daily, fortnightly, monthly and
// COUNT-bounded weekly rules, in zones with daylight saving, some with EXDATEs and moved occurrences.
inline std::string thousand_event_feed() {
    static const char* kRules[] = {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=DAILY", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU",
                                   "FREQ=MONTHLY;BYDAY=1TH", "FREQ=WEEKLY;BYDAY=TH;COUNT=400"};
    static const char* kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "UTC"};
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Company\r\n";
    for (int i = 0; i < 1000; ++i) {
        const int year = 2018 + i % 8;
        const int month = 1 + i % 12;
        const int day = 1 + i % 28;
        const int hour = 8 + i % 9;
        text += fmt::format(
            "BEGIN:VEVENT\r\nUID:event-{0}\r\nSUMMARY:Meeting {0}\r\n"
            "DTSTART;TZID={1}:{2:04}{3:02}{4:02}T{5:02}0000\r\nDTEND;TZID={1}:{2:04}{3:02}{4:02}T{5:02}4500\r\n"
            "RRULE:{6}\r\nDESCRIPTION:Join at https://example.zoom.us/j/{0}\r\n",
            i, kZones[i % 4], year, month, day, hour, kRules[i % 5]);
        if (i % 10 == 0) text += fmt::format("EXDATE;TZID={}:20261216T{:02}0000\r\n", kZones[i % 4], hour);
        text += "END:VEVENT\r\n";
        if (i % 50 == 0)
            text += fmt::format(
                "BEGIN:VEVENT\r\nUID:event-{0}\r\nRECURRENCE-ID;TZID={1}:20261215T{2:02}0000\r\n"
                "SUMMARY:Meeting {0} (moved)\r\nDTSTART;TZID={1}:20261215T{3:02}0000\r\n"
                "DTEND;TZID={1}:20261215T{3:02}3000\r\nEND:VEVENT\r\n",
                i, kZones[i % 4], hour, hour + 1);
    }
    return text + "END:VCALENDAR\r\n";
}

// `copies` events of each of two repeat rules that no date matches (30 February; the 31st of the 30-day
// months).
inline std::string never_matching_feed(int copies) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Odd\r\n";
    for (int i = 0; i < copies; ++i)
        for (const char* rule : {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4,6,9,11"})
            text += fmt::format(
                "BEGIN:VEVENT\r\nUID:odd-{0}-{1}\r\nSUMMARY:Never\r\nDTSTART;TZID=Europe/Berlin:20240101T090000\r\n"
                "DURATION:PT1H\r\nRRULE:{1}\r\nEND:VEVENT\r\n",
                i, rule);
    return text + "END:VCALENDAR\r\n";
}

}  // namespace tt::test
