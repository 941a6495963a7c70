// The week calendar's meetings: `meetings` for one week over a feed of 1,000 recurring events whose
// starts lie up to eight years back (weekly, daily, fortnightly and monthly rules, in zones with
// daylight saving, some with EXDATEs and moved occurrences), served by a local feed server. Measured
// with the feed in the download cache: a repeated call (what the periodic refresh of the view costs)
// and a first call over the download (reading and expanding the feed); with a fresh download of the
// unchanged feed each time; a first call over a feed of 100 events whose rules no date matches; and one over
// 100 events of a rule no date matches that looks possible part by part (a fifth Monday among the first
// seven days of each month).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bench_support.h"
#include "calendar/links.h"
#include "calendar/meetings.h"
#include "fakes/fake_server.h"
#include "platform/fake/memory_credentials.h"
#include "support/calendar_feeds.h"

namespace tt {
namespace {

struct FeedFixture {
    std::string body;
    test::FakeHttpServer server{[this](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/calendar");
    }};
    MemoryCredentialStore credentials;
    TrackingSettings settings;

    explicit FeedFixture(std::string feed) : body(std::move(feed)) {
        setenv("TZ", "Europe/London", 1);
        (void)save_calendar_links(&credentials, {Link{"link-1", "Company", server.base_url() + "/company.ics"}});
    }
};

FeedFixture& fixture() {
    static FeedFixture f(test::thousand_event_feed());
    return f;
}

FeedFixture& never_matching_fixture() {
    static FeedFixture f(test::never_matching_feed(50));
    return f;
}

FeedFixture& fifth_monday_fixture() {
    static FeedFixture f([] {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Odd\r\n";
        for (int i = 0; i < 100; ++i)
            text += fmt::format(
                "BEGIN:VEVENT\r\nUID:fifth-{}\r\nSUMMARY:Never\r\nDTSTART;TZID=Europe/Berlin:20260105T100000\r\n"
                "DURATION:PT1H\r\nRRULE:FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3,4,5,6,7\r\nEND:VEVENT\r\n",
                i);
        return text + "END:VCALENDAR\r\n";
    }());
    return f;
}

// Repeated: the download and its expansion are known. FirstOverDownload: the download is known, its
// expansion is not. FreshDownload: the feed is downloaded again, unchanged.
enum class Start { Repeated, FirstOverDownload, FreshDownload };

void run_week(benchmark::State& state, FeedFixture& f, Start start) {
    const std::int64_t from = bench::kWeekStartMs;
    const std::int64_t to = from + 7LL * 86'400'000;
    clear_feed_cache();
    clear_meetings_cache();
    // Unless measuring the first call, one call before has already read this feed.
    if (start != Start::FirstOverDownload)
        (void)collect_calendar_events(f.settings, from, to, from, {nullptr, &f.credentials});
    std::size_t meetings = 0;
    for (auto _ : state) {
        if (start == Start::FirstOverDownload) clear_meetings_cache();
        if (start == Start::FreshDownload) clear_feed_cache();
        auto collected = collect_calendar_events(f.settings, from, to, from, {nullptr, &f.credentials});
        if (!collected.notes.empty()) state.SkipWithError(collected.notes.front().c_str());
        meetings = collected.meetings.size();
        benchmark::DoNotOptimize(collected);
    }
    state.counters["meetings"] = static_cast<double>(meetings);
    state.counters["feed_kib"] = static_cast<double>(f.body.size()) / 1024.0;
}

void BM_MeetingsWeekCachedFeed(benchmark::State& state) { run_week(state, fixture(), Start::Repeated); }
void BM_MeetingsWeekFirstCall(benchmark::State& state) { run_week(state, fixture(), Start::FirstOverDownload); }
void BM_MeetingsWeekFreshDownload(benchmark::State& state) { run_week(state, fixture(), Start::FreshDownload); }
void BM_MeetingsWeekNeverMatchingRules(benchmark::State& state) {
    run_week(state, never_matching_fixture(), Start::FirstOverDownload);
}

void BM_MeetingsWeekFifthMondayInFirstWeek(benchmark::State& state) {
    run_week(state, fifth_monday_fixture(), Start::FirstOverDownload);
}

BENCHMARK(BM_MeetingsWeekCachedFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsWeekFirstCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsWeekFreshDownload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsWeekNeverMatchingRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingsWeekFifthMondayInFirstWeek)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
