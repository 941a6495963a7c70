// The review of one day, `review_day` end to end over a real store: reading the day's activity, rules,
// repositories, entries and drafts, the meetings of a served feed (in the download cache, as on a second
// review within a quarter of an hour), planning, reading the commits of real repositories, saving the
// drafts and answering them with their window titles.
//
// - typical: a working day of 600 stretches, 10 rules, 3 repositories of 1,000 commits, a feed of 40 events;
// - heavy: 5,000 stretches, 50 rules, 10 repositories of 10,000 commits, a feed of 1 MiB;
// - degenerate: a stretch every second of the whole day (86,400), switching between apps each time.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench_support.h"
#include "calendar/links.h"
#include "fakes/fake_server.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/memory_credentials.h"
#include "store/tracking_settings.h"
#include "store/xero_cache.h"
#include "support/git_repo.h"
#include "tracking/repos.h"
#include "tracking/review.h"
#include "tracking/rules.h"

namespace tt {
namespace {

constexpr const char* kDay = "2026-12-15";
constexpr std::int64_t kDayStart = bench::kWeekStartMs + 86'400'000;  // Tuesday 00:00 in London (GMT)
constexpr std::int64_t kMin = 60'000;

std::int64_t at(int h, int m, int s = 0) { return kDayStart + (h * 3600LL + m * 60LL + s) * 1000; }

// `events` events of the year before the day (six of them on the day), about `target_bytes` in all.
std::string feed_of(int events, std::size_t target_bytes) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Company\r\n";
    const std::string padding(target_bytes > 0 ? target_bytes / static_cast<std::size_t>(events) : 0, 'x');
    for (int i = 0; i < events; ++i) {
        // Six meetings on the day (a stand-up, reviews, a short call), the rest on working days before it.
        const int day_offset = i < 6 ? 0 : -1 - (i * 7919) % 300;
        const std::int64_t start_s = i < 6 ? at(9 + i * 3 / 2, (i % 2) * 30) / 1000 + (i == 5 ? 15 * 60 : 0)
                                           : (kDayStart / 1000) + day_offset * 86'400LL + (8 + i % 9) * 3600LL;
        const auto fmt_time = [](std::int64_t s) {
            const std::time_t t = static_cast<std::time_t>(s);
            std::tm tm{};
            gmtime_r(&t, &tm);
            return fmt::format("{:04}{:02}{:02}T{:02}{:02}00Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour, tm.tm_min);
        };
        text += fmt::format(
            "BEGIN:VEVENT\r\nUID:event-{0}@example.com\r\nSUMMARY:Project sync {0}\r\nDTSTART:{1}\r\nDTEND:{2}\r\n"
            "DESCRIPTION:Join at https://example.zoom.us/j/{0} {3}\r\nEND:VEVENT\r\n",
            i, fmt_time(start_s), fmt_time(start_s + (i == 5 ? 180 : (i % 3 + 1) * 900)), padding.substr(0, std::min<std::size_t>(padding.size(), 60)));
    }
    // Long descriptions fill the feed to its size, as real invitations do.
    while (text.size() + 200 < target_bytes) {
        text += fmt::format("BEGIN:VEVENT\r\nUID:filler-{0}\r\nSUMMARY:Old event\r\nDTSTART:20240101T090000Z\r\n"
                            "DTEND:20240101T100000Z\r\nDESCRIPTION:{1}\r\nEND:VEVENT\r\n",
                            text.size(), std::string(120, 'y'));
    }
    return text + "END:VCALENDAR\r\n";
}

struct Shape {
    int activity = 0;
    int rules = 0;
    int repos = 0;
    int commits_per_repo = 0;
    int feed_events = 0;
    std::size_t feed_bytes = 0;
    bool degenerate = false;
};

class DayFixture {
public:
    explicit DayFixture(const Shape& shape)
        : dir_(bench::temp_path("review")), server_([this](const httplib::Request&, httplib::Response& res) {
              res.set_content(feed_, "text/calendar");
          }) {
        setenv("TZ", "Europe/London", 1);
        setenv("HOME", dir_.c_str(), 1);
        auto opened = open_store(dir_ / "ticktally.sqlite");
        if (!opened) throw std::runtime_error(opened.error().message);
        store_ = std::move(*opened);
        feed_ = feed_of(shape.feed_events, shape.feed_bytes);
        feed_bytes_ = feed_.size();
        (void)save_calendar_links(&credentials_, {Link{"link-1", "Company", server_.base_url() + "/company.ics"}});
        make_repos(shape);
        fill_rules(shape.rules);
        fill_catalogue();
        if (shape.degenerate) fill_degenerate();
        else fill_activity(shape.activity);
        bench::fill_entries(*store_, 3000);
        // Reviewed at the end of the working day, or after the whole day for the degenerate one.
        clock_.set(shape.degenerate ? at(23, 59, 59) + 2000 : at(18, 0));
    }
    ~DayFixture() {
        store_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::size_t review() {
        auto answer = review_day(*store_, clock_, {nullptr, &credentials_}, kDay);
        if (!answer) throw std::runtime_error(answer.error());
        return answer->size();
    }
    std::size_t feed_bytes() const { return feed_bytes_; }
    std::int64_t drafts() {
        return *store_->with([](Db& db) {
            auto stmt = db.prepare("SELECT COUNT(*) FROM draft");
            stmt.step();
            return stmt.i64(0);
        });
    }

private:
    void make_repos(const Shape& shape) {
        for (int r = 0; r < shape.repos; ++r) {
            const std::string name = fmt::format("service-{}", r);
            const auto path = dir_ / "src" / name;
            test::GitRepo repo(path, "me@example.com");
            // The commits of a year before the day, then the last 40 during its working hours.
            const int n = shape.commits_per_repo;
            const int on_day = std::min(40, n);
            const std::int64_t year_s = 365LL * 86'400;
            for (int c = 0; c < n; ++c) {
                const std::int64_t t =
                    c < n - on_day ? kDayStart / 1000 - year_s + static_cast<std::int64_t>(c) * (year_s - 86'400) / (n - on_day)
                                   : at(8, 0) / 1000 + static_cast<std::int64_t>(c - (n - on_day)) * 9 * 3600 / on_day;
                const bool mine = c % 3 != 0;
                repo.commit(fmt::format("Change {} in {}", c, name), mine ? "Me" : "Them",
                            mine ? "me@example.com" : "them@example.com", t);
            }
            (void)upsert_repo(*store_, path.string(), name);
            repo_names_.push_back(name);
        }
    }

    void fill_rules(int count) {
        static const RuleField kFields[] = {RuleField::App, RuleField::Title, RuleField::Repo, RuleField::Calendar};
        for (int i = 0; i < count; ++i) {
            const RuleField field = kFields[i % 4];
            std::string pattern;
            switch (field) {
            case RuleField::App: pattern = i % 8 == 0 ? "slack" : fmt::format("tool-{}*", i); break;
            case RuleField::Title: pattern = fmt::format("*ticket-{}*", i); break;
            case RuleField::Repo: pattern = fmt::format("service-{}", i % 10); break;
            case RuleField::Calendar: pattern = fmt::format("sync {}", i); break;
            }
            (void)add_rule(*store_, clock_, field, pattern, fmt::format("project-{}", i % 40),
                           fmt::format("task-{}", i % 200));
        }
    }

    void fill_catalogue() {
        std::vector<XeroProject> projects;
        for (int p = 0; p < 40; ++p) {
            XeroProject project{fmt::format("project-{}", p), fmt::format("Client {} website", p), "INPROGRESS", {}};
            for (int t = 0; t < 5; ++t)
                project.tasks.push_back({fmt::format("task-{}", p * 5 + t), fmt::format("Task {}", t), "TIME", "ACTIVE"});
            projects.push_back(std::move(project));
        }
        (void)replace_projects_and_tasks(*store_, projects, 1);
    }

    // What the sampler writes: a project every 40 minutes, worked on in the editor and the terminal,
    // with a look at the browser or the chat now and then.
    std::pair<std::string, std::string> window(int i, std::int64_t t) const {
        const auto slot = static_cast<std::size_t>((t - at(0, 0)) / (40 * kMin));
        const std::string repo = repo_names_.empty() ? "scratch" : repo_names_[slot % repo_names_.size()];
        switch (i % 10) {
        case 9: return {"Slack", "general"};
        case 4: return {"Google Chrome", fmt::format("Client {} website \u2014 ticket-{}", slot % 40, i % 300)};
        case 1:
        case 6: return {"Terminal", fmt::format("me@host: ~/src/{}", repo)};
        case 7: return {"Code", fmt::format("notes.md \u2014 {}", repo)};
        default: return {"Code", fmt::format("file{}.ts \u2014 {}", i % 17, repo)};
        }
    }

    void insert_activity(const std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>>& rows) {
        auto done = store_->transaction([&](Db& db) {
            auto stmt = db.prepare("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)");
            for (const auto& [app, title, from, to] : rows) {
                stmt.bind_all(app, title, from, to);
                stmt.run();
                sqlite3_reset(stmt.raw());
            }
        });
        if (!done) throw std::runtime_error(done.error().message);
    }

    void fill_activity(int count) {
        // Between 08:00 and 18:00, each stretch ending half a second before the next begins.
        const std::int64_t from = at(8, 0);
        const std::int64_t len = (at(18, 0) - from) / count;
        std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> rows;
        for (int i = 0; i < count; ++i) {
            const std::int64_t t = from + i * len;
            auto [app, title] = window(i, t);
            rows.emplace_back(app, title, t, t + len - 500);
        }
        insert_activity(rows);
    }

    void fill_degenerate() {
        std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> rows;
        for (int s = 0; s < 86'400; ++s) {
            auto [app, title] = window(s, kDayStart + s * 1000LL);
            rows.emplace_back(app, title, kDayStart + s * 1000LL, kDayStart + (s + 1) * 1000LL);
        }
        insert_activity(rows);
    }

    std::filesystem::path dir_;
    std::string feed_;
    std::size_t feed_bytes_ = 0;
    test::FakeHttpServer server_;
    MemoryCredentialStore credentials_;
    FakeClock clock_;
    std::unique_ptr<Store> store_;
    std::vector<std::string> repo_names_;
};

// Built once per shape: the repositories of the heavy day take a while to write.
void run(benchmark::State& state, DayFixture& day) {
    clear_feed_cache();
    std::size_t answer = day.review();  // fills the feed cache
    for (auto _ : state) {
        answer = day.review();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_kib"] = static_cast<double>(answer) / 1024.0;
    state.counters["feed_kib"] = static_cast<double>(day.feed_bytes()) / 1024.0;
    state.counters["drafts"] = static_cast<double>(day.drafts());
}

void BM_ReviewTypicalDay(benchmark::State& state) {
    static DayFixture day(Shape{.activity = 600, .rules = 10, .repos = 3, .commits_per_repo = 1000, .feed_events = 40,
                     .feed_bytes = 16 * 1024});
    run(state, day);
}
void BM_ReviewHeavyDay(benchmark::State& state) {
    static DayFixture day(Shape{.activity = 5000, .rules = 50, .repos = 10, .commits_per_repo = 10'000, .feed_events = 2000,
                     .feed_bytes = 1024 * 1024});
    run(state, day);
}
void BM_ReviewDegenerateDay(benchmark::State& state) {
    static DayFixture day(Shape{.activity = 0, .rules = 50, .repos = 10, .commits_per_repo = 1000, .feed_events = 40,
                     .feed_bytes = 16 * 1024, .degenerate = true});
    run(state, day);
}

BENCHMARK(BM_ReviewTypicalDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewHeavyDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewDegenerateDay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
