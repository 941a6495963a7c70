// One tick of the activity sampler against a store holding 300,000 stretches (about a month of a busy
// desk): the tracking and idle settings read, the idle time and the frontmost window read from a real X
// server (a private Xvfb with openbox), and the newest stretch extended or a new one started. Figures:
// the CPU time of a tick in this process, and the sampler's share of one core at one tick every 3 s.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>

#include "bench_support.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_idle_source.h"
#include "platform/linux/ewmh_window_source.h"
#include "platform/linux/xss_idle_source.h"
#include "support/x_session.h"
#include "tracking/sampler.h"
#include "util/clock.h"

namespace tt {
namespace {

constexpr int kRows = 300'000;

struct World {
    std::filesystem::path dir = bench::temp_path("sampler");
    std::unique_ptr<Store> store;
    test::XSession x;
    std::unique_ptr<test::Desk> desk;
    std::unique_ptr<EwmhWindowSource> windows;
    std::unique_ptr<XssIdleSource> idle;
    SamplerState state;
    FakeClock clock{bench::kWeekStartMs};
    std::vector<xcb_window_t> shown;

    World() {
        store = std::move(*open_store(dir / "ticktally.sqlite"));
        // A month of stretches of 8 s on average, ending just before the benchmark starts.
        auto filled = store->transaction([&](Db& db) {
            auto stmt = db.prepare("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)");
            for (int i = 0; i < kRows; ++i) {
                const std::int64_t start = bench::kWeekStartMs - (kRows - i) * 8'000LL;
                stmt.bind_all(fmt::format("App {}", i % 25), fmt::format("Document {} — Project {}", i % 400, i % 30),
                              start, start + 6'000);
                stmt.run();
                sqlite3_reset(stmt.raw());
            }
        });
        if (!filled) throw std::runtime_error(filled.error().message);
        setenv("DISPLAY", x.display().c_str(), 1);
        desk = std::make_unique<test::Desk>(x.display());
        windows = std::make_unique<EwmhWindowSource>("Ticktally", x.display());
        idle = std::make_unique<XssIdleSource>();
        for (int i = 0; i < 2; ++i)
            shown.push_back(desk->open({.title = fmt::format("main.rs — shop {}", i), .instance = "code",
                                        .klass = "Code", .pid = static_cast<std::uint32_t>(x.server_pid())}));
        desk->activate(shown[0]);
    }
    ~World() { std::filesystem::remove_all(dir); }
};

World& world() {
    static World w;
    return w;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report(benchmark::State& state, double cpu, std::int64_t ticks) {
    const double per_tick = cpu / static_cast<double>(ticks);
    state.counters["cpu_us_per_tick"] = per_tick * 1e6;
    // 20 ticks a minute: the share of one core the sampler takes.
    state.counters["core_share_pct"] = per_tick * 20.0 / 60.0 * 100.0;
}

// The same window as the tick before: the newest stretch is extended.
void BM_SamplerTickSameWindow(benchmark::State& state) {
    World& w = world();
    w.desk->activate(w.shown[0]);
    ActivitySampler sampler(*w.store, w.state, *w.windows, *w.idle, w.clock);
    std::int64_t now = w.clock.now_ms();
    sampler.tick(now);  // the first tick prunes, as after every start; not measured
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        now += kSampleIntervalMs;
        sampler.tick(now);
    }
    report(state, process_cpu_seconds() - cpu0, state.iterations());
    w.clock.set(now);
}
BENCHMARK(BM_SamplerTickSameWindow)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Another window on every tick (a title that changes): every tick starts a new stretch.
void BM_SamplerTickNewStretch(benchmark::State& state) {
    World& w = world();
    ActivitySampler sampler(*w.store, w.state, *w.windows, *w.idle, w.clock);
    std::int64_t now = w.clock.now_ms();
    sampler.tick(now);
    double cpu = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.desk->activate(w.shown[static_cast<std::size_t>(++i % 2)]);
        state.ResumeTiming();
        const double before = process_cpu_seconds();
        now += kSampleIntervalMs;
        sampler.tick(now);
        cpu += process_cpu_seconds() - before;
    }
    report(state, cpu, state.iterations());
    w.clock.set(now);
}
BENCHMARK(BM_SamplerTickNewStretch)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Iterations(200);

// A minute of the sampler as it runs: 20 ticks 3 s apart on the real clock, the process's CPU time
// over the minute divided by the minute (the share of one core, sleeping included).
void BM_SamplerMinute(benchmark::State& state) {
    World& w = world();
    w.desk->activate(w.shown[0]);
    for (auto _ : state) {
        std::stop_source stop;
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::jthread sampler([&](std::stop_token token) {
            activity_watcher(*w.store, system_clock(), w.state, *w.windows, *w.idle, token);
        });
        std::this_thread::sleep_for(std::chrono::seconds(60));
        sampler.request_stop();
        sampler.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["core_share_pct"] = (process_cpu_seconds() - cpu0) / wall * 100.0;
        state.counters["samples"] = static_cast<double>(w.state.samples().size());
    }
}
BENCHMARK(BM_SamplerMinute)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
