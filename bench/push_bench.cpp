// Pushing a backlog through the push queue: 500 due entries, one queue pass, against the fake Xero
// that answers 429 once an organisation makes more than 60 calls in a minute. Waits (the queue's and
// the rate limit's) run on a clock that jumps over each wait at once, so the figures that matter are
// counters, not the wall time:
//   fake_minutes  - minutes on the injected clock from the first pass to the last entry pushed
//   floor_minutes - 500 / 60, the time the calls alone need at 60 a minute
//   http_429      - rate-limit answers the fake sent
//   requests      - calls that reached the fake
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bench_support.h"
#include "fake_xero_support.h"
#include "fakes/fake_xero.h"
#include "net/http.h"
#include "net/services.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/memory_credentials.h"
#include "queue/push_queue.h"
#include "store/push_schedule.h"
#include "support/stepping_clock.h"
#include "xero/tokens.h"

namespace tt {
namespace {

constexpr int kEntries = 500;
constexpr int kCallsPerMinute = 60;
constexpr const char* kTenant = "11111111-1111-4111-8111-111111111111";
constexpr const char* kProject = "22222222-2222-4222-8222-222222222222";
constexpr const char* kTask = "33333333-3333-4333-8333-333333333333";
constexpr const char* kUser = "55555555-5555-4555-8555-555555555555";

struct Run {
    double fake_minutes = 0;
    int rate_limited = 0;
    std::size_t requests = 0;
    int pushed = 0;
};

Run push_backlog() {
    const auto dir = bench::temp_path("push");
    test::SteppingClock clock(bench::kWeekStartMs);
    test::FakeXero xero(clock);
    xero.minute_limit = kCallsPerMinute;
    test::FakeXeroTenant tenant{kTenant, "Fernbrook Ltd", {}, {}, true};
    tenant.projects.push_back(test::FakeXeroProject{kProject, "Website", "INPROGRESS", std::nullopt,
                                                    {test::FakeXeroTask{kTask, "Design", "TIME", "ACTIVE"}}});
    tenant.users.push_back(test::FakeXeroUser{kUser, "Sam Carter", "sam@example.com"});
    xero.add_tenant(tenant);
    bench::point_at_fake_xero(xero);

    auto store = std::move(*open_store(dir / "ticktally.sqlite"));
    MemoryCredentialStore credentials;
    bench::sign_in_to_fake_xero(xero, credentials, clock.now_ms());
    const std::int64_t due = clock.now_ms();
    auto filled = store->transaction([&](Db& db) {
        db.run("INSERT INTO connection (tenant_id, org_name, xero_user_id) VALUES (?1, 'Fernbrook Ltd', ?2)", kTenant,
               kUser);
        auto insert = db.prepare(
            "INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
            " sync_status, next_push_at, created_at, updated_at)"
            " VALUES ('manual', ?1, ?2, ?3, '2026-12-14', ?4, 1800, 'pending', ?5, 0, 0)");
        for (int i = 0; i < kEntries; ++i) {
            const std::int64_t start = bench::kWeekStartMs + std::int64_t{i} * 1'800'000;
            insert.bind_all(kProject, kTask, fmt::format("Backlog item {}", i), start, due);
            insert.run();
            sqlite3_reset(insert.raw());
        }
    });
    if (!filled) throw std::runtime_error(filled.error().message);

    FakeShell shell;
    const ServiceAddresses services = read_service_addresses();

    std::mutex mutex;
    std::condition_variable done;
    Run run;
    std::int64_t finished_at = 0;
    kick_push_queue();  // the first pass starts at once
    {
        std::jthread queue([&](std::stop_token stop) {
            run_push_queue(*store, clock, &credentials, curl_transport(), services, &shell, stop, [&](std::string_view line) {
                int pushed = 0;
                int failed = 0;
                if (std::sscanf(std::string(line).c_str(), "queue: pushed %d, failed %d", &pushed, &failed) != 2) return;
                std::lock_guard lock(mutex);
                run.pushed += pushed;
                finished_at = clock.now_ms();
                done.notify_all();
            });
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return run.pushed >= kEntries; });
    }
    run.fake_minutes = static_cast<double>(finished_at - due) / 60'000.0;
    run.rate_limited = xero.rate_limited_count();
    run.requests = xero.requests().size();
    store.reset();
    std::filesystem::remove_all(dir);
    return run;
}

void BM_PushBacklogThroughTheQueue(benchmark::State& state) {
    Run last;
    for (auto _ : state) last = push_backlog();
    state.counters["fake_minutes"] = last.fake_minutes;
    state.counters["floor_minutes"] = static_cast<double>(kEntries) / kCallsPerMinute;
    state.counters["http_429"] = last.rate_limited;
    state.counters["requests"] = static_cast<double>(last.requests);
    state.counters["pushed"] = last.pushed;
}
BENCHMARK(BM_PushBacklogThroughTheQueue)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
