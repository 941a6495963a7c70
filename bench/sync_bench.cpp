// Syncing an organisation of 200 in-progress projects with 20 tasks each from the fake Xero: one
// request for the connections, one page of projects, one page of tasks per project. Run twice: with
// the fake's rate limit lifted (the cost of the sync itself), and with Xero's 60 calls a minute, whose
// waits run on a clock that jumps over them at once. Counters:
//   requests     - calls that reached the fake in one sync
//   http_429     - rate-limit answers in one sync
//   fake_minutes - minutes on the injected clock that one sync took (the rate limit's waits)
//   projects, tasks - what the cache holds afterwards
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>

#include "bench_support.h"
#include "fake_xero_support.h"
#include "net/http.h"
#include "net/services.h"
#include "fakes/fake_xero.h"
#include "platform/fake/memory_credentials.h"
#include "store/xero_cache.h"
#include "support/stepping_clock.h"
#include "team/team_sync.h"
#include "xero/tokens.h"

namespace tt {
namespace {

constexpr int kProjects = 200;
constexpr int kTasksPerProject = 20;
constexpr const char* kTenant = "11111111-1111-4111-8111-111111111111";

void BM_SyncOrganisation(benchmark::State& state) {
    const bool rate_limited = state.range(0) != 0;
    const auto dir = bench::temp_path("sync");
    test::SteppingClock clock(bench::kWeekStartMs);
    test::FakeXero xero(clock);
    xero.minute_limit = rate_limited ? 60 : 1'000'000;
    test::FakeXeroTenant tenant{kTenant, "Fernbrook Ltd", {}, {}, true};
    for (int p = 0; p < kProjects; ++p) {
        test::FakeXeroProject project{fmt::format("project-{:04}", p), fmt::format("Client project {}", p), "INPROGRESS",
                                      std::nullopt, {}};
        for (int t = 0; t < kTasksPerProject; ++t)
            project.tasks.push_back(test::FakeXeroTask{fmt::format("task-{:04}-{:02}", p, t), fmt::format("Task {}", t),
                                                       t % 3 == 0 ? "FIXED" : "TIME", "ACTIVE"});
        tenant.projects.push_back(std::move(project));
    }
    xero.add_tenant(tenant);
    bench::point_at_fake_xero(xero);

    auto store = std::move(*open_store(dir / "ticktally.sqlite"));
    MemoryCredentialStore credentials;
    bench::sign_in_to_fake_xero(xero, credentials, clock.now_ms());
    auto connected = store->with([](Db& db) {
        db.run("INSERT INTO connection (tenant_id, org_name) VALUES (?1, 'Fernbrook Ltd')", kTenant);
    });
    if (!connected) throw std::runtime_error(connected.error().message);

    const ServiceAddresses services = read_service_addresses();

    std::size_t requests = 0;
    int http_429 = 0;
    std::int64_t fake_ms = 0;
    for (auto _ : state) {
        const std::size_t requests_before = xero.requests().size();
        const int limited_before = xero.rate_limited_count();
        const std::int64_t started = clock.now_ms();
        auto synced = sync_xero_projects(*store, clock, &credentials, curl_transport(), services);
        if (!synced) {
            state.SkipWithError(synced.error().c_str());
            break;
        }
        requests = xero.requests().size() - requests_before;
        http_429 = xero.rate_limited_count() - limited_before;
        fake_ms = clock.now_ms() - started;
        // The next sync starts with a fresh minute, as a user's next click would.
        clock.advance(60'000);
    }
    auto catalogue = query_project_catalogue(*store);
    std::size_t tasks = 0;
    if (catalogue)
        for (const auto& p : *catalogue) tasks += p.tasks.size();
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["http_429"] = http_429;
    state.counters["fake_minutes"] = static_cast<double>(fake_ms) / 60'000.0;
    state.counters["projects"] = catalogue ? static_cast<double>(catalogue->size()) : 0;
    state.counters["tasks"] = static_cast<double>(tasks);
    store.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SyncOrganisation)->ArgName("rate_limited")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
