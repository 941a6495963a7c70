// The popover's reload and the idle watcher: `timer_state` for this week over a store of 50,000
// entries (JSON text in, JSON text out, through the dispatcher), and one tick of the idle watcher
// while a timer runs and the user is at the keyboard.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "commands/dispatcher.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_idle_source.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/memory_credentials.h"
#include "timer/idle.h"

namespace tt {
namespace {

struct App {
    std::filesystem::path dir = bench::temp_path("timer");
    std::unique_ptr<Store> store;
    FakeClock clock{bench::kWeekStartMs + 3LL * 86'400'000};
    FakeShell shell;
    FakeLoginItem login;
    MemoryCredentialStore credentials;
    AppContext context;
    std::unique_ptr<AsyncRuntime> runtime = make_thread_pool_runtime(1);
    std::unique_ptr<Dispatcher> dispatcher;

    App() {
        setenv("TZ", "UTC", 1);
        store = std::move(*open_store(dir / "ticktally.sqlite"));
        bench::fill_entries(*store, 50'000);
        context.store = store.get();
        context.clock = &clock;
        context.shell = &shell;
        context.login_item = &login;
        context.credentials = &credentials;
        dispatcher = std::make_unique<Dispatcher>(context, *runtime);
        register_all_commands(*dispatcher);
        std::string ignored;
        dispatcher->invoke_handler("start_timer", R"({"description":"Bench","minutesAgo":30})",
                                   [&](Answer a) { ignored = a.body; });
    }
    ~App() { std::filesystem::remove_all(dir); }
};

App& app() {
    static App a;
    return a;
}

void BM_TimerStateWeek(benchmark::State& state) {
    auto& a = app();
    std::string answer;
    for (auto _ : state) {
        a.dispatcher->invoke_handler("timer_state", R"({"since":"2026-12-14"})",
                                     [&](Answer r) { answer = std::move(r.body); });
        benchmark::DoNotOptimize(answer);
    }
    state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_TimerStateWeek);

void BM_IdleWatcherTick(benchmark::State& state) {
    auto& a = app();
    FakeIdleSource idle;
    idle.set(2);
    IdleWatcher watcher(*a.store, idle, &a.shell, [](std::string_view) {});
    std::int64_t now = a.clock.now_ms();
    for (auto _ : state) {
        now += kIdleTickMs;
        watcher.tick(now);
    }
}
BENCHMARK(BM_IdleWatcherTick);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
