// The week calendar's meetings: `meetings` for one week over a feed of 1,000 recurring events whose
// starts lie up to eight years back (weekly, daily, fortnightly and monthly rules, in zones with
// daylight saving, some with EXDATEs and moved occurrences), served by a local feed server. Measured
// with the feed in the download cache (what the periodic refresh of the view costs: reading and
// expanding the feed) and with a fresh download each time.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench_support.h"
#include "calendar/links.h"
#include "calendar/meetings.h"
#include "fakes/fake_server.h"
#include "platform/fake/memory_credentials.h"

namespace tt {
namespace {

std::string thousand_event_feed() {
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

struct FeedFixture {
    std::string body = thousand_event_feed();
    test::FakeHttpServer server{[this](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/calendar");
    }};
    MemoryCredentialStore credentials;
    TrackingSettings settings;

    FeedFixture() {
        setenv("TZ", "Europe/London", 1);
        (void)save_calendar_links(&credentials, {Link{"link-1", "Company", server.base_url() + "/company.ics"}});
    }
};

FeedFixture& fixture() {
    static FeedFixture f;
    return f;
}

void run_week(benchmark::State& state, bool cached) {
    auto& f = fixture();
    const std::int64_t from = bench::kWeekStartMs;
    const std::int64_t to = from + 7LL * 86'400'000;
    clear_feed_cache();
    std::size_t meetings = 0;
    for (auto _ : state) {
        if (!cached) clear_feed_cache();
        auto collected = collect_calendar_events(f.settings, from, to, from, {nullptr, &f.credentials});
        if (!collected.notes.empty()) state.SkipWithError(collected.notes.front().c_str());
        meetings = collected.meetings.size();
        benchmark::DoNotOptimize(collected);
    }
    state.counters["meetings"] = static_cast<double>(meetings);
    state.counters["feed_kib"] = static_cast<double>(f.body.size()) / 1024.0;
}

void BM_MeetingsWeekCachedFeed(benchmark::State& state) { run_week(state, true); }
void BM_MeetingsWeekFreshDownload(benchmark::State& state) { run_week(state, false); }

BENCHMARK(BM_MeetingsWeekCachedFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsWeekFreshDownload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
