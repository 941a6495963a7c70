// The store: opening and migrating a new file, the week's entry list against the bare SQL query it
// runs, and one get_settings through the dispatcher from JSON text to JSON text.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "commands/dispatcher.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/memory_credentials.h"
#include "store/entries.h"

namespace tt {
namespace {

void BM_OpenAndMigrateNewStore(benchmark::State& state) {
    const auto dir = bench::temp_path("open");
    int n = 0;
    for (auto _ : state) {
        const auto file = dir / fmt::format("s{}.sqlite", n++);
        auto store = open_store(file);
        if (!store) state.SkipWithError(store.error().message.c_str());
        benchmark::DoNotOptimize(store);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndMigrateNewStore)->Unit(benchmark::kMillisecond);

struct WeekFixture {
    std::filesystem::path dir = bench::temp_path("week");
    std::unique_ptr<Store> store;
    WeekFixture() {
        setenv("TZ", "UTC", 1);
        store = std::move(*open_store(dir / "ticktally.sqlite"));
        bench::fill_entries(*store, 50'000);
    }
    ~WeekFixture() { std::filesystem::remove_all(dir); }
};

WeekFixture& week() {
    static WeekFixture f;
    return f;
}

void BM_QueryEntriesSinceWeek(benchmark::State& state) {
    auto& f = week();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto list = query_entries_since(*f.store, "2026-12-14");
        rows = list->size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_QueryEntriesSinceWeek);

// The same statement through the bare C interface: prepare, bind, step and read every column,
// building nothing.
void BM_BareSqlWeek(benchmark::State& state) {
    auto& f = week();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto done = f.store->with([&](Db& db) {
            sqlite3_stmt* stmt = nullptr;
            const char* sql = "SELECT " TT_ENTRY_COLUMNS
                              " FROM entry WHERE date >= ?1 AND deleted_at IS NULL"
                              " ORDER BY date DESC, started_at DESC, local_id DESC";
            sqlite3_prepare_v2(db.raw(), sql, -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, "2026-12-14", -1, SQLITE_STATIC);
            std::size_t n = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < 17; ++c) {
                    if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                    else benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
                }
                ++n;
            }
            sqlite3_finalize(stmt);
            return n;
        });
        rows = *done;
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareSqlWeek);

void BM_GetSettingsInvoke(benchmark::State& state) {
    const auto dir = bench::temp_path("settings");
    auto store = std::move(*open_store(dir / "ticktally.sqlite"));
    FakeClock clock;
    FakeShell shell;
    FakeLoginItem login;
    MemoryCredentialStore credentials;
    AppContext context;
    context.store = store.get();
    context.clock = &clock;
    context.shell = &shell;
    context.login_item = &login;
    context.credentials = &credentials;
    auto runtime = make_thread_pool_runtime(1);
    Dispatcher dispatcher(context, *runtime);
    register_all_commands(dispatcher);
    std::string answer;
    for (auto _ : state) {
        dispatcher.invoke_handler("get_settings", "{}", [&](Answer a) { answer = std::move(a.body); });
        benchmark::DoNotOptimize(answer);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetSettingsInvoke);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
