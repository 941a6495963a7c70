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
    EXPECT_EQ(sync, 44);
    EXPECT_EQ(inline_, 10);
    EXPECT_EQ(async, 19);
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

}  // namespace
}  // namespace tt
