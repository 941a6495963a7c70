#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "crash/crash_event.h"
#include "store/settings.h"
#include "support/test_app.h"

namespace tt {
namespace {

constexpr const char* kDefaultAnswer =
    R"({"shortcut":"CommandOrControl+Alt+Shift+P","roundingMinutes":null,"autoPush":true,"idleMinutes":10,)"
    R"("crashReports":true,"showElapsed":true,"countUnpushed":false,"openAtLogin":false})";

std::optional<std::string> stored(test::TestApp& app, std::string_view key) {
    auto v = get_setting(*app.store, key);
    EXPECT_TRUE(v) << v.error().message;
    return v.value_or(std::nullopt);
}

std::int64_t setting_rows(test::TestApp& app) {
    auto n = app.store->with([](Db& db) {
        auto stmt = db.prepare("SELECT count(*) FROM setting");
        stmt.step();
        return stmt.i64(0);
    });
    return n.value_or(-1);
}

TEST(SettingsCommands, GetSettingsAnswersTheDefaultsInOrder) {
    test::TestApp app;
    EXPECT_EQ(app.ok("get_settings"), kDefaultAnswer);
    // Members it does not read are ignored.
    EXPECT_EQ(app.ok("get_settings", R"({"anything":[1,2],"anything":null})"), kDefaultAnswer);
}

TEST(SettingsCommands, GetSettingsReflectsWhatIsStored) {
    test::TestApp app;
    ASSERT_TRUE(set_setting(*app.store, "shortcut", "Alt+Space"));
    ASSERT_TRUE(set_setting(*app.store, "count_unpushed", "1"));
    app.ok("set_rounding", R"({"minutes":15})");
    app.ok("set_idle_minutes", R"({"minutes":null})");
    app.ok("set_auto_push", R"({"on":false})");
    app.ok("set_crash_reports", R"({"on":false})");
    app.ok("set_show_elapsed", R"({"on":false})");
    app.ok("set_open_at_login", R"({"on":true})");
    EXPECT_EQ(app.ok("get_settings"),
              R"({"shortcut":"Alt+Space","roundingMinutes":15,"autoPush":false,"idleMinutes":null,)"
              R"("crashReports":false,"showElapsed":false,"countUnpushed":true,"openAtLogin":true})");
    crash_reports_enabled.store(true);
}

// The two step settings: off (null or absent) or one of their allowed numbers, anything else refused.
TEST(SettingsCommands, StepSettingsStoreAllowedValuesAndRefuseTheRest) {
    const std::string rounding_refusal = "Rounding must be off, 6, 15 or 30 minutes.";
    const std::string idle_refusal = "Idle time must be off, 5, 10, 15 or 30 minutes.";
    struct Case {
        const char* command;
        const char* key;
        const char* args;
        std::optional<std::string> stored;  // none: refused
    };
    const std::vector<Case> cases = {
        {"set_rounding", "rounding_minutes", "{}", "off"},
        {"set_rounding", "rounding_minutes", R"({"minutes":null})", "off"},
        {"set_rounding", "rounding_minutes", R"({"minutes":6})", "6"},
        {"set_rounding", "rounding_minutes", R"({"minutes":15})", "15"},
        {"set_rounding", "rounding_minutes", R"({"minutes":30})", "30"},
        {"set_rounding", "rounding_minutes", R"({"minutes":7})", std::nullopt},
        {"set_rounding", "rounding_minutes", R"({"minutes":0})", std::nullopt},
        {"set_rounding", "rounding_minutes", R"({"minutes":-6})", std::nullopt},
        {"set_rounding", "rounding_minutes", R"({"minutes":5})", std::nullopt},
        {"set_rounding", "rounding_minutes", R"({"minutes":-9223372036854775808})", std::nullopt},
        {"set_idle_minutes", "idle_minutes", "{}", "off"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":null})", "off"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":5})", "5"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":10})", "10"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":15})", "15"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":30})", "30"},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":20})", std::nullopt},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":6})", std::nullopt},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":0})", std::nullopt},
        {"set_idle_minutes", "idle_minutes", R"({"minutes":-5})", std::nullopt},
    };
    for (const Case& c : cases) {
        test::TestApp app;
        // A value already stored, so a refusal can be seen to leave it.
        ASSERT_TRUE(set_setting(*app.store, c.key, "earlier"));
        const std::string what = std::string(c.command) + " " + c.args;
        if (c.stored) {
            EXPECT_EQ(app.ok(c.command, c.args), "null") << what;
            EXPECT_EQ(stored(app, c.key), c.stored) << what;
        } else {
            const std::string& refusal = std::string(c.command) == "set_rounding" ? rounding_refusal : idle_refusal;
            EXPECT_EQ(app.error(c.command, c.args), refusal) << what;
            EXPECT_EQ(stored(app, c.key), "earlier") << what;
        }
    }
}

TEST(SettingsCommands, IdleSetToOffReadsAsNoIdleDetectionNotTheDefault) {
    test::TestApp app;
    app.ok("set_idle_minutes", R"({"minutes":null})");
    EXPECT_EQ(load_settings(*app.store).value().idle_minutes, std::nullopt);
    EXPECT_NE(app.ok("get_settings").find(R"("idleMinutes":null)"), std::string::npos);
    app.ok("set_rounding", R"({"minutes":30})");
    EXPECT_EQ(load_settings(*app.store).value().rounding_minutes, 30);
}

TEST(SettingsCommands, SwitchesStoreOneOrZero) {
    struct Case {
        const char* command;
        const char* key;
        bool (*read)(const Settings&);
    };
    const std::vector<Case> cases = {
        {"set_auto_push", "auto_push", [](const Settings& s) { return s.auto_push; }},
        {"set_show_elapsed", "show_elapsed", [](const Settings& s) { return s.show_elapsed; }},
        {"set_crash_reports", "crash_reports", [](const Settings& s) { return s.crash_reports; }},
    };
    test::TestApp app;
    for (const Case& c : cases) {
        EXPECT_EQ(app.ok(c.command, R"({"on":false})"), "null") << c.command;
        EXPECT_EQ(stored(app, c.key), "0") << c.command;
        EXPECT_FALSE(c.read(load_settings(*app.store).value())) << c.command;
        EXPECT_EQ(app.ok(c.command, R"({"on":true})"), "null") << c.command;
        EXPECT_EQ(stored(app, c.key), "1") << c.command;
        EXPECT_TRUE(c.read(load_settings(*app.store).value())) << c.command;
    }
    crash_reports_enabled.store(true);
}

TEST(SettingsCommands, CrashReportSwitchFollowsOnlyAStoredChange) {
    test::TestApp app;
    crash_reports_enabled.store(true);
    app.ok("set_crash_reports", R"({"on":false})");
    EXPECT_FALSE(crash_reports_enabled.load());
    // The next launch reads the stored value.
    EXPECT_FALSE(load_settings(*app.store).value().crash_reports);

    ASSERT_TRUE(app.store->with([](Db& db) { db.exec("DROP TABLE setting"); }));
    EXPECT_EQ(app.error("set_crash_reports", R"({"on":true})"), "no such table: setting");
    EXPECT_FALSE(crash_reports_enabled.load());
    crash_reports_enabled.store(true);
}

TEST(SettingsCommands, OpenAtLoginGoesToTheLoginItemNotTheTable) {
    test::TestApp app;
    EXPECT_EQ(app.ok("set_open_at_login", R"({"on":true})"), "null");
    EXPECT_TRUE(app.login_item.enabled);
    EXPECT_NE(app.ok("get_settings").find(R"("openAtLogin":true)"), std::string::npos);
    EXPECT_EQ(setting_rows(app), 0);
    app.ok("set_open_at_login", R"({"on":false})");
    EXPECT_FALSE(app.login_item.enabled);

    app.login_item.fail_with = "launchd said no";
    EXPECT_EQ(app.error("set_open_at_login", R"({"on":true})"), "Couldn't change the login item: launchd said no");
    EXPECT_FALSE(app.login_item.enabled);
    // A facility that cannot answer reads as not enabled; the rest of the answer is unaffected.
    app.login_item.enabled = true;
    EXPECT_EQ(app.ok("get_settings"), kDefaultAnswer);
}

TEST(SettingsCommands, AFailingStoreAnswersTheEnginesMessage) {
    test::TestApp app;
    ASSERT_TRUE(app.store->with([](Db& db) { db.exec("DROP TABLE setting"); }));
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_settings", "{}"},
             {"set_rounding", R"({"minutes":6})"},
             {"set_idle_minutes", "{}"},
             {"set_auto_push", R"({"on":true})"},
             {"set_show_elapsed", R"({"on":false})"},
         })
        EXPECT_EQ(app.error(command, args), "no such table: setting") << command;
}

// Argument decoding, seen through the setting commands: nothing is stored when an argument is refused.
TEST(SettingsCommands, ArgumentsAreReadStrictly) {
    struct Case {
        const char* command;
        const char* args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"set_auto_push", "{}", "command set_auto_push missing required key on"},
        {"set_show_elapsed", R"({"On":true})", "command set_show_elapsed missing required key on"},
        // null only stands for absent where the argument is optional.
        {"set_auto_push", R"({"on":null})",
         "invalid args `on` for command `set_auto_push`: invalid type: null, expected a boolean"},
        {"set_auto_push", R"({"on":1})",
         "invalid args `on` for command `set_auto_push`: invalid type: integer `1`, expected a boolean"},
        {"set_crash_reports", R"({"on":"true"})",
         R"(invalid args `on` for command `set_crash_reports`: invalid type: string "true", expected a boolean)"},
        {"set_open_at_login", R"({"on":[true]})",
         "invalid args `on` for command `set_open_at_login`: invalid type: sequence, expected a boolean"},
        {"set_rounding", R"({"minutes":15.0})",
         "invalid args `minutes` for command `set_rounding`: invalid type: floating point `15.0`, expected i64"},
        {"set_rounding", R"({"minutes":"15"})",
         R"(invalid args `minutes` for command `set_rounding`: invalid type: string "15", expected i64)"},
        {"set_idle_minutes", R"({"minutes":1e1})",
         "invalid args `minutes` for command `set_idle_minutes`: invalid type: floating point `10.0`, expected i64"},
        {"set_idle_minutes", R"({"minutes":true})",
         "invalid args `minutes` for command `set_idle_minutes`: invalid type: boolean `true`, expected i64"},
        {"set_idle_minutes", R"({"minutes":{}})",
         "invalid args `minutes` for command `set_idle_minutes`: invalid type: map, expected i64"},
        {"set_rounding", R"({"minutes":9223372036854775808})",
         "invalid args `minutes` for command `set_rounding`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        // A known member given twice is refused, whatever the two values.
        {"set_auto_push", R"({"on":true,"on":true})",
         "invalid args `on` for command `set_auto_push`: duplicate field `on`"},
        {"set_rounding", R"({"minutes":null,"minutes":6})",
         "invalid args `minutes` for command `set_rounding`: duplicate field `minutes`"},
    };
    for (const Case& c : cases) {
        test::TestApp app;
        EXPECT_EQ(app.error(c.command, c.args), c.message) << c.command << " " << c.args;
        EXPECT_EQ(setting_rows(app), 0) << c.command << " " << c.args;
    }
}

TEST(SettingsCommands, UnknownMembersAreIgnored) {
    test::TestApp app;
    EXPECT_EQ(app.ok("set_auto_push", R"({"x":1,"on":false,"x":"again","minutes":"nope"})"), "null");
    EXPECT_EQ(stored(app, "auto_push"), "0");
    EXPECT_EQ(app.ok("set_rounding", R"({"on":true,"minutesAgo":3,"minutes":6})"), "null");
    EXPECT_EQ(stored(app, "rounding_minutes"), "6");
}

// Reading in the table's order, whatever the order of the members in the object.
TEST(ArgumentDecoding, ReportsOnlyTheFirstWrongArgumentInTableOrder) {
    const CommandSpec* add_entry = find_command("add_entry");
    ASSERT_NE(add_entry, nullptr);  // description, projectId?, taskId?, startedAt, durationSeconds
    struct Case {
        const char* args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {R"({"durationSeconds":"60","startedAt":1.5,"description":"d"})",
         "invalid args `startedAt` for command `add_entry`: invalid type: floating point `1.5`, expected i64"},
        {R"({"durationSeconds":"60","startedAt":1})",
         "command add_entry missing required key description"},
        {R"({"description":"d","taskId":7,"projectId":false,"startedAt":1,"durationSeconds":2})",
         "invalid args `projectId` for command `add_entry`: invalid type: boolean `false`, expected a string"},
        {R"({"description":"d","startedAt":1})", "command add_entry missing required key durationSeconds"},
        {R"({"description":"d","startedAt":1,"durationSeconds":2,"description":"e"})",
         "invalid args `description` for command `add_entry`: duplicate field `description`"},
    };
    for (const Case& c : cases) {
        auto args = read_args(*add_entry, c.args);
        ASSERT_FALSE(args) << c.args;
        EXPECT_EQ(args.error(), c.message) << c.args;
    }

    auto args = read_args(*add_entry, R"({"description":"d","projectId":null,"taskId":"t","startedAt":-1,)"
                                      R"("durationSeconds":9223372036854775807})");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->str("description"), "d");
    EXPECT_EQ(args->opt_str("projectId"), std::nullopt);
    EXPECT_EQ(args->opt_str("taskId"), "t");
    EXPECT_EQ(args->i64("startedAt"), -1);
    EXPECT_EQ(args->i64("durationSeconds"), INT64_MAX);
}

}  // namespace
}  // namespace tt
