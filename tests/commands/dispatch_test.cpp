#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "commands/command_table.h"
#include "support/test_app.h"

namespace tt {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
    int sync = 0, inline_ = 0, async = 0;
    std::set<std::string_view> names;
    for (const auto& spec : command_table()) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_EQ(find_command(spec.name), &spec);
        sync += spec.kind == CommandKind::Sync;
        inline_ += spec.kind == CommandKind::Inline;
        async += spec.kind == CommandKind::Async;
    }
    EXPECT_EQ(names.size(), 73u);
    EXPECT_EQ(sync, 43);
    EXPECT_EQ(inline_, 10);
    EXPECT_EQ(async, 20);
}

TEST(Dispatch, NamesMatchOnlyExactly) {
    test::TestApp app;
    for (const std::string& name : std::vector<std::string>{"", "Get_settings", "get_settings ", "get_setting", std::string(31, 'a'), "GET_SETTINGS"})
        EXPECT_EQ(app.error(name), "Command " + name + " not found");
    EXPECT_TRUE(app.call("get_settings").ok);
}

TEST(Dispatch, ArgumentsThatAreNoObjectAreRefused) {
    test::TestApp app;
    struct Case {
        const char* args;
        const char* what;
    } cases[] = {
        {"[6]", "sequence"},
        {R"("x")", R"(string "x")"},
        {"3", "integer `3`"},
        {"true", "boolean `true`"},
    };
    for (const auto& c : cases) {
        // A command without arguments, and one whose arguments would otherwise read as missing.
        EXPECT_EQ(app.error("get_settings", c.args),
                  fmt::format("invalid args for command `get_settings`: invalid type: {}, expected a map", c.what));
        EXPECT_EQ(app.error("set_auto_push", c.args),
                  fmt::format("invalid args for command `set_auto_push`: invalid type: {}, expected a map", c.what));
    }
    EXPECT_TRUE(app.call("get_settings", "null").ok);
    EXPECT_TRUE(app.call("get_settings", "{}").ok);
}

TEST(Dispatch, ACommandThatChangesWhatWindowsShowTellsThemAndAReadNever) {
    test::TestApp app;
    int told = 0;
    app.dispatcher.set_after_change([&] { ++told; });
    struct Case {
        const char* name;
        const char* args;
        int told;
    } cases[] = {
        // Changes from one window, which the others must show: the timer, entries, settings, the connection.
        {"start_timer", R"({"description":"Homepage"})", 1},
        {"update_timer", R"({"description":"Homepage, second pass"})", 1},
        {"stop_timer", "{}", 1},
        {"add_entry", R"({"description":"Call","startedAt":1000,"durationSeconds":60})", 1},
        {"set_rounding", R"({"minutes":15})", 1},
        {"xero_disconnect", "{}", 1},
        // Refused, before it ran or by the command itself: nothing changed, and the calling window shows why.
        {"start_timer", R"({"description":3})", 0},
        {"start_timer", R"({"description":"Invoices"})", 1},
        {"stop_timer", R"({"startedAt":1})", 0},
        // Everything a window's reload reads: telling the windows here would make them reload for ever.
        {"timer_state", R"({"since":"2026-01-01"})", 0},
        {"recents", "{}", 0},
        {"get_settings", "{}", 0},
        {"xero_status", "{}", 0},
        {"list_projects", "{}", 0},
        {"review_day", R"({"date":"2026-01-01"})", 0},
        {"pro_status", "{}", 0},
        {"app_info", "{}", 0},
        {"team_join_check", "{}", 0},
        {"meetings", R"({"from":0,"to":1000})", 0},
    };
    for (const auto& c : cases) {
        told = 0;
        (void)app.call(c.name, c.args);
        EXPECT_EQ(told, c.told) << c.name << " " << c.args;
    }
}

}  // namespace
}  // namespace tt
