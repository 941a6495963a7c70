#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "calendar/links.h"
#include "calendar/meetings.h"
#include "fakes/fake_server.h"
#include "platform/fake/fake_system_calendars.h"
#include "support/test_app.h"
#include "support/zone_guard.h"

namespace tt {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
// Monday 2025-03-10 00:00 UTC.
constexpr std::int64_t kMonday = 1'741'564'800'000;

std::string feed(const std::string& body, const std::string& name = "Work") {
    return "BEGIN:VCALENDAR\r\nX-WR-CALNAME:" + name + "\r\n" + body + "END:VCALENDAR\r\n";
}

std::vector<Meeting> expand(const std::string& text, std::int64_t from, std::int64_t to) {
    auto cal = parse_ics(text);
    EXPECT_TRUE(cal);
    if (!cal) return {};
    return expand_feed(*cal, Link{"link-1", "Work", "https://example.com/a.ics"}, from, to).meetings;
}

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
    const std::string text = feed(kWeekly + "EXDATE:20250317T090000Z\r\nEND:VEVENT\r\n"
                                  // 24 March moved to Tuesday 14:00; 31 March cancelled.
                                  "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Planning (moved)\r\n"
                                  "RECURRENCE-ID:20250324T090000Z\r\nDTSTART:20250325T140000Z\r\n"
                                  "DTEND:20250325T150000Z\r\nEND:VEVENT\r\n"
                                  "BEGIN:VEVENT\r\nUID:weekly\r\nRECURRENCE-ID:20250331T090000Z\r\nSTATUS:CANCELLED\r\n"
                                  "DTSTART:20250331T090000Z\r\nDTEND:20250331T100000Z\r\nEND:VEVENT\r\n");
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
    auto cal = parse_ics(feed(events, "me@example.com"));
    ASSERT_TRUE(cal);
    auto meetings = expand_feed(*cal, Link{"l", "me@example.com", "u"}, kMonday, kMonday + kDay).meetings;
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].title, "Someone else declined");
    EXPECT_EQ(meetings[1].title, "Busy");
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
    auto meetings = expand(text, kMonday, kMonday + kDay);
    std::vector<std::string> titles;
    for (const auto& m : meetings) titles.push_back(m.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Running", "Bad rule", "Invalid month"}));
}

TEST(FeedMeetings, RunawayRulesAreBounded) {
    // Every second since 1990, without end: the expansion stops at its cap instead of stalling.
    const std::string text = feed(
        "BEGIN:VEVENT\r\nSUMMARY:Tick\r\nDTSTART:19900101T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Every minute\r\nDTSTART:20250310T000000Z\r\nDURATION:PT1M\r\n"
        "RRULE:FREQ=MINUTELY\r\nEND:VEVENT\r\n");
    auto cal = parse_ics(text);
    ASSERT_TRUE(cal);
    auto expansion = expand_feed(*cal, Link{"l", "n", "u"}, kMonday, kMonday + kDay);
    EXPECT_EQ(expansion.cut_events, 1);
    EXPECT_EQ(expansion.meetings.size(), 500u);  // the minutely one: its first 500 in the window
    EXPECT_EQ(expansion.meetings.front().started_at, kMonday);
}

TEST(MeetingProvider, FirstPatternInOrderWins) {
    EXPECT_EQ(meeting_provider({"https://meet.google.com/abc-defg-hij"}), "Google Meet");
    EXPECT_EQ(meeting_provider({"https://teams.live.com/meet/1", "https://ACME.zoom.us/j/1"}), "Zoom");
    EXPECT_EQ(meeting_provider({"https://acme.webex.com/meet/x"}), "Webex");
    EXPECT_EQ(meeting_provider({"zoom.us", "meeting room"}), std::nullopt);
}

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
        app.context.calendars = &system;
        app.clock.set(kMonday + 12 * kHour);
    }
    void add_link(const std::string& id, const std::string& name, const std::string& path) {
        links.push_back(Link{id, name, server.base_url() + path});
        ASSERT_TRUE(save_calendar_links(&app.credentials, links));
    }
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
    EXPECT_EQ(meetings(kMonday, kMonday + kDay),
              R"j([{"title":"Standup","calendar":"Work (desktop)","startedAt":1741597200000,"endedAt":1741598100000},)j"
              R"j({"title":"Lunch talk","calendar":"Other","startedAt":1741608000000,"endedAt":1741611600000},)j"
              R"j({"title":"Review","calendar":"Team","startedAt":1741615200000,"endedAt":1741618800000},)j"
              R"j({"title":"Busy","calendar":"Work (desktop)","startedAt":1741622400000,"endedAt":1741626000000}])j");
    EXPECT_EQ(downloads, 2);
    // Within 15 minutes the feeds come from the cache.
    app.clock.set(kMonday + 12 * kHour + 899'999);
    meetings(kMonday, kMonday + kDay);
    EXPECT_EQ(downloads, 2);
    app.clock.set(kMonday + 12 * kHour + 900'000);
    meetings(kMonday, kMonday + kDay);
    EXPECT_EQ(downloads, 4);
}

TEST_F(MeetingsCommand, SwitchedOffCalendarsAndFailingFeeds) {
    set_tracking(R"({"macCalendar":true,"skipCalendars":["cal-a","link-2","link-3"]})");
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 10 * kHour)};
    add_link("link-1", "Team", "/team.ics");
    add_link("link-2", "Other", "/other.ics");
    add_link("link-3", "Gone while off", "/missing.ics");
    add_link("link-4", "Gone", "/missing.ics?token=secret");
    auto collected = collect_calendar_events(load_tracking_settings(*app.store), kMonday, kMonday + kDay,
                                             app.clock.now_ms(), {&system, &app.credentials});
    ASSERT_EQ(collected.meetings.size(), 2u);
    EXPECT_EQ(collected.meetings[0].calendar, "Team");
    EXPECT_EQ(collected.notes, (std::vector<std::string>{"Couldn't read the \u201cGone\u201d calendar: it answered 404 "
                                                         "Not Found."}));
    EXPECT_EQ(downloads, 2);  // the switched-off feeds are not even fetched
}

TEST_F(MeetingsCommand, EmptyRangeReadsNothingAndDesktopNeedsTheSwitchAndAccess) {
    set_tracking(R"({"macCalendar":true})");
    system.event_list = {event("cal-a", "Standup", kMonday + 9 * kHour, kMonday + 10 * kHour)};
    add_link("link-1", "Team", "/team.ics");
    EXPECT_EQ(meetings(kMonday, kMonday), "[]");
    EXPECT_EQ(meetings(kMonday, kMonday - 1), "[]");
    EXPECT_EQ(system.event_reads, 0);
    EXPECT_EQ(downloads, 0);

    system.access_value = CalendarAccess::Denied;
    EXPECT_EQ(meetings(kMonday + 9 * kHour, kMonday + 10 * kHour),
              R"([{"title":"standup","calendar":"Team","startedAt":1741597200000,"endedAt":1741598100000}])");
    system.access_value = CalendarAccess::Granted;
    set_tracking(R"({"macCalendar":false})");
    meetings(kMonday + 9 * kHour, kMonday + 10 * kHour);
    EXPECT_EQ(system.event_reads, 0);
}

TEST_F(MeetingsCommand, UnreadableLinkListBecomesANote) {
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
    EXPECT_EQ(collected.meetings.size(), 1u);
    ASSERT_EQ(collected.notes.size(), 1u);
    EXPECT_TRUE(collected.notes[0].starts_with("Couldn't load calendar links: ")) << collected.notes[0];
}

}  // namespace
}  // namespace tt
