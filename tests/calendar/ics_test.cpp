/*
 * Drives the iCalendar reader with short literal feeds and checks the fields it returns. Most
 * tests wrap event lines in a calendar, parse them and look at a single event, so a failure points
 * at one property. Others call the zone, duration and text helpers directly. Times are compared as
 * UTC seconds, and tests whose result hangs on the machine's zone pin it first with a guard. The
 * zone tests also read the system's time zone database, so their expected offsets and footer
 * assume its current rules.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "calendar/ics.h"
#include "calendar/zone_rule.h"
#include "support/zone_guard.h"

namespace tt {
namespace {

// The body is pasted in unchanged, so its last line must already end in a line break; otherwise
// END:VCALENDAR would run on from it and never be seen as a line of its own.
std::string feed(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

// Uses EXPECT rather than ASSERT because an ASSERT macro returns without a value, which does not
// compile in a function that returns an event.
IcsEvent only_event(const std::string& event_lines) {
    auto cal = parse_ics(feed("BEGIN:VEVENT\r\n" + event_lines + "END:VEVENT\r\n"));
    EXPECT_TRUE(cal.has_value());
    EXPECT_EQ(cal->events.size(), 1u);
    // With no event, an empty one goes back to the caller, so the test reports a failed
    // expectation instead of indexing into an empty vector.
    return cal->events.empty() ? IcsEvent{} : cal->events[0];
}

// 2025-03-10 09:00:00 UTC
constexpr std::int64_t kMar10Nine = 1741597200;

TEST(IcsParse, UnfoldsFoldedLinesAndResolvesEscapes) {
    auto e = only_event(
        "SUMMARY:Quarterly plan\r\n ning with the\r\n  whole team\r\n"
        "DESCRIPTION:Room 4\\, level 2\\nBring\\\\laptops\\N\\;ok\\\r\n"
        "location:Upstairs\r\n");
    // Unfolding removes the line break and exactly one blank. "plan" and "ning" therefore join
    // into one word, while "the" is followed by two blanks, of which the second survives as the
    // space before "whole".
    EXPECT_EQ(e.summary, "Quarterly planning with the whole team");
    // Description and location end up in one list, in the order checked here, rather than in
    // fields of their own.
    ASSERT_EQ(e.detail_texts.size(), 2u);
    EXPECT_EQ(e.detail_texts[0], "Room 4, level 2 Bring\\laptops ;ok");
    EXPECT_EQ(e.detail_texts[1], "Upstairs");  // a lower-case name reads like the upper-case one
}

TEST(IcsParse, LinesWithoutCarriageReturnsAndTabContinuations) {
    // The text stops right after END:VEVENT, with no final line break and no END:VCALENDAR, and
    // the event still counts. A tab works as the fold blank and is removed, which gives "Onetwo"
    // without a space.
    auto cal = parse_ics("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:One\n\ttwo\nEND:VEVENT");
    ASSERT_TRUE(cal);
    ASSERT_EQ(cal->events.size(), 1u);
    EXPECT_EQ(cal->events[0].summary, "Onetwo");
}

TEST(IcsParse, CalendarCheckAndNames) {
    EXPECT_EQ(parse_ics("<html><body>BEGIN:VEVENT</body></html>").error(), kNotACalendar);
    // A complete event is not enough: without BEGIN:VCALENDAR the text is refused with the same
    // error as a web page.
    EXPECT_EQ(parse_ics("BEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\n").error(), kNotACalendar);
    // The opening line alone makes a calendar. A missing END:VCALENDAR is tolerated, and a missing
    // name stays absent instead of becoming an empty string.
    auto bare = parse_ics("BEGIN:VCALENDAR");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->name);
    EXPECT_TRUE(bare->events.empty());

    auto cal = parse_ics(feed(
        "X-WR-CALNAME:First\r\nX-WR-CALNAME:Team\\, shared\r\n"
        "BEGIN:VEVENT\r\nX-WR-CALNAME:Inside\r\nEND:VEVENT\r\n"
        "BEGIN:vevent\r\nSUMMARY:lower case\r\nEnd:VEvent\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:unfinished\r\n"));
    ASSERT_TRUE(cal);
    // The last calendar-level name wins and has its escapes resolved. The X-WR-CALNAME inside the
    // event does not replace it.
    EXPECT_EQ(cal->name, "Team, shared");
    // The two are the event that holds nothing but X-WR-CALNAME, which counts although it has no
    // summary, and the lower-case one.
    ASSERT_EQ(cal->events.size(), 2u);  // names ignore case; the unfinished one is dropped
    EXPECT_EQ(cal->events[1].summary, "lower case");
    // A leading blank and lower-case component names still pass the calendar check.
    EXPECT_TRUE(parse_ics(" begin:vcalendar\r\nend:vcalendar\r\n"));
}

TEST(IcsParse, NestedComponentsKeepTheirPropertiesToThemselves) {
    auto e = only_event(
        "SUMMARY:Standup\r\nBEGIN:VALARM\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
        "URL:https://example.com/agenda\r\n");
    // The alarm's DESCRIPTION must not reach the event, so one text is expected rather than two.
    // The URL after END:VALARM shows that properties belong to the event again once the nested
    // part closes.
    ASSERT_EQ(e.detail_texts.size(), 1u);
    EXPECT_EQ(e.detail_texts[0], "https://example.com/agenda");
}

TEST(IcsParse, DateTimesAndZones) {
    // Tokyo is nine hours ahead of UTC all year, so a time read in the machine's zone is
    // recognisable: 18:00 local gives 09:00 UTC.
    test::ZoneGuard tz("Asia/Tokyo");
    struct Case {
        const char* line;
        std::optional<std::int64_t> utc;  // none: no dtstart
        // Tells the two ways of having no start apart: a date without a time sets this flag, while
        // a value that does not read leaves it false.
        bool all_day;
    };
    // A trailing Z beats any TZID. Berlin is at UTC+1 on 10 March, so 09:00 there is an hour
    // before kMar10Nine, whether the zone comes as an IANA name, a quoted Windows name or behind a
    // slash prefix. New York changed its clocks on 9 March, so 05:00 at UTC-4 is 09:00 UTC. In the
    // gap, 02:30 at UTC-5 is 07:30 UTC: one day and 5,400 seconds before kMar10Nine. The last rows
    // fail on a lower-case t, an impossible date and the dashed form.
    const Case cases[] = {
        {"DTSTART:20250310T090000Z", kMar10Nine, false},
        {"DTSTART;TZID=Europe/Berlin:20250310T090000Z", kMar10Nine, false},
        {"DTSTART;TZID=Europe/Berlin:20250310T090000", kMar10Nine - 3600, false},
        {"DTSTART;TZID=\"W. Europe Standard Time\":20250310T090000", kMar10Nine - 3600, false},
        {"DTSTART;TZID=/example.org/20250101_1/Europe/Berlin:20250310T090000", kMar10Nine - 3600, false},
        {"DTSTART;TZID=US/Eastern:20250310T050000", kMar10Nine, false},
        {"DTSTART;TZID=China Standard Time:20250310T170000", kMar10Nine, false},
        {"DTSTART;TZID=Mars/Olympus:20250310T180000", kMar10Nine, false},  // unknown: the machine's zone
        {"DTSTART:20250310T180000", kMar10Nine, false},                      // floating: the machine's zone
        // In the spring-forward gap: read with the offset before it, 02:30 EST.
        {"DTSTART;TZID=America/New_York:20250309T023000", kMar10Nine - 86'400 - 5'400, false},
        {"DTSTART;TZID=America/New_York:20251102T013000", 1762061400, false},  // twice: the earlier, 05:30 UTC
        {"DTSTART;VALUE=DATE:20250310", std::nullopt, true},
        {"DTSTART:20250310", std::nullopt, true},
        {"DTSTART:20250310t090000", std::nullopt, false},
        {"DTSTART:20250231T090000", std::nullopt, false},
        {"DTSTART:2025-03-10T09:00:00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto e = only_event(std::string(c.line) + "\r\n");
        EXPECT_EQ(e.all_day, c.all_day) << c.line;
        // Stops the test on a mismatch, because the next step dereferences both values once the
        // expected one is present.
        ASSERT_EQ(e.dtstart.has_value(), c.utc.has_value()) << c.line;
        if (c.utc) {
            EXPECT_EQ(e.dtstart->utc_seconds, *c.utc) << c.line;
        }
    }
}

TEST(IcsParse, FeedDefinedZoneAcrossTheChangeToSummerTime) {
    // With the machine on UTC, a lookup that missed the feed's zone and fell back would read 09:00
    // as 09:00 UTC, which none of the expected values is.
    test::ZoneGuard tz("UTC");
    // A zone the system does not know, defined by the feed: UTC+1, UTC+2 from the last Sunday of March.
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Office Time\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    // In 2025 the last Sunday of March is the 30th, so the 28th is still at UTC+1 and the 31st at
    // UTC+2. In 2050 it is the 27th, which puts the 25th and the 28th on either side.
    auto cal = parse_ics(feed(zone +
                              "BEGIN:VEVENT\r\nDTSTART;TZID=Office Time:20250328T090000\r\nEND:VEVENT\r\n"
                              "BEGIN:VEVENT\r\nDTSTART;TZID=Office Time:20250331T090000\r\nEND:VEVENT\r\n"
                              // Years after those the zone's reader keeps: the same rules hold.
                              "BEGIN:VEVENT\r\nDTSTART;TZID=Office Time:20500325T090000\r\nEND:VEVENT\r\n"
                              "BEGIN:VEVENT\r\nDTSTART;TZID=Office Time:20500328T090000\r\nEND:VEVENT\r\n"
                              "BEGIN:VEVENT\r\nDTSTART;TZID=Office Time:40500606T090000\r\nEND:VEVENT\r\n"));
    ASSERT_TRUE(cal);
    ASSERT_EQ(cal->events.size(), 5u);
    EXPECT_EQ(cal->events[0].dtstart->utc_seconds, 1743148800);  // 08:00 UTC
    EXPECT_EQ(cal->events[1].dtstart->utc_seconds, 1743404400);  // 07:00 UTC
    EXPECT_EQ(cal->events[2].dtstart->utc_seconds, 2531808000);   // 08:00 UTC, before the last Sunday of March
    EXPECT_EQ(cal->events[3].dtstart->utc_seconds, 2532063600);   // 07:00 UTC, after it
    EXPECT_EQ(cal->events[4].dtstart->utc_seconds, 65652015600);  // 07:00 UTC in June 4050
}

// Zones of the system's database after the changes their files list (up to 2037): the rule at the end of
// each file goes on. Each change is where Python's zoneinfo, which reads that rule too, puts it.
TEST(IcsZones, DatabaseZonesFollowTheRuleAfterTheirListedChanges) {
    struct Case {
        const char* zone;
        // The first second at which the new offset holds; the second before it must still give the
        // old one.
        std::int64_t change;  // UTC seconds
        std::int64_t before;  // seconds east of UTC
        std::int64_t after;
    };
    // Berlin and Nuuk change at the same instant although their wall clocks differ. Jerusalem's
    // first row is 00:00 UTC on Friday 23 March 2040, which is 02:00 there. Sydney's pair runs the
    // other way round, since its summer time ends in March or April and starts in October.
    const Case cases[] = {
        {"Europe/Berlin", 2216250000, 3600, 7200},  // 25 March 2040, 01:00 UTC
        {"Europe/Berlin", 2234998800, 7200, 3600},
        {"America/Nuuk", 2216250000, -7200, -3600},  // at -1:00 on the wall clock
        {"America/Nuuk", 2234998800, -3600, -7200},
        {"Asia/Jerusalem", 2216073600, 7200, 10800},  // the Friday before the last Sunday, at 26:00
        {"Asia/Jerusalem", 2234991600, 10800, 7200},
        {"Australia/Sydney", 2216822400, 39600, 36000},  // summer time over the new year
        {"Australia/Sydney", 2233152000, 36000, 39600},
        {"America/New_York", 2215062000, -18000, -14400},
        {"America/New_York", 2235621600, -14400, -18000},
        {"US/Eastern", 2235621600, -14400, -18000},  // a link name
    };
    for (const Case& c : cases) {
        const auto zone = database_ics_zone(c.zone);
        ASSERT_TRUE(zone) << c.zone;
        EXPECT_EQ(zone->offset_at(c.change - 1), c.before) << c.zone << " " << c.change;
        EXPECT_EQ(zone->offset_at(c.change), c.after) << c.zone << " " << c.change;
    }
    // Zones without daylight saving keep their offset: 1 July 2039.
    EXPECT_EQ(database_ics_zone("Asia/Tehran")->offset_at(2193134400), 12600);
    EXPECT_EQ(database_ics_zone("Asia/Tokyo")->offset_at(2193134400), 32400);
}

TEST(IcsZones, RulesAndFilesThatDoNotRead) {
    // In order: nothing, a name without an offset, summer time without rules, one rule out of two,
    // month 13, week 6, an hour beyond 167, an unclosed bracket name, trailing text, and a name of
    // fewer than three letters.
    for (const char* text : {"", "CET", "CET-1CEST", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0/3",
                             "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/168", "<+03", "<+03>-3x", "CE-1"})
        EXPECT_FALSE(ZoneRule::parse(text)) << text;
    // Daylight saving all year: the end of one year and the start of the next fall on one instant.
    const auto always = ZoneRule::parse("EST5EDT,0/0,J365/25");
    ASSERT_TRUE(always);
    // Summer time starts at 00:00 EST on 1 January, which is 05:00 UTC. It ends at 25:00 EDT on 31
    // December, which is also 05:00 UTC on 1 January. The first two instants, 00:00 and 01:00 UTC
    // on 1 January 2040, lie just before that meeting point, and no hour of standard time may show
    // up there.
    for (std::int64_t t : {2208988800LL, 2208992400LL, 2224000000LL, 2240524799LL})
        EXPECT_EQ(always->offset_at(t), -4 * 3600) << t;

    std::ifstream file("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    // The sign in such a rule counts westwards, so CET-1 is one hour east of UTC. M3.5.0 is the
    // last Sunday of March.
    EXPECT_EQ(tzif_footer(bytes), "CET-1CEST,M3.5.0,M10.5.0/3");
    // The footer stands at the end of the file, so a truncated copy has none to give.
    EXPECT_FALSE(tzif_footer(bytes.substr(0, bytes.size() / 2)));
    std::string version_one = bytes;
    // The byte after the four-letter TZif mark is the version. Version one files, marked by a zero
    // byte, carry no footer, so text at the end must not be taken for one.
    version_one[4] = '\0';
    EXPECT_FALSE(tzif_footer(version_one));
    EXPECT_FALSE(tzif_footer("TZif2"));
}

TEST(IcsParse, EndsDurationsAndTheirFailures) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> ms;
    };
    // A bare P reads as zero, and digits without a unit are ignored, so PT15M20 is 15 minutes.
    // Hours need the T before them, and signs other than plus, fractions and lower case are
    // refused. The last two overflow: one in its digits, the other when its weeks are turned into
    // milliseconds.
    const Case cases[] = {
        {"PT1H30M", 5'400'000}, {"P1W", 604'800'000}, {"+PT5M", 300'000}, {"P", 0},
        {"P1DT2H", 93'600'000}, {"PT15M20", 900'000},  {"P1H", std::nullopt}, {"-PT15M", std::nullopt},
        {"PT1.5H", std::nullopt}, {"pt1h", std::nullopt}, {"PTH", std::nullopt}, {"PT99999999999999999999S", std::nullopt},
        {"P9999999999999W", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ics_duration(c.value), c.ms) << c.value;
    // Days and weeks kept apart from the exact rest.
    const std::tuple<const char*, std::int64_t, std::int64_t> parts[] = {
        {"P1DT2H", 1, 7'200'000}, {"P2W", 14, 0}, {"PT25H", 0, 90'000'000}, {"P1W2DT30S", 9, 30'000}};
    for (const auto& [value, days, exact] : parts) {
        const auto read = parse_ics_duration_parts(value);
        ASSERT_TRUE(read) << value;
        EXPECT_EQ(read->days, days) << value;
        EXPECT_EQ(read->exact_ms, exact) << value;
    }
    EXPECT_EQ(only_event("DURATION:P1W1D\r\n").duration_days, 8);
    // The second DURATION replaces the first completely, so the day of the earlier one does not
    // linger.
    EXPECT_EQ(only_event("DURATION:P1D\r\nDURATION:PT1H\r\n").duration_days, 0);

    auto e = only_event("DURATION:PT1H\r\nDURATION:P1H\r\nDTEND:20250310T100000Z\r\nDTEND;VALUE=DATE:20250311\r\n");
    EXPECT_FALSE(e.duration_ms);  // the last DURATION decides, and it does not read
    EXPECT_FALSE(e.dtend);        // a date-only DTEND clears the end
}

TEST(IcsParse, PeriodsAndRanges) {
    auto e = only_event(
        "RDATE;VALUE=PERIOD:20260312T200000Z/PT2H,20260313T090000Z/20260313T093000Z,junk/PT1H\r\n"
        "RDATE;TZID=Europe/Berlin;VALUE=PERIOD:20260314T100000/P1DT1H\r\n"
        "RECURRENCE-ID;range=thisandfuture:20260316T090000Z\r\n");
    EXPECT_TRUE(e.rdates.empty());
    // Both forms are read, start with duration and start with end, and the junk entry is skipped
    // without losing its neighbours. Periods stay out of the plain rdates list.
    ASSERT_EQ(e.rdate_periods.size(), 3u);
    EXPECT_EQ(e.rdate_periods[0].start.utc_seconds, 1773345600);
    EXPECT_EQ(e.rdate_periods[0].exact_ms, 7'200'000);
    EXPECT_EQ(e.rdate_periods[1].exact_ms, 1'800'000);
    EXPECT_EQ(e.rdate_periods[2].start.utc_seconds, 1773478800);  // 09:00 UTC
    // Day and hour stay apart, so the day can later follow the wall clock while the hour remains
    // exact.
    EXPECT_EQ(e.rdate_periods[2].days, 1);
    EXPECT_EQ(e.rdate_periods[2].exact_ms, 3'600'000);
    EXPECT_TRUE(e.this_and_future);
    EXPECT_FALSE(only_event("RECURRENCE-ID:20260316T090000Z\r\n").this_and_future);
}

TEST(IcsParse, RecurrenceFieldsStatusAndAttendees) {
    auto e = only_event(
        "UID: abc-1 \r\nRRULE: FREQ=WEEKLY;BYDAY=MO \r\n"
        "EXDATE;TZID=Europe/Paris:20250317T090000,20250324T090000\r\n"
        "EXDATE;VALUE=DATE:20250331\r\nRDATE:20250402T080000Z,,junk\r\n"
        "RECURRENCE-ID;TZID=Europe/Paris:20250310T090000\r\n"
        "STATUS:Cancelled\r\nTRANSP:TRANSPARENT\r\n"
        "ATTENDEE;CN=\"Lee: Ops\";PARTSTAT=declined:MAILTO:lee@example.com\r\n"
        "ATTENDEE;CN=Sam:mailto:sam@example.com\r\n");
    EXPECT_EQ(e.uid, "abc-1");
    EXPECT_EQ(e.rrule, "FREQ=WEEKLY;BYDAY=MO");
    // The date-only EXDATE adds nothing to the two timed ones; likewise the empty and the junk
    // RDATE entries leave one.
    ASSERT_EQ(e.exdates.size(), 2u);
    EXPECT_EQ(e.exdates[0].utc_seconds, 1742198400);  // 08:00 UTC
    EXPECT_EQ(e.exdates[0].zone->name(), "Europe/Paris");
    ASSERT_EQ(e.rdates.size(), 1u);
    EXPECT_EQ(e.recurrence_id_ms, (kMar10Nine - 3600) * 1000);
    EXPECT_TRUE(e.cancelled);
    EXPECT_TRUE(e.transparent);
    ASSERT_EQ(e.attendees.size(), 2u);
    // The quoted CN contains a colon, so the value begins at the first colon outside the quotes.
    // The mailto prefix goes in any letter case.
    EXPECT_EQ(e.attendees[0].address, "lee@example.com");
    EXPECT_EQ(e.attendees[0].partstat, "DECLINED");
    EXPECT_EQ(e.attendees[1].address, "sam@example.com");
    // A missing PARTSTAT stays an empty string; a present one is upper-cased.
    EXPECT_EQ(e.attendees[1].partstat, "");
}

TEST(IcsParse, HelpersOnTheirOwn) {
    // Trimming stops at the first other character from either end, so the inner asterisk stays. A
    // string made of nothing but the trimmed character becomes empty.
    EXPECT_EQ(trim_char_both_ends("**a*b**", '*'), "a*b");
    EXPECT_EQ(trim_char_both_ends("\"\"", '"'), "");
    EXPECT_EQ(unescape_ics_text("  trailing\\"), "trailing");
    EXPECT_EQ(unescape_ics_text("a\\nb"), "a b");
}

}  // namespace
}  // namespace tt
