#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/test_app.h"
#include "tracking/rules.h"

namespace tt {
namespace {

struct RulesTest : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;

    std::vector<Rule> rules() {
        auto list = query_rules(store);
        EXPECT_TRUE(list) << (list ? "" : list.error().message);
        return list ? *list : std::vector<Rule>{};
    }
    void raw(const std::string& sql) {
        ASSERT_TRUE(store.with([&](Db& db) { db.exec(sql); }));
    }
};

TEST_F(RulesTest, AddRuleStoresTheTrimmedPatternAndAnswersTheNewId) {
    EXPECT_EQ(app.ok("add_rule", R"({"field":"app","pattern":"  Code \t","projectId":" p1 ","taskId":"t1"})"), "1");
    // The same rule again is a second row.
    EXPECT_EQ(app.ok("add_rule", R"({"field":"app","pattern":"Code","projectId":" p1 ","taskId":"t1"})"), "2");
    EXPECT_EQ(app.ok("add_rule", R"({"field":"calendar","pattern":"Stand-up","projectId":"p2","taskId":"t2"})"), "3");
    auto list = rules();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (Rule{1, RuleField::App, "Code", " p1 ", "t1"}));  // ids are kept as given
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[2], (Rule{3, RuleField::Calendar, "Stand-up", "p2", "t2"}));
    auto created = store.with([](Db& db) {
        auto stmt = db.prepare("SELECT created_at FROM rule WHERE id = 1");
        stmt.step();
        return stmt.i64(0);
    });
    EXPECT_EQ(*created, app.clock.now_ms());
}

TEST_F(RulesTest, AddRuleRefusesAnEmptyPatternAndFieldsOutsideTheFour) {
    EXPECT_EQ(app.error("add_rule", R"({"field":"title","pattern":" \n ","projectId":"p","taskId":"t"})"),
              "Enter what the rule should match.");
    for (const char* field : {"App", "Title", "window", ""}) {
        auto message = app.error("add_rule", fmt::format(R"({{"field":"{}","pattern":"x","projectId":"p","taskId":"t"}})", field));
        EXPECT_NE(message.find("unknown variant"), std::string::npos) << message;
        EXPECT_NE(message.find("`app`, `title`, `repo`, `calendar`"), std::string::npos) << message;
    }
    EXPECT_NE(app.error("add_rule", R"({"field":"app","pattern":"x","projectId":"p"})").find("taskId"), std::string::npos);
    EXPECT_TRUE(rules().empty());
}

TEST_F(RulesTest, DeleteRuleAnswersNullWhetherOrNotTheRuleExists) {
    app.ok("add_rule", R"({"field":"repo","pattern":"shop","projectId":"p","taskId":"t"})");
    app.ok("add_rule", R"({"field":"title","pattern":"cart","projectId":"p","taskId":"t"})");
    EXPECT_EQ(app.ok("delete_rule", R"({"id":1})"), "null");
    EXPECT_EQ(app.ok("delete_rule", R"({"id":99})"), "null");
    auto list = rules();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pattern, "cart");
}

TEST_F(RulesTest, StoredFieldTextsOutsideTheFourReadAsTitle) {
    raw("INSERT INTO rule (id, field, pattern, project_id, task_id, created_at) VALUES"
        " (5, 'Repo', 'a', 'p', 't', 0), (2, '', 'b', 'p', 't', 0), (9, 'repo', 'c', 'p', 't', 0),"
        " (7, 'calendar', 'd', 'p', 't', 0), (1, 'app', 'e', 'p', 't', 0)");
    auto list = rules();
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::pair<std::int64_t, RuleField>> got;
    for (const Rule& r : list) got.emplace_back(r.id, r.field);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, RuleField>>{
                       {1, RuleField::App}, {2, RuleField::Title}, {5, RuleField::Title},
                       {7, RuleField::Calendar}, {9, RuleField::Repo}}));
}

TEST_F(RulesTest, AnUnreadableRowFailsTheWholeList) {
    // A NULL pattern cannot come from the schema; a file edited by hand (or an old bug) can hold one.
    raw("CREATE TABLE rule_loose (id INTEGER PRIMARY KEY, field TEXT, pattern TEXT, project_id TEXT,"
        " task_id TEXT, created_at INTEGER);"
        "INSERT INTO rule_loose VALUES (1, 'app', 'ok', 'p', 't', 0), (2, 'app', NULL, 'p', 't', 0);"
        "DROP TABLE rule; ALTER TABLE rule_loose RENAME TO rule;");
    auto list = query_rules(store);
    ASSERT_FALSE(list);
    EXPECT_FALSE(list.error().message.empty());
}

TEST_F(RulesTest, RuleJsonKeepsTheMemberOrder) {
    EXPECT_EQ(dump_json(rules_json({Rule{4, RuleField::Repo, "shop", "p", "t"}})),
              R"([{"id":4,"field":"repo","pattern":"shop","projectId":"p","taskId":"t"}])");
    EXPECT_EQ(dump_json(rules_json({})), "[]");
}

}  // namespace
}  // namespace tt
