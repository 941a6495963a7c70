// The team snapshot in the store, the status refresh and the team's project sync, against the fake
// team service.
#include <gtest/gtest.h>

#include "fakes/fake_server.h"
#include "store/xero_cache.h"
#include "team/team_snapshot.h"
#include "team/team_sync.h"
#include "team/team_world.h"

namespace tt {
namespace {

using test::CannedAnswer;

// Derives the team name from the id, so `t1` becomes `Studio t1` and a row shows which reply it
// came from.
TeamReply reply_for(const std::string& id, bool matched = true, std::optional<std::string> email = std::nullopt) {
    return TeamReply{{id, "Studio " + id, "active"}, {"Sam Carter", std::move(email), matched}};
}

class TeamSnapshotTest : public ::testing::Test, public test::ConnectionWorld {
protected:
    // Leaves one project, one task and one organisation row, the total of 3 counted below, with 42
    // as the time of the last sync.
    void fill_cache() {
        ASSERT_TRUE(replace_projects_and_tasks(store(), {{"p", "Web", "INPROGRESS", {{"k", "Design", "TIME", "ACTIVE"}}}}, 42));
        add_organisation_row("t-other", "Acme Ltd");
    }
};

TEST_F(TeamSnapshotTest, TheSameTeamKeepsTheCacheAndItsSyncTime) {
    // The link has to come before the cache is filled, because the sync time 42 is kept on the
    // connection row.
    ASSERT_TRUE(relink_team_rows(store(), reply_for("t1"), 1000));
    fill_cache();
    // The id is still `t1`, so this updates the names, status and check time in place. Only a
    // different tenant costs the cache.
    ASSERT_TRUE(apply_team_snapshot(store(), TeamReply{{"t1", "Renamed", "reconnect"}, {"Sam C", "s@x.io", false}}, 2000));

    auto team = load_team(store());
    ASSERT_TRUE(team && *team);
    EXPECT_EQ(**team, (TeamRow{"t1", "Renamed", "reconnect", "Sam C", "s@x.io", false, 2000}));
    auto connection = load_connection(store());
    ASSERT_TRUE(connection && *connection);
    // The tenant id is `team:` followed by the team's id, and 42 has survived the update.
    EXPECT_EQ(**connection, (ConnectionRow{"team:t1", "Renamed", std::nullopt, "Sam C", "s@x.io", 42}));
    EXPECT_EQ(count("project") + count("task") + count("organisation"), 3);
}

TEST_F(TeamSnapshotTest, AnotherTenantIsRelinkedAndTheCacheWiped) {
    connect();  // the user's own Xero organisation
    fill_cache();
    // The id has a colon and a space of its own, which must go into the tenant id unchanged after
    // the `team:` prefix.
    ASSERT_TRUE(apply_team_snapshot(store(), reply_for("a: b", true), 3000));
    auto connection = load_connection(store());
    ASSERT_TRUE(connection && *connection);
    // The last field is the sync time: the 42 from the former tenant must not vouch for a cache
    // that has just been emptied.
    EXPECT_EQ(**connection, (ConnectionRow{"team:a: b", "Studio a: b", "team", "Sam Carter", std::nullopt, std::nullopt}));
    EXPECT_EQ(count("project") + count("task") + count("organisation"), 0);
    EXPECT_EQ(count("team"), 1);
}

TEST_F(TeamSnapshotTest, AFailedRelinkLeavesEverythingAsItWas) {
    connect();
    fill_cache();
    // Makes the insert of the team's connection fail inside SQLite. The condition on `team:`
    // leaves rows of the user's own organisation alone, so only the relink is hit.
    ASSERT_TRUE(store().with([](Db& db) {
        db.run("CREATE TEMP TRIGGER no_team_connection BEFORE INSERT ON connection "
               "WHEN NEW.tenant_id LIKE 'team:%' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    }));
    auto linked = relink_team_rows(store(), reply_for("t1"), 1000);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "disk on fire");
    // No team row without its connection, and the own organisation's cache untouched.
    EXPECT_EQ(count("team"), 0);
    EXPECT_EQ((*load_connection(store()))->tenant_id, test::kTenant);
    EXPECT_EQ(count("project") + count("task"), 2);
    // One row from `connect()` and one from `fill_cache()`.
    EXPECT_EQ(count("organisation"), 2);
}

class TeamRefreshTest : public ::testing::Test, public test::TeamWorld {
protected:
    // Joined as the fake's member `token`.
    void joined(const std::string& token = "member-1", bool matched = true) {
        // A member has to be known in three places: the service accepts the token, the keychain
        // holds it and the store has the team's rows. The rows say `Studio team-1`, unlike the
        // service's own team name, so a test can tell whether a refresh wrote anything.
        team.add_member({token, "Sam Carter", "sam@example.com", matched});
        ASSERT_TRUE(app.credentials.write(kTeamMemberAccount, token));
        ASSERT_TRUE(relink_team_rows(store(), reply_for(team.team_id, matched, "sam@example.com"), 1000));
    }
    // Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. A failed
    // load is reported and then reads as no row.
    std::optional<TeamRow> row() {
        auto team_row = load_team(store());
        EXPECT_TRUE(team_row);
        return team_row ? *team_row : std::nullopt;
    }
};

TEST_F(TeamRefreshTest, WithoutATeamOrItsTokenNothingIsSent) {
    EXPECT_EQ(app.error("team_refresh"), "Not on a team.");
    // Sets up the team without a keychain token, so the refresh gets past the first check and
    // stops at the second.
    join_team();
    EXPECT_EQ(app.error("team_refresh"), "Join your team again: its sign-in is missing from the keychain.");
    EXPECT_TRUE(team.requests().empty());
}

TEST_F(TeamRefreshTest, MirrorsTheServiceAndAnswersTheStatus) {
    joined();
    team.team_name = "Fernbrook Collective";
    team.team_status = "reconnect";
    // This instant comes back as `checkedAt` in the status.
    app.clock.set(5000);
    const std::string status = app.ok("team_refresh");
    EXPECT_NE(status.find(R"("orgName":"Fernbrook Collective")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("team":{"teamId":"team-1","name":"Fernbrook Collective","status":"reconnect","memberName":"Sam Carter","email":"sam@example.com","matched":true,"checkedAt":5000})"),
              std::string::npos)
        << status;
    EXPECT_EQ(team.requests().back().headers.at("authorization"), "Bearer member-1");
}

TEST_F(TeamRefreshTest, ARefusedTokenSignsTheMemberOutAndKeepsTheRest) {
    joined();
    app.clock.set(9000);
    // The body is empty, so the message shown is the app's own. When the service sends a message
    // with its 401, that one is shown, as in the signed-out sync further down.
    team.fail_next("GET", "/v1/team", CannedAnswer{401, "", {}});
    EXPECT_EQ(app.error("team_refresh"), "You're no longer on this team. Join again, or leave the team in Settings.");
    // Only the status and the check time differ from what `joined()` stored: 1000 has become 9000.
    EXPECT_EQ(*row(), (TeamRow{"team-1", "Studio team-1", "signed_out", "Sam Carter", "sam@example.com", true, 9000}));
    EXPECT_EQ((*load_connection(store()))->tenant_id, "team:team-1");
}

TEST_F(TeamRefreshTest, OtherFailuresChangeNothing) {
    joined();
    const auto before = row();
    // Only a 401 signs the member out. These may come from a proxy or a passing fault, as the HTML
    // body suggests, and must not cost the member the team.
    for (int status : {403, 429, 500}) {
        team.fail_next("GET", "/v1/team", CannedAnswer{status, "<html>proxy</html>", {}, "text/html"});
        app.error("team_refresh");
    }
    // A 200 with an incomplete body counts as a failure too and must not overwrite the row.
    team.fail_next("GET", "/v1/team", CannedAnswer{200, R"({"team":{}})", {}});
    // `rfind` with position 0 tests for a prefix; the detail after it is left open.
    EXPECT_EQ(app.error("team_refresh").rfind("Ticktally's team service sent something unexpected: ", 0), 0u);
    EXPECT_EQ(row(), before);
}

class TeamProjectSyncTest : public TeamRefreshTest {};

TEST_F(TeamProjectSyncTest, XeroSyncOnATeamFillsTheCatalogueFromTheService) {
    joined();
    app.clock.set(7000);
    const std::string status = app.ok("xero_sync");
    EXPECT_NE(status.find(R"("lastSyncedAtMs":7000,"projectCount":1,"taskCount":2)"), std::string::npos) << status;
    // The tasks come back sorted by name: the service added Design before Build. The project id is
    // stored as it is and is encoded only in the request path.
    EXPECT_EQ(app.ok("list_projects"),
              R"([{"projectId":"tp/1 x","name":"Harbour Website","contactName":null,"tasks":[)"
              R"({"taskId":"tt-2","name":"Build","chargeType":"FIXED"},{"taskId":"tt-1","name":"Design","chargeType":"TIME"}]}])");
    // The refresh first, then the list and one request per project with its id encoded; Xero is never asked.
    EXPECT_EQ(team_requests("GET", "/v1/team"), 1u);
    EXPECT_EQ(team_requests("GET", "/v1/projects/tp%2F1%20x/tasks"), 1u);
    EXPECT_EQ(api_requests(), 0u);
}

TEST_F(TeamProjectSyncTest, AFailedTaskListKeepsTheFormerCache) {
    joined();
    team.add_project({"p2", "Second", "INPROGRESS", std::nullopt, {{"k2", "Any", "TIME", "ACTIVE"}}});
    team.add_project({"p3", "Third", "INPROGRESS", std::nullopt, {}});
    ASSERT_TRUE(replace_projects_and_tasks(store(), {{"old", "Old", "INPROGRESS", {{"ko", "Keep", "TIME", "ACTIVE"}}}}, 11));
    // The failure hits neither the first nor the last project, so a sync that stored each project
    // as it arrived would already have changed the cache.
    team.fail_next("GET", "/v1/projects/p2/tasks", CannedAnswer{500, "", {}});
    EXPECT_EQ(app.error("xero_sync"), "Ticktally's team service couldn't do that (500). Try again shortly.");
    EXPECT_NE(app.ok("list_projects").find("\"Old\""), std::string::npos);
    // The refresh before it succeeded, but the sync time belongs to the catalogue and stays with
    // the old one.
    EXPECT_EQ((*load_connection(store()))->last_synced_at, 11);

    // An empty list empties the cache and still stamps the sync.
    team.fail_next("GET", "/v1/projects", CannedAnswer{200, R"({"projects":[]})", {}});
    app.clock.set(12'000);
    app.ok("xero_sync");
    EXPECT_EQ(count("project") + count("task"), 0);
    EXPECT_EQ((*load_connection(store()))->last_synced_at, 12'000);
}

TEST_F(TeamProjectSyncTest, ASignedOutMemberSyncsNothing) {
    joined();
    team.fail_next("GET", "/v1/team", CannedAnswer{401, R"({"error":"signed_out","message":"Your admin removed you."})", {}});
    EXPECT_EQ(app.error("xero_sync"), "Your admin removed you.");
    EXPECT_EQ(row()->status, "signed_out");
    // The refresh runs first and its refusal ends the sync before the project list is requested.
    EXPECT_EQ(team_requests("GET", "/v1/projects"), 0u);
}

}  // namespace
}  // namespace tt
