#include "store/xero_cache.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace tt {
namespace {

class XeroCache : public ::testing::Test {
protected:
    XeroCache() {
        auto opened = open_store(dir / "ticktally.sqlite");
        if (!opened) throw std::runtime_error(opened.error().message);
        store = std::move(*opened);
    }

    template <class... Args>
    void exec(const std::string& sql, const Args&... args) {
        auto r = store->with([&](Db& db) { db.run(sql, args...); });
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
    std::int64_t count(const std::string& table) {
        auto r = store->with([&](Db& db) {
            auto stmt = db.prepare("SELECT count(*) FROM " + table);
            stmt.step();
            return stmt.i64(0);
        });
        EXPECT_TRUE(r);
        return r.value_or(-1);
    }
    void connect(const std::string& tenant = "tenant-1") {
        exec("INSERT INTO connection (tenant_id, org_name, xero_user_id, expires_at, user_name, email) "
             "VALUES (?1, 'Fernbrook Ltd', 'user-9', 12345, 'Ada', 'ada@example.com')",
             tenant);
    }
    std::optional<std::int64_t> last_synced_at() {
        auto row = load_connection(*store);
        EXPECT_TRUE(row && *row);
        return row && *row ? (*row)->last_synced_at : std::nullopt;
    }
    // The catalogue as (project id, [task id]) pairs, in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> catalogue_ids() {
        auto catalogue = query_project_catalogue(*store);
        EXPECT_TRUE(catalogue) << catalogue.error().message;
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& p : catalogue.value_or(std::vector<CatalogueProject>{})) {
            std::vector<std::string> tasks;
            for (const auto& t : p.tasks) tasks.push_back(t.task_id);
            out.emplace_back(p.project_id, std::move(tasks));
        }
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<Store> store;
};

XeroTask task(std::string id, std::string name, std::string status = "ACTIVE", std::string charge = "TIME") {
    return XeroTask{std::move(id), std::move(name), std::move(charge), std::move(status)};
}

TEST_F(XeroCache, NothingStoredReadsAsNoneAndASyncWithoutConnectionStillSucceeds) {
    EXPECT_EQ(load_connection(*store).value(), std::nullopt);
    EXPECT_EQ(load_team(*store).value(), std::nullopt);
    EXPECT_TRUE(query_project_catalogue(*store).value().empty());

    auto r = replace_projects_and_tasks(*store, {{"p1", "Website", "INPROGRESS", {task("t1", "Design")}}}, 42);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(count("connection"), 0);
    EXPECT_EQ(count("task"), 1);
}

TEST_F(XeroCache, ConnectionRowReadsOptionalColumnsAndSyncStampsIt) {
    connect();
    EXPECT_EQ(load_connection(*store).value(),
              (ConnectionRow{"tenant-1", "Fernbrook Ltd", "user-9", "Ada", "ada@example.com", std::nullopt}));

    exec("UPDATE connection SET xero_user_id = NULL, user_name = NULL, email = NULL");
    EXPECT_EQ(load_connection(*store).value(),
              (ConnectionRow{"tenant-1", "Fernbrook Ltd", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

    ASSERT_TRUE(replace_projects_and_tasks(*store, {}, 1'700'000'000'123));
    EXPECT_EQ(last_synced_at(), 1'700'000'000'123);
}

TEST_F(XeroCache, TeamRowReadsMatchedAsAnyNonZeroAndEmailAsOptional) {
    struct Case {
        std::int64_t matched;
        std::optional<std::string> email;
        bool expect_matched;
    };
    for (const Case& c : {Case{0, std::nullopt, false}, Case{1, "bo@example.com", true}, Case{2, std::nullopt, true}}) {
        exec("DELETE FROM team");
        exec("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
             "VALUES ('team-1', 'Studio', 'reconnect', 'Bo', ?1, ?2, 1700000000000)",
             c.email, c.matched);
        EXPECT_EQ(load_team(*store).value(),
                  (TeamRow{"team-1", "Studio", "reconnect", "Bo", c.email, c.expect_matched, 1'700'000'000'000}))
            << "matched " << c.matched;
    }
}

TEST_F(XeroCache, ReplaceOrganisationsReplacesTheWholeListAndKeepsTheLaterOfTwoNames) {
    ASSERT_TRUE(replace_organisations(*store, {{"a", "Alpha"}, {"b", "Beta"}}));
    ASSERT_TRUE(replace_organisations(*store, {{"c", "Gamma"}, {"c", "Gamma Renamed"}}));
    auto rows = store->with([](Db& db) {
        std::vector<OrganisationRow> out;
        auto stmt = db.prepare("SELECT tenant_id, name FROM organisation ORDER BY tenant_id");
        while (stmt.step()) out.push_back({stmt.text(0), stmt.text(1)});
        return out;
    });
    EXPECT_EQ(rows.value(), (std::vector<OrganisationRow>{{"c", "Gamma Renamed"}}));

    ASSERT_TRUE(replace_organisations(*store, {}));
    EXPECT_EQ(count("organisation"), 0);
}

TEST_F(XeroCache, CatalogueHoldsOnlyActiveTasksAndProjectsThatHaveOne) {
    // A task is active when its status is NULL or exactly ACTIVE; the project's own status is ignored.
    ASSERT_TRUE(replace_projects_and_tasks(*store,
                                           {{"p-closed", "Closed work", "CLOSED", {task("t1", "Kept", "ACTIVE")}},
                                            {"p-done", "Done work", "INPROGRESS",
                                             {task("t2", "Locked", "LOCKED"), task("t3", "Lower", "active"),
                                              task("t4", "Blank", "")}}},
                                           1));
    using Ids = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(catalogue_ids(), (Ids{{"p-closed", {"t1"}}}));

    // The writer never stores NULL, but a NULL status (an older cache) counts as active.
    exec("INSERT INTO task (task_id, project_id, name, charge_type, status) VALUES ('t5', 'p-done', 'Open', NULL, NULL)");
    EXPECT_EQ(catalogue_ids(), (Ids{{"p-closed", {"t1"}}, {"p-done", {"t5"}}}));
}

TEST_F(XeroCache, CatalogueOrdersProjectsByNameIgnoringCaseThenIdAndTasksByName) {
    ASSERT_TRUE(replace_projects_and_tasks(
        *store,
        {{"p-3", "beta", "INPROGRESS", {task("b1", "only")}},
         {"p-2", "alpha", "INPROGRESS", {task("x2", "zeta"), task("x1", "alpha"), task("x3", "Beta")}},
         {"p-1", "Alpha", "INPROGRESS", {task("y1", "one")}},
         {"p-0", "_first", "INPROGRESS", {task("z1", "one")}}},
        1));
    using Ids = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // '_' sorts after 'A'..'Z' but before 'a'..'z': only a case-blind order puts "_first" first.
    EXPECT_EQ(catalogue_ids(),
              (Ids{{"p-0", {"z1"}}, {"p-1", {"y1"}}, {"p-2", {"x1", "x3", "x2"}}, {"p-3", {"b1"}}}));
}

TEST_F(XeroCache, CatalogueCarriesNamesAndChargeTypesAndWritesThemAsJson) {
    ASSERT_TRUE(replace_projects_and_tasks(
        *store,
        {{"p1", "Website \"v2\"", "INPROGRESS", {task("t1", "Design", "ACTIVE", "FIXED"), task("t2", "Build")}}}, 1));
    exec("INSERT INTO task (task_id, project_id, name, charge_type, status) VALUES ('t3', 'p1', 'Care', NULL, NULL)");
    auto catalogue = query_project_catalogue(*store);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(*catalogue, (std::vector<CatalogueProject>{{"p1",
                                                          "Website \"v2\"",
                                                          std::nullopt,
                                                          {{"t2", "Build", "TIME"},
                                                           {"t3", "Care", std::nullopt},
                                                           {"t1", "Design", "FIXED"}}}}));
    EXPECT_EQ(dump_json(catalogue_json(*catalogue)),
              R"([{"projectId":"p1","name":"Website \"v2\"","contactName":null,"tasks":[)"
              R"({"taskId":"t2","name":"Build","chargeType":"TIME"},)"
              R"({"taskId":"t3","name":"Care","chargeType":null},)"
              R"({"taskId":"t1","name":"Design","chargeType":"FIXED"}]}])");
    EXPECT_EQ(dump_json(catalogue_json({})), "[]");
    EXPECT_EQ(dump_json(catalogue_json({{"p9", "Solo", "Acme", {}}})),
              R"([{"projectId":"p9","name":"Solo","contactName":"Acme","tasks":[]}])");
}

TEST_F(XeroCache, ReplacementSwapsTheWholeCacheButLeavesTrackedTimeAlone) {
    connect();
    ASSERT_TRUE(replace_projects_and_tasks(
        *store, {{"old", "Old", "INPROGRESS", {task("t-old", "Old task")}}}, 100));
    exec("INSERT INTO entry (source, project_id, task_id, description, date, duration_seconds, sync_status, "
         "created_at, updated_at) VALUES ('manual', 'old', 't-old', 'x', '2024-05-01', 60, 'pending', 1, 1)");
    exec("INSERT INTO timer (id, project_id, task_id, started_at) VALUES (1, 'old', 't-old', 5)");

    ASSERT_TRUE(replace_projects_and_tasks(*store, {{"new", "New", "INPROGRESS", {task("t-new", "New task")}}}, 200));
    using Ids = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(catalogue_ids(), (Ids{{"new", {"t-new"}}}));
    EXPECT_EQ(count("project"), 1);
    EXPECT_EQ(count("task"), 1);
    EXPECT_EQ(count("entry WHERE project_id = 'old' AND task_id = 't-old'"), 1);
    EXPECT_EQ(count("timer WHERE project_id = 'old'"), 1);
    EXPECT_EQ(last_synced_at(), 200);
}

TEST_F(XeroCache, AReplacementWithARepeatedIdFailsWholeAndKeepsTheFormerCache) {
    struct Case {
        const char* what;
        std::vector<XeroProject> input;
    };
    const std::vector<Case> cases = {
        {"task id under two projects",
         {{"p1", "One", "INPROGRESS", {task("t1", "A")}}, {"p2", "Two", "INPROGRESS", {task("t1", "B")}}}},
        {"task id twice in one project", {{"p1", "One", "INPROGRESS", {task("t1", "A"), task("t1", "B")}}}},
        {"project id twice", {{"p1", "One", "INPROGRESS", {task("t1", "A")}}, {"p1", "Again", "INPROGRESS", {}}}},
    };
    connect();
    ASSERT_TRUE(replace_projects_and_tasks(*store, {{"keep", "Kept", "INPROGRESS", {task("k1", "Kept task")}}}, 100));
    for (const Case& c : cases) {
        auto r = replace_projects_and_tasks(*store, c.input, 999);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().message.find("UNIQUE constraint failed"), std::string::npos) << r.error().message;
        using Ids = std::vector<std::pair<std::string, std::vector<std::string>>>;
        EXPECT_EQ(catalogue_ids(), (Ids{{"keep", {"k1"}}})) << c.what;
        EXPECT_EQ(last_synced_at(), 100) << c.what;
    }
    // The failed transactions left the connection usable.
    EXPECT_TRUE(replace_projects_and_tasks(*store, {}, 300));
    EXPECT_EQ(last_synced_at(), 300);
}

TEST_F(XeroCache, WipeRemovesConnectionProjectsAndTasksOnly) {
    connect();
    ASSERT_TRUE(replace_projects_and_tasks(*store, {{"p1", "One", "INPROGRESS", {task("t1", "A")}}}, 1));
    ASSERT_TRUE(replace_organisations(*store, {{"tenant-1", "Fernbrook Ltd"}}));
    exec("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
         "VALUES ('team-1', 'Studio', 'active', 'Bo', NULL, 1, 5)");
    exec("INSERT INTO entry (source, project_id, task_id, description, date, duration_seconds, sync_status, "
         "created_at, updated_at) VALUES ('manual', 'p1', 't1', 'x', '2024-05-01', 60, 'synced', 1, 1)");
    exec("INSERT INTO timer (id, project_id, task_id, started_at) VALUES (1, 'p1', 't1', 5)");

    ASSERT_TRUE(wipe_xero_data(*store));
    EXPECT_EQ(count("connection"), 0);
    EXPECT_EQ(count("project"), 0);
    EXPECT_EQ(count("task"), 0);
    EXPECT_EQ(count("organisation"), 1);
    EXPECT_EQ(count("team"), 1);
    EXPECT_EQ(count("entry"), 1);
    EXPECT_EQ(count("timer"), 1);
}

}  // namespace
}  // namespace tt
