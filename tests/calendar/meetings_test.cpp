/*
 * Follows calendar events from feed text to the list of meetings the app shows. The first tests
 * parse a feed and expand it over a window, checking recurrence rules, overrides, zones and the
 * limits that keep endless rules short. Others ask whether a rule can match at all, or compare a
 * large feed's meetings with stored digests, both afresh and through the caches. The last group
 * runs the meetings command over a fake desktop calendar and feeds from a local server. Windows
 * are in epoch milliseconds, and the feed and meetings caches are shared across tests, so tests
 * that use them clear them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

#include "calendar/links.h"
#include "calendar/meetings.h"
#include "fakes/fake_server.h"
#include "calendar/recurrence.h"
#include "platform/fake/fake_system_calendars.h"
#include "platform/fake/memory_credentials.h"
#include "support/calendar_feeds.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "util/digest.h"

namespace tt {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
// Monday 2025-03-10 00:00 UTC.
constexpr std::int64_t kMonday = 1'741'564'800'000;

// The calendar name matters to some tests: one that looks like an address stands for the user when
// declined events are sorted out.
std::string feed(const std::string& body, const std::string& name = "Work") {
    return "BEGIN:VCALENDAR\r\nX-WR-CALNAME:" + name + "\r\n" + body + "END:VCALENDAR\r\n";
}

// Keeps the meetings and drops the counts of cut and refused events; tests that need those call
// expand_feed themselves. The link's id and name are fixed because they show up in the meetings.
std::vector<Meeting> expand(const std::string& text, std::int64_t from, std::int64_t to) {
    auto cal = parse_ics(text);
    EXPECT_TRUE(cal);
    // An EXPECT does not leave the function, so this return keeps a failed parse from being
    // dereferenced below.
    if (!cal) return {};
    return expand_feed(*cal, Link{"link-1", "Work", "https://example.com/a.ics"}, from, to).meetings;
}

// Keeps the order of the input, so comparing with a list checks order as well as times.
std::vector<std::int64_t> starts(const std::vector<Meeting>& meetings) {
    std::vector<std::int64_t> out;
    for (const auto& m : meetings) out.push_back(m.started_at);
    return out;
}

// A weekly 09:00 UTC meeting on Mondays from 3 March 2025.
const std::string kWeekly =
    "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Planning\r\nDTSTART:20250303T090000Z\r\nDTEND:20250303T100000Z\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n";

TEST(FeedMeetings, ExdateAndOverridesMovedAndCancelled) {
    // kWeekly has no END:VEVENT, so a test can add lines to the series before closing it; here
    // that is the EXDATE.
    const std::string text = feed(kWeekly + "EXDATE:20250317T090000Z\r\nEND:VEVENT\r\n"
                                  // 24 March moved to Tuesday 14:00; 31 March cancelled.
                                  "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Planning (moved)\r\n"
                                  "RECURRENCE-ID:20250324T090000Z\r\nDTSTART:20250325T140000Z\r\n"
                                  "DTEND:20250325T150000Z\r\nEND:VEVENT\r\n"
                                  "BEGIN:VEVENT\r\nUID:weekly\r\nRECURRENCE-ID:20250331T090000Z\r\nSTATUS:CANCELLED\r\n"
                                  "DTSTART:20250331T090000Z\r\nDTEND:20250331T100000Z\r\nEND:VEVENT\r\n");
    // The 28 days hold the Mondays 10, 17, 24 and 31 March. The EXDATE removes the 17th, the
    // second event moves the 24th to Tuesday the 25th at 14:00, and the cancelled one removes the
    // 31st, which leaves two meetings. The overrides are tied to the series by UID and by the
    // original start in RECURRENCE-ID.
    auto meetings = expand(text, kMonday, kMonday + 28 * kDay);
    EXPECT_EQ(starts(meetings), (std::vector<std::int64_t>{kMonday + 9 * kHour,                 // 10 March
                                                           kMonday + 15 * kDay + 14 * kHour}));  // moved one
    EXPECT_EQ(meetings[1].title, "Planning (moved)");
    EXPECT_EQ(meetings[0].calendar, "Work");
    EXPECT_EQ(meetings[0].calendar_id, "link-1");
    EXPECT_EQ(meetings[0].ended_at - meetings[0].started_at, kHour);
}

TEST(FeedMeetings, RecurrenceKeepsTheWallClockAcrossTheChangeToSummerTime) {
    const std::string text = feed(
        "BEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Europe/Berlin:20250324T090000\r\nDURATION:PT30M\r\n"
        "RRULE:FREQ=DAILY;COUNT=10\r\nEND:VEVENT\r\n");
    auto meetings = expand(text, kMonday + 14 * kDay, kMonday + 16 * kDay);  // 24 and 25 March
    // Saturday 29 March 09:00 CET is 08:00 UTC; from Sunday 30 March 09:00 CEST is 07:00 UTC.
    auto all = expand(text, kMonday + 18 * kDay, kMonday + 22 * kDay);
    // Starts on 28 and 29 March are at 08:00 UTC, on 30 and 31 March at 07:00. Adding 24 hours at
    // a time would keep 08:00 throughout and shift the local time to 10:00.
    EXPECT_EQ(starts(all), (std::vector<std::int64_t>{kMonday + 18 * kDay + 8 * kHour, kMonday + 19 * kDay + 8 * kHour,
                                                      kMonday + 20 * kDay + 7 * kHour, kMonday + 21 * kDay + 7 * kHour}));
    EXPECT_EQ(all[0].ended_at - all[0].started_at, 30 * 60'000);
    EXPECT_EQ(meetings.size(), 2u);
}

TEST(FeedMeetings, WhatTakesNoTimeIsLeftOut) {
    const std::string events =
        "BEGIN:VEVENT\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20250310\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Free\r\nTRANSP:TRANSPARENT\r\nDTSTART:20250310T090000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Off\r\nSTATUS:CANCELLED\r\nDTSTART:20250310T090000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Zero\r\nDTSTART:20250310T090000Z\r\nDURATION:PT0S\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:No end\r\nDTSTART:20250310T090000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Declined\r\nDTSTART:20250310T100000Z\r\nDURATION:PT1H\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:ME@example.com\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Someone else declined\r\nDTSTART:20250310T110000Z\r\nDURATION:PT1H\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:lee@example.com\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nDTSTART:20250310T120000Z\r\nDTEND:20250310T123000Z\r\n"
        "DESCRIPTION:Join at https://acme.zoom.us/j/123 or https://teams.microsoft.com/l/x\r\nEND:VEVENT\r\n";
    // The calendar is named after an address, which makes that address the user. An ATTENDEE line
    // for it with DECLINED hides the event, whatever the letter case; a refusal by someone else
    // does not.
    auto cal = parse_ics(feed(events, "me@example.com"));
    ASSERT_TRUE(cal);
    auto meetings = expand_feed(*cal, Link{"l", "me@example.com", "u"}, kMonday, kMonday + kDay).meetings;
    // Left out are the whole-day, the transparent, the cancelled, the zero-length, the
    // endless-looking one without DTEND or DURATION, and the declined event.
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].title, "Someone else declined");
    EXPECT_EQ(meetings[1].title, "Busy");
    // The description holds a Zoom and a Teams address; one provider is reported.
    EXPECT_EQ(meetings[1].provider, "Zoom");

    // A calendar name without an at sign stands for nobody: declined events stay.
    auto named = parse_ics(feed(events, "Team"));
    EXPECT_EQ(expand_feed(*named, Link{"l", "Team", "u"}, kMonday, kMonday + kDay).meetings.size(), 3u);
}

TEST(FeedMeetings, WindowEdgesAndRulesThatDoNotRead) {
    const std::string text = feed(
        "BEGIN:VEVENT\r\nSUMMARY:Running\r\nDTSTART:20250309T233000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Ends at from\r\nDTSTART:20250309T230000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Starts at to\r\nDTSTART:20250311T000000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Bad rule\r\nDTSTART:20250310T080000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=SOMETIMES\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Invalid month\r\nDTSTART:20250310T100000Z\r\nDURATION:PT1H\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=13\r\nEND:VEVENT\r\n");
    // An event belongs to the window when it ends after the start and begins before the end. The
    // one from 23:30 to 00:30 overlaps and stays, while those that merely touch an edge drop out.
    auto meetings = expand(text, kMonday, kMonday + kDay);
    std::vector<std::string> titles;
    for (const auto& m : meetings) titles.push_back(m.title);
    // A rule that does not read, or names month 13, does not hide the event: its own start is
    // shown once, as if there were no rule.
    EXPECT_EQ(titles, (std::vector<std::string>{"Running", "Bad rule", "Invalid month"}));
}

TEST(FeedMeetings, RunawayRulesAreBounded) {
    // Every second since 1990, two billion times: counted from its start, the expansion stops at its cap
    // instead of stalling.
    const std::string text = feed(
        "BEGIN:VEVENT\r\nSUMMARY:Tick\r\nDTSTART:19900101T000000Z\r\nDURATION:PT1S\r\n"
        "RRULE:FREQ=SECONDLY;COUNT=2000000000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Every minute\r\nDTSTART:20250310T000000Z\r\nDURATION:PT1M\r\n"
        "RRULE:FREQ=MINUTELY\r\nEND:VEVENT\r\n");
    auto cal = parse_ics(text);
    ASSERT_TRUE(cal);
    auto expansion = expand_feed(*cal, Link{"l", "n", "u"}, kMonday, kMonday + kDay);
    // The counted rule cannot jump ahead, because the position of the window within COUNT is known
    // only by walking there. It reaches its cap long before 2025, gives no meetings and is counted
    // as cut.
    EXPECT_EQ(expansion.cut_events, 1);
    // The day has 1,440 minutes, so the limit of 500 meetings ends the list, not the window.
    EXPECT_EQ(expansion.meetings.size(), 500u);  // the minutely one: its first 500 in the window
    EXPECT_EQ(expansion.meetings.front().started_at, kMonday);

    // Without an end it jumps to the window by whole intervals: its first 500 seconds there, nothing cut.
    auto endless = parse_ics(feed("BEGIN:VEVENT\r\nSUMMARY:Tick\r\nDTSTART:19900101T000000Z\r\nDURATION:PT1S\r\n"
                                  "RRULE:FREQ=SECONDLY;INTERVAL=7\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(endless);
    auto jumped = expand_feed(*endless, Link{"l", "n", "u"}, kMonday, kMonday + kDay);
    // Reaching the limit of meetings in the window does not count as a cut; giving up the walk
    // before the window does.
    EXPECT_EQ(jumped.cut_events, 0);
    ASSERT_EQ(jumped.meetings.size(), 500u);
    // 1990 to 10 March 2025 is 12,852 days: 1,110,412,800 s, a multiple of 7.
    EXPECT_EQ(jumped.meetings.front().started_at, kMonday);
    // The 500th meeting is 499 steps of seven seconds after the first.
    EXPECT_EQ(jumped.meetings.back().started_at, kMonday + 499 * 7'000);
}

// Epoch ms of a UTC date and hour.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int h) {
    using namespace std::chrono;
    // The date becomes whole days since 1970, then hours, then milliseconds. No zone is involved,
    // so expected values stay independent of the code that converts zones.
    return (sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 24 + h) * kHour;
}

// DTSTART is a Berlin wall-clock time without an offset, so the hours in the expected lists move
// by one between winter and summer.
std::string hourly_event(const std::string& dtstart, const std::string& rule) {
    return "BEGIN:VEVENT\r\nUID:h\r\nSUMMARY:Shift\r\nDTSTART;TZID=Europe/Berlin:" + dtstart +
           "\r\nDURATION:PT30M\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\n";
}

// Hourly series keep their wall clock's phase, DTSTART + k intervals, however far back they start. Worked
// out by hand: from 1 January 2024 00:00 Berlin, 14 December 2026 00:00 is 25,872 wall-clock hours on (a
// multiple of 7: 06:00Z is 07:00 CET); a wall-clock time the spring change skips or the autumn change
// repeats is read as the offset before the change gives it.
TEST(FeedMeetings, HourlySeriesWithAnIntervalKeepTheirPhase) {
    struct Case {
        std::string rule;
        std::string dtstart;
        std::int64_t from;
        std::int64_t to;
        std::vector<std::int64_t> starts;
    };
    // The COUNT row shows the phase. Steps of seven hours from 24 October 2025 09:00 reach 20:00
    // on the 25th, which is 18:00 UTC, then 03:00 on the 26th. The clocks went back that night, so
    // this is 02:00 UTC, eight real hours later. The twelfth start, 14:00 on the 27th, is 13:00
    // UTC and past the window. In the UNTIL row the next start would be 19:00 in Berlin, or 17:00
    // UTC, an hour after the limit.
    const std::vector<Case> cases = {
        {"FREQ=HOURLY;INTERVAL=7", "20240101T000000", utc_ms(2026, 12, 14, 0), utc_ms(2026, 12, 16, 1),
         {utc_ms(2026, 12, 14, 6), utc_ms(2026, 12, 14, 13), utc_ms(2026, 12, 14, 20), utc_ms(2026, 12, 15, 3),
          utc_ms(2026, 12, 15, 10), utc_ms(2026, 12, 15, 17), utc_ms(2026, 12, 16, 0)}},
        // Over the change to summer time (30 March 2025, 02:00 CET): 23:00 CET, then 04:00 CEST; UNTIL in UTC.
        {"FREQ=HOURLY;INTERVAL=5;UNTIL=20250330T160000Z", "20240101T000000", utc_ms(2025, 3, 29, 12),
         utc_ms(2025, 3, 31, 0),
         {utc_ms(2025, 3, 29, 12), utc_ms(2025, 3, 29, 17), utc_ms(2025, 3, 29, 22), utc_ms(2025, 3, 30, 2),
          utc_ms(2025, 3, 30, 7), utc_ms(2025, 3, 30, 12)}},
        // Over the change back (25 October 2026, 03:00 CEST): 22:00 CEST, then 03:00 CET.
        {"FREQ=HOURLY;INTERVAL=5", "20240101T000000", utc_ms(2026, 10, 24, 18), utc_ms(2026, 10, 25, 18),
         {utc_ms(2026, 10, 24, 20), utc_ms(2026, 10, 25, 2), utc_ms(2026, 10, 25, 7), utc_ms(2026, 10, 25, 12),
          utc_ms(2026, 10, 25, 17)}},
        {"FREQ=HOURLY;INTERVAL=7;COUNT=12", "20251024T090000", utc_ms(2025, 10, 25, 12), utc_ms(2025, 10, 27, 12),
         {utc_ms(2025, 10, 25, 18), utc_ms(2025, 10, 26, 2), utc_ms(2025, 10, 26, 9), utc_ms(2025, 10, 26, 16),
          utc_ms(2025, 10, 26, 23), utc_ms(2025, 10, 27, 6)}},
        {"FREQ=HOURLY;INTERVAL=7", "20240101T000000", utc_ms(2026, 3, 28, 12), utc_ms(2026, 3, 30, 0),
         {utc_ms(2026, 3, 28, 12), utc_ms(2026, 3, 28, 19), utc_ms(2026, 3, 29, 1), utc_ms(2026, 3, 29, 8),
          utc_ms(2026, 3, 29, 15), utc_ms(2026, 3, 29, 22)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(starts(expand(feed(hourly_event(c.dtstart, c.rule)), c.from, c.to)), c.starts)
            << c.rule << " from " << c.dtstart;
}

// Epoch ms of a UTC date and time.
std::int64_t utc_at(int y, unsigned m, unsigned d, int h, int min) { return utc_ms(y, m, d, h) + min * 60'000; }

// Single events read as the recurrence rules of iCalendar read them; every occurrence (start and end, UTC)
// worked out by hand.
TEST(FeedMeetings, RepeatsAsTheRecurrenceRulesReadThem) {
    using Span = std::pair<std::int64_t, std::int64_t>;
    struct Case {
        const char* what;
        // Goes in between the shared UID and SUMMARY lines and END:VEVENT, so every property here
        // needs its own line break at the end.
        std::string lines;  // the VEVENT's properties
        std::int64_t from;
        std::int64_t to;
        // Ends are compared too, since a length can vary with the date. P1D from 09:00 on 24
        // October 2026 in Berlin runs to 09:00 the next day, 07:00 to 08:00 UTC, which is 25
        // hours. With P1DT2H the day is added on the wall clock first and the two hours afterwards
        // as real time.
        std::vector<Span> meetings;
    };
    // For the rows whose events last 30 minutes; rows with nominal days spell out both ends.
    const auto half_hours = [](std::vector<std::int64_t> starts) {
        std::vector<Span> out;
        for (std::int64_t s : starts) out.emplace_back(s, s + 30 * 60'000);
        return out;
    };
    // INTERVAL=3 from 09:00 visits 9, 12, 15, 18, 21, 0, 3 and 6 o'clock; of BYHOUR's 1, 2, 9 and
    // 12 that leaves 9 and 12. With WKST=SA, 2 July 2026 lies in the week from 27 June, so the
    // next week counted is that from 11 July, with the 13th, 15th and 16th. The yearly row has
    // four first Mondays to pick from, and the second is 5 April 2027, where 09:00 in Berlin is
    // 07:00 UTC.
    const std::vector<Case> cases = {
        {"BYSETPOS picks from each week's set",
         "DTSTART:20260107T090000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=2\r\n",
         utc_ms(2026, 1, 5, 0), utc_ms(2026, 1, 19, 0), half_hours({utc_ms(2026, 1, 7, 9), utc_ms(2026, 1, 14, 9)})},
        {"BYSETPOS picks from each day's set",
         "DTSTART:20260105T170000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;BYHOUR=9,13,17;BYSETPOS=-1\r\n",
         utc_ms(2026, 1, 5, 0), utc_ms(2026, 1, 8, 0),
         half_hours({utc_ms(2026, 1, 5, 17), utc_ms(2026, 1, 6, 17), utc_ms(2026, 1, 7, 17)})},
        {"an hourly INTERVAL steps from the start before BYHOUR narrows",
         "DTSTART:20260105T090000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=HOURLY;INTERVAL=3;BYHOUR=1,2,9,12\r\n",
         utc_ms(2026, 1, 5, 0), utc_ms(2026, 1, 7, 0),
         half_hours({utc_ms(2026, 1, 5, 9), utc_ms(2026, 1, 5, 12), utc_ms(2026, 1, 6, 9), utc_ms(2026, 1, 6, 12)})},
        {"a negative month day in a daily rule",
         "DTSTART:20260131T090000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;BYMONTHDAY=-1\r\n",
         utc_ms(2026, 1, 26, 0), utc_ms(2026, 4, 6, 0),
         half_hours({utc_ms(2026, 1, 31, 9), utc_ms(2026, 2, 28, 9), utc_ms(2026, 3, 31, 9)})},
        {"weeks start on WKST, counted by INTERVAL from the start's week",
         "DTSTART:20260702T100000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,TH;WKST=SA\r\n",
         utc_ms(2026, 6, 27, 0), utc_ms(2026, 7, 25, 0),
         half_hours({utc_ms(2026, 7, 2, 10), utc_ms(2026, 7, 13, 10), utc_ms(2026, 7, 15, 10), utc_ms(2026, 7, 16, 10)})},
        {"a numbered weekday in each month of BYMONTH, then BYSETPOS over the year",
         "DTSTART;TZID=Europe/Berlin:20260406T090000\r\nDURATION:PT30M\r\n"
         "RRULE:FREQ=YEARLY;BYMONTH=1,4,7,10;BYDAY=1MO;BYSETPOS=2\r\n",
         utc_ms(2027, 3, 29, 0), utc_ms(2027, 4, 12, 0), half_hours({utc_ms(2027, 4, 5, 7)})},
        {"a rule no date matches gives its start",
         "DTSTART;TZID=Europe/Berlin:20260105T100000\r\nDURATION:PT30M\r\n"
         "RRULE:FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3,4,5,6,7\r\n",
         utc_ms(2026, 1, 4, 0), utc_ms(2026, 1, 18, 0), half_hours({utc_ms(2026, 1, 5, 9)})},
        {"... and nothing after it",
         "DTSTART;TZID=Europe/Berlin:20260105T100000\r\nDURATION:PT30M\r\n"
         "RRULE:FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3,4,5,6,7\r\n",
         utc_ms(2026, 12, 14, 0), utc_ms(2026, 12, 28, 0), {}},
        {"a start the spring change skips is read with the offset before it; the series keeps 02:30",
         "DTSTART;TZID=America/New_York:20260308T023000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         utc_ms(2026, 3, 7, 0), utc_ms(2026, 3, 12, 0),
         half_hours({utc_at(2026, 3, 8, 7, 30), utc_at(2026, 3, 9, 6, 30), utc_at(2026, 3, 10, 6, 30)})},
        {"a one-off at a skipped time",
         "DTSTART;TZID=America/New_York:20260308T023000\r\nDURATION:PT30M\r\n", utc_ms(2026, 3, 8, 0),
         utc_ms(2026, 3, 9, 0), half_hours({utc_at(2026, 3, 8, 7, 30)})},
        {"an EXDATE at a skipped time removes that occurrence",
         "DTSTART;TZID=Europe/Berlin:20260327T023000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=4\r\n"
         "EXDATE;TZID=Europe/Berlin:20260329T023000\r\n",
         utc_ms(2026, 3, 26, 0), utc_ms(2026, 4, 1, 0),
         half_hours({utc_at(2026, 3, 27, 1, 30), utc_at(2026, 3, 28, 1, 30), utc_at(2026, 3, 30, 0, 30)})},
        {"RDATE without a rule",
         "DTSTART:20260323T120000Z\r\nDURATION:PT30M\r\nRDATE:20260326T120000Z\r\n", utc_ms(2026, 3, 22, 0),
         utc_ms(2026, 3, 29, 0), half_hours({utc_ms(2026, 3, 23, 12), utc_ms(2026, 3, 26, 12)})},
        {"RDATE beside a rule no date matches",
         "DTSTART:20260323T120000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n"
         "RDATE:20260326T120000Z\r\n",
         utc_ms(2026, 3, 22, 0), utc_ms(2026, 3, 29, 0), half_hours({utc_ms(2026, 3, 23, 12), utc_ms(2026, 3, 26, 12)})},
        {"UNTIL is an instant: the first 02:30 of the autumn change is before it",
         "DTSTART;TZID=Europe/Berlin:20261024T023000\r\nDURATION:PT30M\r\n"
         "RRULE:FREQ=DAILY;UNTIL=20261025T011500Z\r\n",
         utc_ms(2026, 10, 23, 0), utc_ms(2026, 10, 28, 0),
         half_hours({utc_at(2026, 10, 24, 0, 30), utc_at(2026, 10, 25, 0, 30)})},
        {"UNTIL is an instant: the skipped 02:30 is after it",
         "DTSTART;TZID=America/New_York:20260307T023000\r\nDURATION:PT30M\r\n"
         "RRULE:FREQ=DAILY;UNTIL=20260308T071000Z\r\n",
         utc_ms(2026, 3, 6, 0), utc_ms(2026, 3, 11, 0), half_hours({utc_at(2026, 3, 7, 7, 30)})},
        {"a DURATION's day is nominal: 09:00 the next day across the autumn change",
         "DTSTART;TZID=Europe/Berlin:20261024T090000\r\nDURATION:P1D\r\n", utc_ms(2026, 10, 24, 0),
         utc_ms(2026, 10, 26, 0), {{utc_ms(2026, 10, 24, 7), utc_ms(2026, 10, 25, 8)}}},
        {"... in every occurrence; its hours are exact",
         "DTSTART;TZID=Europe/Berlin:20261023T090000\r\nDURATION:P1DT2H\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
         utc_ms(2026, 10, 23, 0), utc_ms(2026, 10, 26, 0),
         {{utc_ms(2026, 10, 23, 7), utc_ms(2026, 10, 24, 9)}, {utc_ms(2026, 10, 24, 7), utc_ms(2026, 10, 25, 10)}}},
    };
    for (const Case& c : cases) {
        // Expands one event per case in a calendar of its own, so no override or second series can
        // affect the result.
        const auto meetings =
            expand(feed("BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Case\r\n" + c.lines + "END:VEVENT\r\n"), c.from, c.to);
        std::vector<Span> got;
        for (const Meeting& m : meetings) got.emplace_back(m.started_at, m.ended_at);
        // The whole list is compared, so an occurrence too many fails just as a missing one does.
        EXPECT_EQ(got, c.meetings) << c.what;
    }
}

// Whole feeds as calendar publishers write them: zones beside their events, times years ahead, extra
// periods, overrides of a series' future, names in any letter case. Every meeting (title, start and end in
// UTC) worked out by hand; the later offsets are those Python's zoneinfo gives.
TEST(FeedMeetings, FeedsAsPublishersWriteThem) {
    // Pins the zone used for times without one: 09:00 on 2 July 2040 in New York is 13:00 UTC. If
    // a named zone were missed, its event would land on New York time and fail its row.
    test::ZoneGuard machine("America/New_York");
    using Shown = std::tuple<std::string, std::int64_t, std::int64_t>;
    struct Case {
        const char* what;
        std::string text;
        std::int64_t from;
        std::int64_t to;
        std::vector<Shown> meetings;
    };
    // Takes complete components, so a case can put zone definitions ahead of its events or several
    // events side by side.
    const auto calendar = [](const std::string& body) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Publisher//Calendar//EN\r\n" + body + "END:VCALENDAR\r\n";
    };
    // The fixed UID "e" is what the hand-written overrides in the cases below refer to; changing
    // it would turn them into unrelated events.
    const auto event = [](const std::string& lines) {
        return "BEGIN:VEVENT\r\nUID:e\r\nSUMMARY:Sync\r\n" + lines + "END:VEVENT\r\n";
    };
    // The feed's own copy of Berlin's zone, as publishers add it beside events that name the IANA zone.
    const std::string berlin =
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nX-LIC-LOCATION:Europe/Berlin\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    // A zone of the feed's own: +01/+02 until 2029, then +01:30 all year.
    const std::string settled =
        "BEGIN:VTIMEZONE\r\nTZID:Harbour Time\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;UNTIL=20290325T010000Z\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;UNTIL=20281029T010000Z\r\nEND:STANDARD\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0130\r\nDTSTART:20291028T030000\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n";
    // One whose summer time starts on the second Sunday of March from 2031 on, instead of the last.
    const std::string moved =
        "BEGIN:VTIMEZONE\r\nTZID:Valley Time\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;UNTIL=20300331T010000Z\r\nEND:DAYLIGHT\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:20310309T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    const std::int64_t half = 30 * 60'000;
    // A one-hour meeting written at a local time (DTSTART's parameters and value), on a day's window.
    const auto hour = [&](const char* what, const std::string& zone, const std::string& dtstart, int y, unsigned m,
                          unsigned d, int utc_hour) {
        // The window is the UTC day of the meeting. Its end is written as d + 1, so callers pass a
        // date that is not the last of its month.
        return Case{what, calendar(zone + event("DTSTART;" + dtstart + "\r\nDURATION:PT1H\r\n")), utc_ms(y, m, d, 0),
                    utc_ms(y, m, d + 1, 0), {{"Sync", utc_ms(y, m, d, utc_hour), utc_ms(y, m, d, utc_hour + 1)}}};
    };
    // Harbour Time is at +01:30 from late 2029, so 12:00 in 2040 is 10:30 UTC. In Valley Time the
    // second Sunday of March 2040 is the 11th, so 09:00 on the 15th is already summer time and
    // 07:00 UTC; the older rule would wait until the 25th. The year 2440 has the same calendar, as
    // 400 years are a whole number of weeks. Where two overrides meet, the RECURRENCE-ID for 23
    // March names the original 09:00, not the 10:00 that the wider override gives.
    const std::vector<Case> cases = {
        hour("an IANA zone beside the feed's own copy, in 2038", berlin, "TZID=Europe/Berlin:20380701T090000", 2038, 7,
             1, 7),
        hour("a Windows zone name in 2039", "", "TZID=W. Europe Standard Time:20390704T090000", 2039, 7, 4, 7),
        hour("a floating time in 2040, on the machine's summer time", "", "VALUE=DATE-TIME:20400702T090000", 2040, 7,
             2, 13),
        {"a weekly series from 2037 keeps its wall clock over the change of March 2038",
         calendar(event("DTSTART;TZID=Europe/Berlin:20371230T090000\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY\r\n")),
         utc_ms(2038, 3, 20, 0), utc_ms(2038, 4, 1, 0),
         {{"Sync", utc_ms(2038, 3, 24, 8), utc_ms(2038, 3, 24, 8) + half},
          {"Sync", utc_ms(2038, 3, 31, 7), utc_ms(2038, 3, 31, 7) + half}}},
        {"a feed's zone whose last observance, from 2029, has no end",
         calendar(settled + event("DTSTART;TZID=Harbour Time:20400702T120000\r\nDURATION:PT1H\r\n")),
         utc_ms(2040, 7, 2, 0), utc_ms(2040, 7, 3, 0),
         {{"Sync", utc_at(2040, 7, 2, 10, 30), utc_at(2040, 7, 2, 11, 30)}}},
        hour("... and before it, summer time in 2028", settled, "TZID=Harbour Time:20280703T120000", 2028, 7, 3, 10),
        hour("a feed's zone whose summer time moved in 2031, in a year unlike 2033 to 2037", moved,
             "TZID=Valley Time:20400315T090000", 2040, 3, 15, 7),
        hour("... four centuries later", moved, "TZID=Valley Time:24400315T090000", 2440, 3, 15, 7),
        hour("... and in a year like 2033", moved, "TZID=Valley Time:20390315T090000", 2039, 3, 15, 7),
        {"RDATE periods, each with its own length",
         calendar(event("DTSTART:20260310T200000Z\r\nDURATION:PT1H\r\n"
                        "RDATE;VALUE=PERIOD:20260312T200000Z/PT2H,20260313T090000Z/20260313T093000Z\r\n")),
         utc_ms(2026, 3, 9, 0), utc_ms(2026, 3, 16, 0),
         {{"Sync", utc_ms(2026, 3, 10, 20), utc_ms(2026, 3, 10, 21)},
          {"Sync", utc_ms(2026, 3, 12, 20), utc_ms(2026, 3, 12, 22)},
          {"Sync", utc_ms(2026, 3, 13, 9), utc_ms(2026, 3, 13, 9) + half}}},
        {"an override of this and the future moves, lengthens and renames the later occurrences",
         calendar(event("DTSTART:20260302T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n") +
                  "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20260316T090000Z\r\n"
                  "SUMMARY:Sync (new slot)\r\nDTSTART:20260316T100000Z\r\nDTEND:20260316T113000Z\r\nEND:VEVENT\r\n"),
         utc_ms(2026, 3, 2, 0), utc_ms(2026, 4, 6, 0),
         {{"Sync", utc_ms(2026, 3, 2, 9), utc_ms(2026, 3, 2, 10)},
          {"Sync", utc_ms(2026, 3, 9, 9), utc_ms(2026, 3, 9, 10)},
          {"Sync (new slot)", utc_ms(2026, 3, 16, 10), utc_ms(2026, 3, 16, 11) + half},
          {"Sync (new slot)", utc_ms(2026, 3, 23, 10), utc_ms(2026, 3, 23, 11) + half},
          {"Sync (new slot)", utc_ms(2026, 3, 30, 10), utc_ms(2026, 3, 30, 11) + half}}},
        {"... while a later override of one occurrence still moves that one",
         calendar(event("DTSTART:20260302T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n") +
                  "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20260316T090000Z\r\n"
                  "SUMMARY:Sync (new slot)\r\nDTSTART:20260316T100000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID:20260323T090000Z\r\nSUMMARY:Sync (Tuesday)\r\n"
                  "DTSTART:20260324T150000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"),
         utc_ms(2026, 3, 16, 0), utc_ms(2026, 4, 6, 0),
         {{"Sync (new slot)", utc_ms(2026, 3, 16, 10), utc_ms(2026, 3, 16, 11)},
          {"Sync (Tuesday)", utc_ms(2026, 3, 24, 15), utc_ms(2026, 3, 24, 16)},
          {"Sync (new slot)", utc_ms(2026, 3, 30, 10), utc_ms(2026, 3, 30, 11)}}},
        {"a cancelled override of the future ends the series there",
         calendar(event("DTSTART:20260302T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\n") +
                  "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20260316T090000Z\r\nSTATUS:CANCELLED\r\n"
                  "DTSTART:20260316T090000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"),
         utc_ms(2026, 3, 2, 0), utc_ms(2026, 4, 6, 0),
         {{"Sync", utc_ms(2026, 3, 2, 9), utc_ms(2026, 3, 2, 10)}, {"Sync", utc_ms(2026, 3, 9, 9), utc_ms(2026, 3, 9, 10)}}},
        {"names, parameters and their values in lower case",
         "begin:vcalendar\r\nversion:2.0\r\nbegin:vevent\r\nuid:l\r\nsummary:Lower\r\n"
         "dtstart;tzid=Europe/Berlin:20260310T090000\r\nduration:PT1H\r\nrrule:freq=daily;count=3\r\n"
         "end:vevent\r\nbegin:vevent\r\nuid:l\r\nrecurrence-id;range=thisandfuture;tzid=Europe/Berlin:20260311T090000\r\n"
         "summary:Lower (later)\r\ndtstart;tzid=Europe/Berlin:20260311T100000\r\nduration:PT1H\r\nend:vevent\r\n"
         "begin:vevent\r\nsummary:All day\r\ndtstart;value=date:20260310\r\nend:vevent\r\nend:vcalendar\r\n",
         utc_ms(2026, 3, 9, 0), utc_ms(2026, 3, 14, 0),
         {{"Lower", utc_ms(2026, 3, 10, 8), utc_ms(2026, 3, 10, 9)},
          {"Lower (later)", utc_ms(2026, 3, 11, 9), utc_ms(2026, 3, 11, 10)},
          {"Lower (later)", utc_ms(2026, 3, 12, 9), utc_ms(2026, 3, 12, 10)}}},
    };
    for (const Case& c : cases) {
        std::vector<Shown> got;
        if (auto cal = parse_ics(c.text)) {
            auto meetings = expand_feed(*cal, Link{"l", "Feed", "u"}, c.from, c.to).meetings;
            // Overrides and extra dates need not come out in time order, so the meetings are
            // sorted by start before the comparison; equal starts keep the order they came in.
            std::ranges::stable_sort(meetings, {}, &Meeting::started_at);
            for (const Meeting& m : meetings) got.emplace_back(m.title, m.started_at, m.ended_at);
        } else {
            // A failed parse becomes a row carrying the error text, which cannot equal the
            // expected meetings and so shows the reason in the failure message.
            got.emplace_back(cal.error(), 0, 0);
        }
        EXPECT_EQ(got, c.meetings) << c.what;
    }
}

// Rules that count every second at 03:00 since 1990 each walk to their cap, and together to the call's
// budget; the event before them still shows in full.
TEST(FeedMeetings, CountedWalksStopAtTheirCap) {
    // This event stands first in the feed, so it is expanded before the costly rules use up the
    // budget they share.
    std::string events = "BEGIN:VEVENT\r\nUID:plain\r\nSUMMARY:Plain\r\nDTSTART:20261214T090000Z\r\n"
                         "DURATION:PT1H\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
    // BYHOUR=3 together with COUNT leaves no way to jump: the matching seconds have to be counted
    // one by one from 1990. Forty such events are enough to test the limit of the whole call, not
    // just that of a single event.
    for (int i = 0; i < 40; ++i)
        events += "BEGIN:VEVENT\r\nUID:tick-" + std::to_string(i) +
                  "\r\nSUMMARY:Tick\r\nDTSTART:19900101T030000Z\r\nDURATION:PT1S\r\n"
                  "RRULE:FREQ=SECONDLY;BYHOUR=3;COUNT=2000000000\r\nEND:VEVENT\r\n";
    auto cal = parse_ics(feed(events));
    ASSERT_TRUE(cal);
    const std::int64_t week = utc_ms(2026, 12, 14, 0);
    auto expansion = expand_feed(*cal, Link{"l", "n", "u"}, week, week + 7 * kDay);
    // All forty are reported, whether an event was stopped by its own cap or by the budget of the
    // call.
    EXPECT_EQ(expansion.cut_events, 40);
    std::vector<std::string> titles;
    for (const auto& m : expansion.meetings) titles.push_back(m.title);
    // One title for each day from 14 to 20 December and no Tick, so a cut event adds no partial
    // meetings here.
    EXPECT_EQ(titles, std::vector<std::string>(7, "Plain"));
}

TEST(FeedMeetings, RulesNoDateMatchesAreRefusedAtOnce) {
    auto cal = parse_ics(test::never_matching_feed(50));
    ASSERT_TRUE(cal);
    const std::int64_t week = utc_ms(2026, 12, 14, 0);
    auto expansion = expand_feed(*cal, Link{"l", "Odd", "u"}, week, week + 7 * kDay);
    // The feed built with 50 contains 100 events with such rules. They are counted as refused and
    // not as cut, which means that no walk was begun for them that then hit a limit.
    EXPECT_EQ(expansion.refused_events, 100);
    EXPECT_EQ(expansion.cut_events, 0);
    // The window around 1 January 2024 holds the events' own starts, all at 08:00 UTC, and each is
    // shown once; the window in 2026 above has nothing to show.
    EXPECT_TRUE(expansion.meetings.empty());
    // Like a rule that does not read: the start alone.
    EXPECT_EQ(starts(expand_feed(*cal, Link{"l", "Odd", "u"}, utc_ms(2024, 1, 1, 0), utc_ms(2024, 1, 2, 0)).meetings),
              std::vector<std::int64_t>(100, utc_ms(2024, 1, 1, 8)));
}

TEST(RepeatRules, WhichCanMatch) {
    // February has at most 29 days, so neither day 30 nor the 30th from its end exists. Day 366 is
    // 31 December and never in January, whereas the 366th from the end is 1 January of a leap
    // year. A February of 29 days that begins on a Monday has five of them. A month's last Friday
    // is the 22nd at the earliest, so days 1 to 21 miss it. A BYSETPOS beyond the largest possible
    // set never matches: nine Mondays in a month, or a third time out of two hours.
    const std::pair<const char*, bool> cases[] = {
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", false},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", true},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-30", false},
        {"FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4,6,9,11", false},
        {"FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4,5", true},
        {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", false},
        {"FREQ=HOURLY;BYMONTH=4;BYMONTHDAY=31", false},
        {"FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1", false},
        {"FREQ=YEARLY;BYYEARDAY=-366;BYMONTH=1", true},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO", true},
        {"FREQ=YEARLY;BYMONTH=2;BYDAY=5MO", true},
        {"FREQ=MONTHLY;BYDAY=6MO", false},
        {"FREQ=MONTHLY;BYSETPOS=9;BYDAY=MO", false},
        {"FREQ=MONTHLY;BYSETPOS=5;BYDAY=MO", true},
        {"FREQ=MONTHLY;BYSETPOS=-1;BYDAY=MO,TU,WE,TH,FR", true},
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", true},
        {"FREQ=MONTHLY;BYDAY=1TH", true},
        {"FREQ=DAILY", true},
        // A numbered weekday is one a month with BYMONTH: four sets of one to pick from.
        {"FREQ=YEARLY;BYMONTH=1,4,7,10;BYDAY=1MO;BYSETPOS=2", true},
        {"FREQ=YEARLY;BYMONTH=1,4,7,10;BYDAY=1MO;BYSETPOS=-4", true},
        {"FREQ=YEARLY;BYMONTH=1,4,7,10;BYDAY=1MO;BYSETPOS=5", false},
        {"FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3,4,5,6,7", false},
        {"FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=29,30,31", true},
        {"FREQ=MONTHLY;BYDAY=-1FR;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21", false},
        {"FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO", true},
        {"FREQ=YEARLY;BYWEEKNO=53;BYMONTH=6", false},
        {"FREQ=YEARLY;BYDAY=53FR", true},
        {"FREQ=DAILY;BYHOUR=9,17;BYSETPOS=3", false},
        {"FREQ=DAILY;BYHOUR=9,17;BYSETPOS=-2", true},
        {"FREQ=HOURLY;BYMINUTE=0,30;BYSETPOS=2", true},
        {"FREQ=WEEKLY;BYDAY=MO,TU;BYSETPOS=3", false},
        {"FREQ=WEEKLY;BYMONTH=2;BYDAY=MO;BYSETPOS=1", true},
        {"FREQ=SECONDLY;BYSECOND=60", false},
    };
    for (const auto& [text, can_match] : cases) {
        const auto rule = read_repeat_rule(text);
        // Being unable to match is a property of a rule that reads, so a rule that fails to parse
        // must stop the test here and not pass as "cannot match".
        ASSERT_TRUE(rule) << text;
        EXPECT_EQ(rule_can_match(*rule), can_match) << text;
    }
    // These fail earlier, in the reader: an unknown frequency, numbers out of range, a zero where
    // counting starts at one, and a calendar scale extension.
    for (const char* unreadable : {"FREQ=SOMETIMES", "FREQ=YEARLY;BYMONTH=13", "FREQ=DAILY;INTERVAL=0",
                                   "FREQ=MONTHLY;BYMONTHDAY=0", "FREQ=YEARLY;RSCALE=CHINESE;BYMONTH=5L"})
        EXPECT_FALSE(read_repeat_rule(unreadable)) << unreadable;
}

// The benchmark's feed: the meetings are those the app gave before it jumped and remembered series (their
// count and the digest of their JSON, per window), on a first call and on calls that reuse what a first
// one learned; a changed download is expanded afresh. A start that its rule does not give (a Thursday start
// of a Monday-Wednesday-Friday rule) is the series' first occurrence all the same, and counts towards COUNT:
// two such starts show in June 2019, and three COUNT series end a week sooner than in the walk that left
// them out.
TEST(FeedMeetings, BenchmarkFeedGivesTheSameMeetingsThroughTheFasterPath) {
    // Fixes the machine's zone so that the digests below cannot vary with the computer that runs
    // the test.
    test::ZoneGuard zone("Europe/London");
    struct Window {
        std::int64_t from;
        std::int64_t to;
        std::size_t count;
        // SHA-256 of the meetings' JSON, so a change in any title, time, calendar name, order or
        // in the JSON format itself makes it differ. The count beside it helps to tell a missing
        // meeting from a changed one.
        const char* digest;
    };
    // The order is deliberate in its effect: the windows go from 2026 back to 2019, then to spring
    // 2026 and on to 2030, so what was remembered of a series has to serve earlier windows as well
    // as later ones.
    const Window windows[] = {
        {utc_ms(2026, 12, 14, 0), utc_ms(2026, 12, 21, 0), 2187,
         "86d11f3cd9556b189bf7baed572dc7a98a944df9c4f2366b0010f4c4b12cf799"},
        {utc_ms(2019, 6, 3, 0), utc_ms(2019, 6, 10, 0), 446,
         "be7823cdf12c1056ad427a9f39b1674208dc5c3df2f993b2edd1df23db8ed59d"},
        {utc_ms(2026, 3, 29, 0), utc_ms(2026, 3, 30, 0), 217,
         "ee40fd0a653ba6403e6753f7d0d4a0af3f2cecd45f11f93c460c51668a7aad48"},
        {utc_ms(2030, 1, 7, 0), utc_ms(2030, 1, 14, 0), 2185,
         "c338252b6481d8d149981f5f0c982b68cda2f191a6484389f23fb955d61295a8"},
    };
    const std::string body = test::thousand_event_feed();
    auto cal = parse_ics(body);
    ASSERT_TRUE(cal);
    const Link link{"link-1", "Company", "u"};
    // Each window's meetings as the command orders them (no two share a title).
    const auto in_order = [](std::vector<Meeting> meetings) {
        // Sorts by start and then by end; where both are equal the feed's order remains. Results
        // of the command can then be compared as plain strings with results of expand_feed.
        std::ranges::stable_sort(meetings, [](const Meeting& a, const Meeting& b) {
            return std::tie(a.started_at, a.ended_at) < std::tie(b.started_at, b.ended_at);
        });
        return meetings_json(meetings);
    };
    std::vector<std::string> expected;
    for (const Window& w : windows) {
        auto expansion = expand_feed(*cal, link, w.from, w.to);
        EXPECT_EQ(expansion.cut_events, 0);
        EXPECT_EQ(expansion.meetings.size(), w.count);
        // The digest is taken in the order expand_feed returns, before sorting. It has to come
        // ahead of the next line, which moves the meetings away.
        EXPECT_EQ(sha256_hex(meetings_json(expansion.meetings)), w.digest) << w.from;
        expected.push_back(in_order(std::move(expansion.meetings)));
    }

    // The handler captures this string by reference, so assigning to it later changes what the
    // same address serves.
    std::string served = body;
    test::FakeHttpServer server{[&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served, "text/calendar");
    }};
    MemoryCredentialStore credentials;
    ASSERT_TRUE(save_calendar_links(&credentials, {Link{"link-1", "Company", server.base_url() + "/c.ics"}}));
    // Two caches are involved: one for downloaded feeds, one for what was expanded from them. Both
    // start empty, so the first call below does the full work.
    clear_feed_cache();
    clear_meetings_cache();
    // The current time passed in is the same for all calls, so the cached download does not age
    // between them. The null pointer stands for the desktop's calendars, which leaves the feed as
    // the single source.
    const auto collect = [&](std::int64_t from, std::int64_t to) {
        return collect_calendar_events(TrackingSettings{}, from, to, windows[0].from, {nullptr, &credentials})
            .meetings;
    };
    // Each window twice (the second remembered), then each a day later, reusing what the earlier windows
    // learned of the series (ended ones are not walked again), against an expansion that starts afresh.
    for (std::size_t i = 0; i < std::size(windows); ++i) {
        // The same call twice in a row: the first expands, the second may answer from memory, and
        // both must equal the fresh expansion made above.
        EXPECT_EQ(meetings_json(collect(windows[i].from, windows[i].to)), expected[i]) << i;
        EXPECT_EQ(meetings_json(collect(windows[i].from, windows[i].to)), expected[i]) << i;
    }
    // Shifting by a day asks for windows that were not requested before, so a remembered result
    // cannot simply be repeated, yet what was learned of each series can be used.
    for (const Window& w : windows) {
        EXPECT_EQ(meetings_json(collect(w.from + kDay, w.to + kDay)),
                  in_order(expand_feed(*cal, link, w.from + kDay, w.to + kDay).meetings))
            << w.from;
    }

    // The same address with another body: its meetings, not the remembered ones.
    served = feed("BEGIN:VEVENT\r\nSUMMARY:Only\r\nDTSTART:20261215T090000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n");
    // Needed because the fixed time would otherwise keep the old download valid. The meetings
    // cache is left filled on purpose, so the check below proves that it notices the changed body.
    clear_feed_cache();
    const auto fresh = collect(windows[0].from, windows[0].to);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].title, "Only");
    // The cache is shared by the whole process, so what this test stored is removed before others
    // run.
    clear_meetings_cache();
}

TEST(MeetingProvider, FirstPatternInOrderWins) {
    EXPECT_EQ(meeting_provider({"https://meet.google.com/abc-defg-hij"}), "Google Meet");
    // The Teams address comes first in the list, yet Zoom is reported: the order of the patterns
    // decides, not that of the texts. The host matches in any letter case.
    EXPECT_EQ(meeting_provider({"https://teams.live.com/meet/1", "https://ACME.zoom.us/j/1"}), "Zoom");
    EXPECT_EQ(meeting_provider({"https://acme.webex.com/meet/x"}), "Webex");
    // The bare words "zoom.us" do not count as a meeting address, and without a match the result
    // is absent, not an empty name.
    EXPECT_EQ(meeting_provider({"zoom.us", "meeting room"}), std::nullopt);
}

// Builds a plain timed event; tests that need a whole-day, free, declined or cancelled one set
// that flag afterwards. The calendar's name is derived from its id, so expectations can tell
// desktop meetings from those of feeds.
SystemEvent event(std::string calendar, std::string title, std::int64_t start, std::int64_t end) {
    SystemEvent e;
    e.calendar_id = std::move(calendar);
    e.calendar_name = e.calendar_id == "cal-a" ? "Work (desktop)" : "Other (desktop)";
    e.title = std::move(title);
    e.started_at = start;
    e.ended_at = end;
    return e;
}

// The command over both sources: the desktop's calendars (fake) and feeds from a local server.
class MeetingsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        clear_feed_cache();
        // Puts the fake in place of the real calendars. The context keeps a plain pointer to a
        // member of this fixture, so it is valid for as long as the test runs.
        app.context.calendars = &system;
        // Noon on the test's Monday; the cache test measures the age of downloads from here.
        app.clock.set(kMonday + 12 * kHour);
    }
    // The stored list is replaced as a whole on saving, so the links added so far are kept in a
    // member and written again each time.
    void add_link(const std::string& id, const std::string& name, const std::string& path) {
        links.push_back(Link{id, name, server.base_url() + path});
        ASSERT_TRUE(save_calendar_links(&app.credentials, links));
    }
    // Goes through the settings parser instead of filling the struct, so the JSON names used in
    // the tests are the ones the app reads.
    void set_tracking(const std::string& json) {
        auto parsed = parse_json(json);
        auto settings = parse_tracking_settings(*parsed);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(save_tracking_settings(*app.store, *settings));
    }
    std::string meetings(std::int64_t from, std::int64_t to) {
        return app.ok("meetings", R"({"from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(to) + "}");
    }

    test::TestApp app;
    FakeSystemCalendars system;
    std::vector<Link> links;
    // Counts every request that reaches the server, including those answered with 404, and so
    // shows whether a feed was fetched or came from the cache.
    int downloads = 0;
    test::FakeHttpServer server{[this](const httplib::Request& req, httplib::Response& res) {
        ++downloads;
        if (req.path == "/team.ics")
            res.set_content(feed("BEGIN:VEVENT\r\nSUMMARY:  standup \r\nDTSTART:20250310T090000Z\r\n"
                                 "DURATION:PT15M\r\nEND:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nSUMMARY:Review\r\nDTSTART:20250310T140000Z\r\n"
                                 "DURATION:PT1H\r\nEND:VEVENT\r\n"),
                            "text/calendar");
        else if (req.path == "/other.ics")
            res.set_content(feed("BEGIN:VEVENT\r\nSUMMARY:Review\r\nDTSTART:20250310T140000Z\r\n"
                                 "DURATION:PT1H\r\nEND:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nSUMMARY:Lunch talk\r\nDTSTART:20250310T120000Z\r\n"
                                 "DURATION:PT1H\r\nEND:VEVENT\r\n"),
                            "text/calendar");
        else
            res.status = 404;
    }};
};

TEST_F(MeetingsCommand, BothSourcesSortedWithDuplicatesOnce) {
    set_tracking(R"({"macCalendar":true})");
    // One event that is also in a feed, one with a blank title, and five that must not be shown: a
    // whole day, declined, free, cancelled, and one without a calendar id.
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 9 * kHour + 15 * 60'000),
                         event("cal-a", "   ", kMonday + 16 * kHour, kMonday + 17 * kHour),
                         event("cal-a", "All day", kMonday, kMonday + kDay),
                         event("cal-a", "Declined", kMonday + 10 * kHour, kMonday + 11 * kHour),
                         event("cal-a", "Free", kMonday + 10 * kHour, kMonday + 11 * kHour),
                         event("cal-a", "Cancelled", kMonday + 10 * kHour, kMonday + 11 * kHour),
                         event("", "No calendar", kMonday + 10 * kHour, kMonday + 11 * kHour)};
    system.event_list[2].all_day = true;
    system.event_list[3].declined_by_user = true;
    system.event_list[4].free = true;
    system.event_list[5].cancelled = true;
    add_link("link-1", "Team", "/team.ics");
    add_link("link-2", "Other", "/other.ics");
    // "Standup" and the feed's "  standup " have the same times, so they are one meeting despite
    // letter case and blanks, and the desktop's version is kept. "Review" is in both feeds and is
    // shown for the first link. The blank title becomes "Busy". The result is ordered by start
    // across the sources.
    EXPECT_EQ(meetings(kMonday, kMonday + kDay),
              R"j([{"title":"Standup","calendar":"Work (desktop)","startedAt":1741597200000,"endedAt":1741598100000},)j"
              R"j({"title":"Lunch talk","calendar":"Other","startedAt":1741608000000,"endedAt":1741611600000},)j"
              R"j({"title":"Review","calendar":"Team","startedAt":1741615200000,"endedAt":1741618800000},)j"
              R"j({"title":"Busy","calendar":"Work (desktop)","startedAt":1741622400000,"endedAt":1741626000000}])j");
    EXPECT_EQ(downloads, 2);
    // Within 15 minutes the feeds come from the cache.
    app.clock.set(kMonday + 12 * kHour + 899'999);
    // The result is ignored; the call is made for its effect on the download counter, one
    // millisecond before the limit.
    meetings(kMonday, kMonday + kDay);
    EXPECT_EQ(downloads, 2);
    // 900,000 ms are exactly 15 minutes. At that age a download is no longer used, so both feeds
    // are fetched again and the counter goes from 2 to 4.
    app.clock.set(kMonday + 12 * kHour + 900'000);
    meetings(kMonday, kMonday + kDay);
    EXPECT_EQ(downloads, 4);
}

TEST_F(MeetingsCommand, SwitchedOffCalendarsAndFailingFeeds) {
    // One list switches off both kinds of source: desktop calendars by their id and feeds by the
    // id of their link.
    set_tracking(R"({"macCalendar":true,"skipCalendars":["cal-a","link-2","link-3"]})");
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 10 * kHour)};
    add_link("link-1", "Team", "/team.ics");
    add_link("link-2", "Other", "/other.ics");
    add_link("link-3", "Gone while off", "/missing.ics");
    add_link("link-4", "Gone", "/missing.ics?token=secret");
    // Calls the collector directly, because the notes about failed feeds are part of its result
    // and not of the JSON list compared elsewhere.
    auto collected = collect_calendar_events(load_tracking_settings(*app.store), kMonday, kMonday + kDay,
                                             app.clock.now_ms(), {&system, &app.credentials});
    // Both come from the Team feed. The desktop event and the Other feed are switched off, and a
    // failing feed does not take the working one down with it.
    ASSERT_EQ(collected.meetings.size(), 2u);
    EXPECT_EQ(collected.meetings[0].calendar, "Team");
    // There is one note, for the failing feed that is switched on. It gives the link's name and
    // the server's answer but not the address, which here carries a token.
    EXPECT_EQ(collected.notes, (std::vector<std::string>{"Couldn't read the \u201cGone\u201d calendar: it answered 404 "
                                                         "Not Found."}));
    // One request is for the Team feed and one for the failing link-4.
    EXPECT_EQ(downloads, 2);  // the switched-off feeds are not even fetched
}

TEST_F(MeetingsCommand, EmptyRangeReadsNothingAndDesktopNeedsTheSwitchAndAccess) {
    set_tracking(R"({"macCalendar":true})");
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 10 * kHour)};
    add_link("link-1", "Team", "/team.ics");
    // A window that is empty or runs backwards gives an empty list and not an error. The counters
    // below show that this is decided before a source is read.
    EXPECT_EQ(meetings(kMonday, kMonday), "[]");
    EXPECT_EQ(meetings(kMonday, kMonday - 1), "[]");
    EXPECT_EQ(system.event_reads, 0);
    EXPECT_EQ(downloads, 0);

    // Without access the desktop is skipped and the feeds are still shown. The feed's title
    // appears with its blanks trimmed but its lower case kept, as there is no desktop twin to
    // replace it.
    system.access_value = CalendarAccess::Denied;
    EXPECT_EQ(meetings(kMonday + 9 * kHour, kMonday + 10 * kHour),
              R"([{"title":"standup","calendar":"Team","startedAt":1741597200000,"endedAt":1741598100000}])");
    // Now the other condition is missing: access is granted but the setting is off. Both are
    // needed, so the read counter is still zero at the end.
    system.access_value = CalendarAccess::Granted;
    set_tracking(R"({"macCalendar":false})");
    meetings(kMonday + 9 * kHour, kMonday + 10 * kHour);
    EXPECT_EQ(system.event_reads, 0);
}

TEST_F(MeetingsCommand, UnreadableLinkListBecomesANote) {
    // A store whose reads fail with a platform error, as a locked keychain would, and not with "no
    // such item", which would merely mean that there are no links.
    struct Broken final : CredentialStore {
        std::expected<std::string, CredentialError> read(std::string_view) override {
            return std::unexpected(platform_failure("locked"));
        }
        std::expected<void, CredentialError> write(std::string_view, std::string_view) override { return {}; }
        std::expected<void, CredentialError> remove(std::string_view) override { return {}; }
    } broken;
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 10 * kHour)};
    TrackingSettings settings;
    settings.mac_calendar = true;
    auto collected = collect_calendar_events(settings, kMonday, kMonday + kDay, kMonday, {&system, &broken});
    // The desktop's event is still collected, so a failure to load the links costs the feeds
    // alone.
    EXPECT_EQ(collected.meetings.size(), 1u);
    ASSERT_EQ(collected.notes.size(), 1u);
    // Compares the beginning only, since the text after it comes from the error's own wording.
    EXPECT_TRUE(collected.notes[0].starts_with("Couldn't load calendar links: ")) << collected.notes[0];
}

}  // namespace
}  // namespace tt
