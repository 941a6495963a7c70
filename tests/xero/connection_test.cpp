// The connection status, the project sync against the fake Xero, and the project list it leaves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection_world.h"
#include "store/xero_cache.h"

namespace tt {
namespace {

using test::CannedAnswer;
using test::kOtherTenant;
using test::kProject;
using test::kTenant;

// Sets just the status and body; the other members keep their defaults. It is also used with
// status 200, to swap in a body that the fake would not send itself.
CannedAnswer canned(int status, std::string body) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// ConnectionWorld is a plain base class, so tests reach app, fx and store() directly, and tests
// that loop over cases can build a fresh world for each one.
class ConnectionTest : public ::testing::Test, public test::ConnectionWorld {};

// The path without a query. The tests append a project id and "/tasks" to it to pick out a single
// task list.
constexpr const char* kProjectsPath = "/projects.xro/2.0/projects";

TEST_F(ConnectionTest, StatusWithNothingConnected) {
    // Every member is present even with nothing connected, as null, zero or an empty list.
    // Comparing the whole text also fixes the order of the members.
    EXPECT_EQ(app.ok("xero_status"),
              R"({"connected":false,"orgName":null,"userName":null,"email":null,"lastSyncedAtMs":null,)"
              R"("projectCount":0,"taskCount":0,"tenantId":null,"organisations":[],"team":null})");
}

TEST_F(ConnectionTest, StatusGathersConnectionCountsOrganisationsAndTeamInOrder) {
    // No email is stored here, so the status must report it as null.
    connect(kTenant, "Fernbrook Ltd", std::nullopt);
    // Added out of order and in mixed case, to show that sorting ignores case: beta comes before
    // Fernbrook Ltd, which plain byte order would reverse. Fernbrook Ltd is in the list too,
    // although this loop doesn't add it.
    for (const auto& [tenant, name] : {std::pair{"t-b", "beta"}, {"t-a", "Alpha"}, {"t-g", "gamma"}})
        add_organisation_row(tenant, name);
    join_team();
    // One project with an active and an archived task, one whose only task is archived.
    const std::vector<XeroProject> projects = {
        {"p1", "Website", "INPROGRESS", {{"k1", "Design", "TIME", "ACTIVE"}, {"k2", "Old", "TIME", "ARCHIVED"}}},
        {"p2", "Archive", "INPROGRESS", {{"k3", "Gone", "FIXED", "LOCKED"}}},
    };
    // Of the three tasks only k1 is ACTIVE, so the status counts one project and one task. The
    // time passed here comes back as lastSyncedAtMs.
    ASSERT_TRUE(replace_projects_and_tasks(store(), projects, 1'700'000'123'456));

    // Doubled braces are how fmt writes a single one. The tenant id is passed twice, for the
    // connection and for its entry among the organisations.
    EXPECT_EQ(app.ok("xero_status"),
              fmt::format(R"({{"connected":true,"orgName":"Fernbrook Ltd","userName":"Sam Carter","email":null,)"
                          R"("lastSyncedAtMs":1700000123456,"projectCount":1,"taskCount":1,"tenantId":"{}",)"
                          R"("organisations":[{{"tenantId":"t-a","name":"Alpha"}},{{"tenantId":"t-b","name":"beta"}},)"
                          R"({{"tenantId":"{}","name":"Fernbrook Ltd"}},{{"tenantId":"t-g","name":"gamma"}}],)"
                          R"("team":{{"teamId":"team-1","name":"Harbour Crew","status":"active","memberName":"Sam Carter",)"
                          R"("email":null,"matched":false,"checkedAt":1700000000000}}}})",
                          kTenant, kTenant));
}

TEST_F(ConnectionTest, SyncReplacesTheCacheAndTheOrganisationList) {
    connect();
    add_organisation_row("stale-tenant", "Closed Books");
    // A stale project with sync time 1, so that leftovers of the old cache would show up in the
    // counts, the project list or the time.
    ASSERT_TRUE(replace_projects_and_tasks(store(), {{"stale", "Stale", "INPROGRESS", {{"s1", "Old", "TIME", "ACTIVE"}}}}, 1));
    test::FakeXeroTenant other{kOtherTenant, "Acme Ltd", {}, {}, true};
    // A second tenant that Xero lists but that isn't the connected one. It must join the
    // organisation list without its projects being requested.
    fx.xero.add_tenant(other);

    // The command answers with the new status, so no separate xero_status call is needed to see
    // the result.
    const std::string status = app.ok("xero_sync");
    EXPECT_EQ(status,
              fmt::format(R"({{"connected":true,"orgName":"Fernbrook Ltd","userName":"Sam Carter","email":"sam@example.com",)"
                          R"("lastSyncedAtMs":{},"projectCount":1,"taskCount":2,"tenantId":"{}",)"
                          R"("organisations":[{{"tenantId":"{}","name":"Acme Ltd"}},{{"tenantId":"{}","name":"Fernbrook Ltd"}}],)"
                          R"("team":null}})",
                          app.clock.now_ms(), kTenant, kOtherTenant, kTenant));
    EXPECT_EQ(app.ok("list_projects"),
              fmt::format(R"([{{"projectId":"{}","name":"Website","contactName":null,"tasks":[)"
                          R"({{"taskId":"{}","name":"Build","chargeType":"TIME"}},{{"taskId":"{}","name":"Design","chargeType":"TIME"}}]}}])",
                          kProject, test::kOtherTask, test::kTask));

    // One request for the connections, one page of projects, one page of tasks per project.
    std::vector<std::string> targets;
    // Collected in the order received, so the comparison below also checks that the connections
    // are read before the projects, and the projects before their tasks.
    for (const auto& r : fx.xero.requests())
        if (r.method == "GET") targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/connections",
                           std::string(kProjectsPath) + "?states=INPROGRESS&page=1&pageSize=500",
                           std::string(kProjectsPath) + "/" + kProject + "/tasks?page=1&pageSize=500"}));
    // Listing the connections isn't tied to one tenant, so the request carries no tenant header.
    EXPECT_EQ(fx.xero.requests_to("GET", "/connections").front().headers.count("xero-tenant-id"), 0u);
}

TEST_F(ConnectionTest, SyncOfAnOrganisationWithoutProjectsEmptiesTheCache) {
    connect(kOtherTenant, "Acme Ltd");
    // This tenant may use Xero Projects but has none. The empty list is a successful answer, not a
    // refusal.
    fx.xero.add_tenant(test::FakeXeroTenant{kOtherTenant, "Acme Ltd", {}, {}, true});
    ASSERT_TRUE(replace_projects_and_tasks(store(), {{"stale", "Stale", "INPROGRESS", {{"s1", "Old", "TIME", "ACTIVE"}}}}, 1));
    app.ok("xero_sync");
    EXPECT_EQ(count("project"), 0);
    EXPECT_EQ(app.ok("list_projects"), "[]");
    // The sync time moves forward even though nothing was stored, because the sync itself
    // succeeded.
    EXPECT_EQ(load_connection(store())->value().last_synced_at, app.clock.now_ms());
}

TEST_F(ConnectionTest, SyncRefusalsNameTheOrganisationOnlyFor401And403) {
    struct Case {
        int status;
        bool worded;
    };
    // A new world for each status, so that the organisation list and cache left by one case can't
    // affect the next.
    for (const Case& c : {Case{401, true}, Case{403, true}, Case{404, false}, Case{500, false}}) {
        SCOPED_TRACE(c.status);
        test::ConnectionWorld world;
        world.connect();
        world.add_organisation_row("stale-tenant", "Closed Books");
        ASSERT_TRUE(replace_projects_and_tasks(world.store(), {{"old", "Old", "INPROGRESS", {{"o1", "Old", "TIME", "ACTIVE"}}}}, 7));
        // Only the project list is answered with the error. The connections request before it
        // succeeds, which is why the organisation list has changed by the time the sync fails.
        world.fx.xero.fail_next("GET", kProjectsPath, canned(c.status, "no"));
        const std::string error = world.app.error("xero_sync");
        // The plain error gives the method, the full address with its query, the status and the
        // body, for example "... failed (500 Internal Server Error): no".
        const std::string request_error =
            fmt::format("GET {}/projects?states=INPROGRESS&page=1&pageSize=500 failed ({}): no", world.fx.projects_base(),
                        status_text(c.status));
        // 401 and 403 put a sentence naming the organisation in front and keep the request error
        // in parentheses. Other statuses show the request error alone.
        EXPECT_EQ(error, c.worded ? fmt::format("Fernbrook Ltd doesn't have Xero Projects, or your Xero user can't use it. ({})",
                                                request_error)
                                  : request_error);
        // The organisation list is already rewritten; the cache and its sync time are not.
        EXPECT_EQ(world.count("organisation"), 1);
        EXPECT_EQ(world.count("project"), 1);
        // 7 is the time the cache was seeded with, so a failed sync must not pass for a recent
        // one.
        EXPECT_EQ(load_connection(world.store())->value().last_synced_at, 7);
    }
}

TEST_F(ConnectionTest, AnOrganisationWithoutXeroProjectsIsRefusedWithItsName) {
    connect(kOtherTenant, "Acme Ltd");
    // The false at the end takes Xero Projects away from this tenant, so the refusal comes from
    // the fake itself and not from a canned answer.
    fx.xero.add_tenant(test::FakeXeroTenant{kOtherTenant, "Acme Ltd", {}, {}, false});
    // Only the start is compared; the exact request error is covered by the test above.
    EXPECT_TRUE(app.error("xero_sync").starts_with("Acme Ltd doesn't have Xero Projects, or your Xero user can't use it. (GET "));
}

TEST_F(ConnectionTest, AFailingTaskListStopsTheSyncAndKeepsTheCache) {
    test::FakeXeroTenant many{kOtherTenant, "Acme Ltd", {}, {}, true};
    // Five projects with one task each, so that the failure at the third has projects both before
    // and after it.
    for (int i = 1; i <= 5; ++i)
        many.projects.push_back(test::FakeXeroProject{fmt::format("p{}", i), fmt::format("Project {}", i), "INPROGRESS",
                                                      std::nullopt, {test::FakeXeroTask{fmt::format("t{}", i), "Work"}}});
    fx.xero.add_tenant(many);
    connect(kOtherTenant, "Acme Ltd");
    ASSERT_TRUE(replace_projects_and_tasks(store(), {{"old", "Old", "INPROGRESS", {{"o1", "Old", "TIME", "ACTIVE"}}}}, 7));
    // The task lists of p1 and p2 are still answered normally, so the sync already holds good data
    // when p3 fails.
    fx.xero.fail_next("GET", std::string(kProjectsPath) + "/p3/tasks", canned(500, "boom"));

    EXPECT_EQ(app.error("xero_sync"),
              fmt::format("GET {}/projects/p3/tasks?page=1&pageSize=500 failed (500 Internal Server Error): boom",
                          fx.projects_base()));
    // The sync stops at the first failing list: nothing is requested for the projects after it.
    EXPECT_EQ(fx.xero.requests_to("GET", std::string(kProjectsPath) + "/p4").size(), 0u);
    EXPECT_EQ(fx.xero.requests_to("GET", std::string(kProjectsPath) + "/p5").size(), 0u);
    // The cache is replaced only once every list has been read. Saving project by project would
    // have left p1 and p2 here in place of the old one.
    EXPECT_EQ(app.ok("list_projects"),
              R"([{"projectId":"old","name":"Old","contactName":null,"tasks":[{"taskId":"o1","name":"Old","chargeType":"TIME"}]}])");
}

TEST_F(ConnectionTest, AConnectedTenantOfAnotherTypePassesTheCheckButIsNoOrganisation) {
    connect();
    // The connected tenant is still listed, but as a PRACTICE. Being listed is enough for the sync
    // to go on, while the organisation list takes just the entries of type ORGANISATION.
    fx.xero.fail_next("GET", "/connections",
                      canned(200, fmt::format(R"([{{"tenantId":"{}","tenantName":"Fernbrook Ltd","tenantType":"PRACTICE"}},)"
                                              R"({{"tenantId":"t-acme","tenantName":"Acme Ltd","tenantType":"ORGANISATION"}}])",
                                              kTenant)));
    const std::string status = app.ok("xero_sync");
    EXPECT_NE(status.find(R"("organisations":[{"tenantId":"t-acme","name":"Acme Ltd"}])"), std::string::npos) << status;
    // The projects still come from the connected tenant, although it is missing from the
    // organisations.
    EXPECT_NE(status.find(R"("projectCount":1,"taskCount":2)"), std::string::npos) << status;
}

TEST_F(ConnectionTest, AProjectOrTaskWithoutARequiredMemberFailsTheWholeSync) {
    struct Case {
        std::string path;
        std::string body;
        std::string error;
    };
    // A missing member and one that is null are told apart by their messages. The first case
    // breaks the project list; the other two break a task list after the projects were read
    // correctly.
    const std::vector<Case> cases = {
        {kProjectsPath, R"({"pagination":{"pageCount":1},"items":[{"projectId":"p","name":"No Status"}]})",
         "missing field `status`"},
        {std::string(kProjectsPath) + "/" + kProject + "/tasks",
         R"({"items":[{"taskId":"k","name":"No Charge","status":"ACTIVE"}]})", "missing field `chargeType`"},
        {std::string(kProjectsPath) + "/" + kProject + "/tasks",
         R"({"items":[{"taskId":"k","name":"Null Charge","chargeType":null,"status":"ACTIVE"}]})",
         "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        test::ConnectionWorld world;
        world.connect();
        ASSERT_TRUE(replace_projects_and_tasks(world.store(), {{"old", "Old", "INPROGRESS", {{"o1", "Old", "TIME", "ACTIVE"}}}}, 7));
        // The status is 200, so the failure comes from reading the body and not from the request.
        world.fx.xero.fail_next("GET", c.path, canned(200, c.body));
        EXPECT_EQ(world.app.error("xero_sync"), c.error);
        // One bad entry must not cost the user the cache: the old project and its sync time both
        // stay.
        EXPECT_EQ(world.count("project"), 1);
        EXPECT_EQ(load_connection(world.store())->value().last_synced_at, 7);
    }
}

TEST_F(ConnectionTest, ATenantNoLongerAuthorisedIsNamedAndNothingElseIsRead) {
    // The stored connection names a tenant that the fake doesn't list among its connections. The
    // name in the error therefore comes from the stored connection.
    connect("gone-tenant", "Closed Books");
    EXPECT_EQ(app.error("xero_sync"), "Closed Books is no longer connected to Ticktally in Xero. Disconnect, then connect again.");
    EXPECT_EQ(fx.xero.requests_to("GET", "/projects.xro").size(), 0u);
    // The organisation list now holds what Xero listed.
    EXPECT_EQ(app.ok("xero_status").find("Closed Books\"}"), std::string::npos);
}

TEST_F(ConnectionTest, APlainHttpApiAddressIsRefusedBeforeAnyRequest) {
    connect();
    // Set after connecting, so the address is checked when the sync runs. Plain http is accepted
    // for the local machine alone, and example.com is not that.
    fx.env.set("TICKTALLY_XERO_API_URL", "http://example.com");
    EXPECT_EQ(app.error("xero_sync"),
              "TICKTALLY_XERO_API_URL must be an https:// address (or http://127.0.0.1 or http://localhost for tests).");
    // Not even the connections request goes out, so no token is sent over an unencrypted link.
    EXPECT_TRUE(fx.xero.requests().empty());
}

TEST_F(ConnectionTest, SyncWithoutAConnectionOrOnATeamSendsNothingToXero) {
    EXPECT_EQ(app.error("xero_sync"), "Not connected to Xero.");
    // On a team the sync belongs to the team service, which needs the member token.
    join_team();
    // The message changes from the one above because a joined team takes a different path: it
    // looks for the member token, which this test hasn't stored.
    EXPECT_EQ(app.error("xero_sync"), "Join your team again: its sign-in is missing from the keychain.");
    // Covers both attempts, since the count is taken after the second.
    EXPECT_EQ(api_requests(), 0u);
}

TEST_F(ConnectionTest, SyncWithoutStoredTokensSaysSo) {
    connect();
    // The connection and its tokens are stored separately, so the connection can remain while the
    // tokens are gone. The message then asks for a new sign-in instead of saying that nothing is
    // connected.
    ASSERT_TRUE(app.credentials.remove(kXeroTokensAccount));
    EXPECT_EQ(app.error("xero_sync"), "Not signed in to Xero. Connect again from Settings.");
    EXPECT_EQ(api_requests(), 0u);
}

}  // namespace
}  // namespace tt
