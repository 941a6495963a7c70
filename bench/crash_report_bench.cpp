// A window's error report as the main thread handles it: `report_ui_error` through the dispatcher with
// an 8 MiB message and a 64 KiB stack (JSON text in, the answer out). The reporter cuts and queues the
// report and its own thread scrubs and posts it (to a closed port here), so the figure is the time the
// main thread is held.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/dispatcher.h"
#include "crash/crash_reporter.h"
#include "platform/fake/fake_clock.h"
#include "util/json.h"

namespace tt {
namespace {

void BM_ReportUiErrorHuge(benchmark::State& state) {
    FakeClock clock;
    AppContext context;
    context.clock = &clock;
    auto runtime = make_thread_pool_runtime(1);
    Dispatcher dispatcher(context, *runtime);
    register_all_commands(dispatcher);
    // Every report goes through: the rate of a window's reports is not what is measured.
    UiReportLimits limits;
    limits.per_minute = static_cast<std::size_t>(-1);
    CrashReporter reporter(*context.http, parse_sentry_dsn("http://0123abcd@127.0.0.1:9/1").value(), "ticktally@bench",
                           false, limits);

    std::string message = "TypeError: render failed for ann.smith@example.com ";
    while (message.size() < static_cast<std::size_t>(state.range(0))) message += "renderTaskList ";
    std::string stack;
    while (stack.size() < 64 * 1024) stack += "renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n";
    const std::string args = dump_json(Json{{"message", message}, {"stack", stack}});
    std::string answer;
    for (auto _ : state) {
        dispatcher.invoke_handler("report_ui_error", args, [&](Answer a) { answer = std::move(a.body); });
        benchmark::DoNotOptimize(answer);
        // The same report again is a new one after ten minutes.
        clock.advance(11 * 60'000);
    }
    state.counters["message_bytes"] = static_cast<double>(message.size());
    // After the timed loop: the reporter's thread finishes what it was given.
    reporter.flush();
}
BENCHMARK(BM_ReportUiErrorHuge)->Arg(8 * 1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
