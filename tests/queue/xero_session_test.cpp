/*
 * Opens Xero sessions against a fake Xero and a fake team service, and checks which route each
 * combination of stored rows and credentials gives. The connection row decides whether there is a
 * session at all, and its user id is passed on by either route. The direct route takes its tokens
 * from the credentials store, while the team route takes the member token there. The fake Xero's
 * request log shows when no call should have gone out.
 */
#include "queue/xero_session.h"

#include <gtest/gtest.h>

#include "fakes/fake_team_service.h"
#include "fakes/fake_xero.h"
#include "support/scoped_env.h"
#include "support/test_app.h"
#include "xero/xero_api.h"

namespace tt {
namespace {

constexpr const char* kTenant = "tenant-1";

class XeroSessionTest : public ::testing::Test {
protected:
    XeroSessionTest() {
        // The service addresses are read from the environment each time a session is opened, so
        // these variables must be set before a test calls open_session().
        xero.add_tenant(test::FakeXeroTenant{kTenant, "Fernbrook Ltd", {}, {}, true});
        env.set("TICKTALLY_XERO_API_URL", xero.base_url());
        env.set("TICKTALLY_XERO_IDENTITY_URL", xero.base_url());
        env.set("TICKTALLY_XERO_CLIENT_ID", xero.client_id);
        env.set("TICKTALLY_TEAM_URL", team.base_url());
        team.add_member({"member-1", "Sam", std::nullopt, true});
    }

    // A nullopt user stands for a connection not yet matched to a Xero user. The ASSERT leaves
    // only this helper when it fails; the calling test goes on.
    void add_connection(const std::string& tenant, const std::optional<std::string>& user) {
        ASSERT_TRUE(app.store->with([&](Db& db) {
            auto st = db.prepare("INSERT INTO connection (tenant_id, org_name, xero_user_id) VALUES (?1, 'Org', ?2)");
            st.bind(1, tenant);
            st.bind(2, user);
            st.step();
        }));
    }
    // The team id is fixed, so a test that adds a second row empties the table first.
    void add_team(const std::string& status) {
        ASSERT_TRUE(app.store->with([&](Db& db) {
            auto st = db.prepare(
                "INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
                "VALUES ('team-1', 'Team', ?1, 'Sam', NULL, 1, 0)");
            st.bind(1, status);
            st.step();
        }));
    }
    // The expiry is counted from the test clock: left_ms of 121'000 gives a token with 121 s to
    // run. EXPECT is used because an ASSERT cannot leave a function that returns a value.
    TokenSet store_tokens(std::int64_t left_ms) {
        const auto grant = xero.issue_tokens();
        TokenSet set{grant.access_token, grant.refresh_token, app.clock.now_ms() + left_ms};
        EXPECT_TRUE(app.credentials.write(kXeroTokensAccount, token_set_json(set)));
        return set;
    }

    std::expected<XeroSession, std::string> open_session() {
        return open_xero_session(*app.store, *app.context.clock, app.context.credentials, *app.context.http,
                                 read_service_addresses());
    }

    test::TestApp app;
    // Built from app.clock, so app has to be declared before it.
    test::FakeXero xero{app.clock};
    test::FakeTeamService team;
    test::ScopedEnv env;
};

TEST_F(XeroSessionTest, WithoutAConnectionThereIsNoSession) {
    // The tokens have an hour left, so the missing connection row is the only reason to fail.
    store_tokens(3'600'000);
    auto session = open_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Not connected to Xero.");

    // A team row does not stand in for the connection row: the answer stays the same.
    add_team("active");
    session = open_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Not connected to Xero.") << "also on a team";
    EXPECT_TRUE(xero.requests().empty());
}

TEST_F(XeroSessionTest, DirectRouteHoldsTheTokensTenantAndUser) {
    add_connection(kTenant, "xero-user-1");
    // Together with the 119 s of the next test this pins the limit for a refresh to between 119
    // and 121 s left.
    const TokenSet tokens = store_tokens(121'000);
    auto session = open_session();
    ASSERT_TRUE(session) << session.error();
    XeroRoute* route = session->xero();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->tokens, tokens) << "121 s left: used as it is";
    EXPECT_EQ(route->tenant_id, kTenant);
    EXPECT_EQ(session->xero_user_id(), "xero-user-1");
    EXPECT_EQ(xero.token_refresh_count(), 0);

    // The route's client and token reach the Projects API.
    auto projects = send_xero_request(app.clock, route->client,
                                      XeroRequest{"GET", route->tokens.access_token,
                                                  *projects_base_url(read_service_addresses().xero_api) + "/projects", route->tenant_id, {}, 0});
    EXPECT_TRUE(projects) << projects.error().message;
}

TEST_F(XeroSessionTest, DirectRouteRefreshesATokenAboutToExpire) {
    add_connection(kTenant, std::nullopt);
    const TokenSet old = store_tokens(119'000);
    auto session = open_session();
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(xero.token_refresh_count(), 1);
    EXPECT_NE(session->xero()->tokens.access_token, old.access_token);
    // The refreshed set has to be written back, or the next session would start again from the old
    // tokens.
    EXPECT_EQ(app.credentials.read(kXeroTokensAccount), token_set_json(session->xero()->tokens));
    EXPECT_FALSE(session->xero_user_id()) << "not matched: the push refuses each entry later";
}

TEST_F(XeroSessionTest, DirectRouteWithoutTokensAnswersTheTokenStepsText) {
    // The connection row is there, so the failure comes from the token step, before any request to
    // Xero.
    add_connection(kTenant, "u");
    auto session = open_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Not signed in to Xero. Connect again from Settings.");
    EXPECT_TRUE(xero.requests().empty());
}

TEST_F(XeroSessionTest, ATeamRowTakesTheTeamRouteWhateverItsStatus) {
    // One connection row serves all three passes; only the team row and the member token change.
    // No Xero tokens are stored, so the direct route could not succeed here.
    add_connection("team:team-1", "team");
    for (const char* status : {"active", "reconnect", "signed_out"}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(app.store->with([](Db& db) { db.exec("DELETE FROM team"); }));
        add_team(status);

        (void)app.credentials.remove(kTeamMemberAccount);
        auto missing = open_session();
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Join your team again: its sign-in is missing from the keychain.");

        ASSERT_TRUE(app.credentials.write(kTeamMemberAccount, "member-1"));
        auto session = open_session();
        ASSERT_TRUE(session) << session.error();
        TeamRoute* route = session->team();
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->client.member_token, "member-1");
        EXPECT_EQ(route->client.base_address, team.base_url());
        // This is the user id of the connection row, not something the team service answered.
        EXPECT_EQ(session->xero_user_id(), "team");
    }
    EXPECT_TRUE(xero.requests().empty()) << "the team route never asks Xero for tokens";
}

}  // namespace
}  // namespace tt
