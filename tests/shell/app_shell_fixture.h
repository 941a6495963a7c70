/*
 * Puts a real AppShell between the test app's store and clock and a set of recording fakes, for
 * the shell tests to build on. Commands run through the app reach the same shell, because the
 * context points to it. Tests set up state by writing rows straight into the store, then drive the
 * shell through the fakes or its own methods and read back the store, the fakes and the log.
 */
#pragma once
// The app shell on fake desktop parts, over a real store: the popover window `main` exists hidden, as
// the desktop layer makes it at start, and window events of the fake reach the shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/ai_commands.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_tray_icon.h"
#include "shell/app_shell.h"
#include "shell/windows.h"
#include "store/settings.h"
#include "store/timer_store.h"
#include "support/test_app.h"

namespace tt::test {

struct AppShellTest : ::testing::Test {
    TestApp app;
    // Bound to the store that app owns, so app must stay declared before it.
    Store& store = *app.store;
    FakeDesktop desktop;
    FakeTrayIcon tray;
    FakeGlobalShortcuts shortcuts;
    std::vector<std::string> log;
    // The shell gets references to the parts above and callbacks into this fixture, so it is
    // declared last: everything it uses, the log included, is built before it and destroyed after
    // it.
    AppShell shell{*app.store,
                   *app.context.clock,
                   desktop,
                   tray,
                   shortcuts,
                   [this](const Entry& entry) { maybe_auto_describe(app.context, entry); },
                   [this](std::string_view line) { log.emplace_back(line); }};

    AppShellTest() {
        // The flag outlives the fixture, so it is cleared both here and in the destructor to keep
        // one test's quit from reaching the next.
        quit_requested = false;
        app.context.shell = &shell;
        // Connected before the window is made, so that no event of the fake can miss the shell.
        desktop.on_window_event = [this](std::string_view label, WindowEvent event) { shell.on_window_event(label, event); };
        const WindowOptions main = popover_window_options();
        EXPECT_TRUE(desktop.create_window(main));
        // Drops the calls made by this set-up, so tests count only their own.
        desktop.calls.clear();
    }
    ~AppShellTest() override { quit_requested = false; }

    std::int64_t now() const { return app.clock.now_ms(); }

    // Takes several statements in one string, as seed_catalogue() uses it.
    void exec(const std::string& sql) {
        auto done = store.with([&](Db& db) { db.exec(sql); });
        ASSERT_TRUE(done) << done.error().message;
    }
    // nullopt means that nothing is stored; a failed read gives nullopt too, but also fails the
    // test.
    std::optional<std::string> setting(std::string_view key) {
        auto value = get_setting(store, key);
        EXPECT_TRUE(value) << value.error().message;
        return value ? *value : std::nullopt;
    }
    void put_setting(std::string_view key, std::string_view value) { ASSERT_TRUE(set_setting(store, key, value)); }

    // Two projects with tasks in the cache, so entries on them make recents.
    void seed_catalogue() {
        exec("INSERT INTO project (project_id, name, status) VALUES"
             " ('p1', 'Website', 'INPROGRESS'), ('p2', 'Audit', 'INPROGRESS');"
             "INSERT INTO task (task_id, project_id, name, status) VALUES"
             " ('t1', 'p1', 'Design', 'ACTIVE'), ('t2', 'p1', 'Build', 'ACTIVE'), ('t3', 'p2', 'Fieldwork', 'ACTIVE');");
    }
    // Returns the new row's id, or 0 with a failed expectation. Without a started_at the entry has
    // only its creation time to be ordered by.
    std::int64_t add_entry(const std::string& description, std::optional<std::string> project, std::optional<std::string> task,
                           std::optional<std::int64_t> started_at, std::int64_t created_at = 1,
                           const std::string& status = "pending", std::optional<std::int64_t> deleted_at = std::nullopt) {
        auto id = store.with([&](Db& db) {
            // created_at is bound once, as ?6, and also fills updated_at. The date and the 60
            // seconds are fixed, whatever started_at says.
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, created_at, updated_at, deleted_at)"
                   " VALUES ('manual', ?1, ?2, ?3, '2026-12-14', ?4, 60, ?5, ?6, ?6, ?7)",
                   project, task, description, started_at, status, created_at, deleted_at);
            return db.last_insert_rowid();
        });
        EXPECT_TRUE(id) << id.error().message;
        return id ? *id : 0;
    }
    void put_timer(std::int64_t started_at, const std::string& description = "Running",
                   std::optional<std::string> project = std::nullopt, std::optional<std::string> task = std::nullopt) {
        // The timer always has row id 1, so a second call replaces the running timer instead of
        // adding another.
        auto done = store.with([&](Db& db) {
            db.run("INSERT OR REPLACE INTO timer (id, project_id, task_id, description, started_at) VALUES (1, ?1, ?2, ?3, ?4)",
                   project, task, description, started_at);
        });
        ASSERT_TRUE(done) << done.error().message;
    }
    std::optional<Timer> running() {
        auto timer = load_timer(store);
        EXPECT_TRUE(timer) << timer.error().message;
        return timer ? *timer : std::nullopt;
    }
};

}  // namespace tt::test
