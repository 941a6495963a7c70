// Disconnecting: the timer clocked off, the refresh token revoked at the fake Xero, the tokens deleted
// and every cached Xero row wiped, whatever Xero answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "xero/connection_world.h"
#include "net/http.h"
#include "store/settings.h"
#include "store/xero_cache.h"
#include "xero/tokens.h"

namespace tt {
namespace {

using test::kTask;

constexpr const char* kRevocationPath = "/connect/revocation";
constexpr const char* kDisconnectedStatus =
    R"({"connected":false,"orgName":null,"userName":null,"email":null,"lastSyncedAtMs":null,)"
    R"("projectCount":0,"taskCount":0,"tenantId":null,"organisations":[],"team":null})";

class DisconnectTest : public ::testing::Test, public test::ConnectionWorld {
protected:
    void fill_cache() {
        connect();
        add_organisation_row("t-other", "Acme Ltd");
        ASSERT_TRUE(replace_projects_and_tasks(store(), {{"p", "Website", "INPROGRESS", {{"k", "Design", "TIME", "ACTIVE"}}}}, 7));
    }
    bool tokens_stored() { return app.credentials.read(kXeroTokensAccount).has_value(); }
    void expect_wiped() {
        EXPECT_EQ(app.ok("xero_status"), kDisconnectedStatus);
        EXPECT_EQ(count("project") + count("task") + count("organisation") + count("connection"), 0);
        EXPECT_FALSE(tokens_stored());
        EXPECT_EQ(app.shell.tray_refreshes, 1);
    }
};

TEST_F(DisconnectTest, ClocksOffRevokesAtXeroAndWipesTheCache) {
    fill_cache();
    start_timer(std::string(kTask), app.clock.now_ms() - 90'000);

    EXPECT_EQ(app.ok("xero_disconnect"), "null");

    EXPECT_FALSE(fx.xero.refresh_token_valid(fx.tokens.refresh_token));
    const auto revocations = fx.xero.requests_to("POST", kRevocationPath);
    ASSERT_EQ(revocations.size(), 1u);
    EXPECT_EQ(revocations[0].body, form_urlencode({{"token", fx.tokens.refresh_token}, {"client_id", fx.xero.client_id}}));
    EXPECT_EQ(revocations[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(revocations[0].headers.count("authorization"), 0u);
    expect_wiped();
    EXPECT_EQ(*get_setting(store(), "team_left"), std::optional<std::string>("null"));

    // The running time became a pending entry that stays here.
    EXPECT_EQ(count("timer"), 0);
    auto entry = store().with([](Db& db) {
        auto stmt = db.prepare("SELECT duration_seconds, sync_status, task_id FROM entry");
        EXPECT_TRUE(stmt.step());
        return std::tuple{stmt.i64(0), stmt.text(1), stmt.text(2)};
    });
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (std::tuple<std::int64_t, std::string, std::string>{90, "pending", kTask}));
}

TEST_F(DisconnectTest, ARefusedRevocationStillDisconnectsAndSaysHowToFinish) {
    fill_cache();
    test::CannedAnswer refused;
    refused.status = 400;
    refused.body = R"({"error":"unsupported_token_type"})";
    fx.xero.fail_next("POST", kRevocationPath, refused);

    EXPECT_EQ(app.error("xero_disconnect"),
              R"(Disconnected here, but Xero couldn't be told (400 Bad Request: {"error":"unsupported_token_type"}). )"
              "Remove Ticktally under Connected apps in Xero.");
    expect_wiped();
}

TEST_F(DisconnectTest, WithoutANetworkTheNoticeHoldsTheClientsText) {
    fill_cache();
    // Nothing listens on port 1 of this machine.
    fx.env.set("TICKTALLY_XERO_IDENTITY_URL", "http://127.0.0.1:1");
    const std::string notice = app.error("xero_disconnect");
    EXPECT_TRUE(notice.starts_with("Disconnected here, but Xero couldn't be told (")) << notice;
    EXPECT_TRUE(notice.ends_with("). Remove Ticktally under Connected apps in Xero.")) << notice;
    EXPECT_GT(notice.size(), std::string("Disconnected here, but Xero couldn't be told (). Remove Ticktally under Connected apps in Xero.").size());
    expect_wiped();
}

TEST_F(DisconnectTest, AnUnreadableTokenItemIsDeletedWithoutARevocation) {
    fill_cache();
    ASSERT_TRUE(app.credentials.write(kXeroTokensAccount, "{not json"));

    const std::string notice = app.error("xero_disconnect");
    EXPECT_TRUE(notice.starts_with("Disconnected here, but the stored Xero sign-in couldn't be read (")) << notice;
    EXPECT_TRUE(notice.ends_with("), so Xero wasn't told. Remove Ticktally under Connected apps in Xero.")) << notice;
    EXPECT_EQ(notice.find("not json"), std::string::npos) << "the item's text is never quoted";
    EXPECT_TRUE(fx.xero.requests_to("POST", kRevocationPath).empty());
    expect_wiped();
}

TEST_F(DisconnectTest, WithoutStoredTokensNothingIsSent) {
    fill_cache();
    ASSERT_TRUE(app.credentials.remove(kXeroTokensAccount));
    EXPECT_EQ(app.ok("xero_disconnect"), "null");
    EXPECT_TRUE(fx.xero.requests().empty());
    expect_wiped();
}

TEST_F(DisconnectTest, OnATeamWithoutAMemberTokenTheTeamIsLeftLocally) {
    fill_cache();
    join_team(std::string("sam@example.com"), true);

    EXPECT_EQ(app.ok("xero_disconnect"), "null");
    EXPECT_EQ(count("team"), 0);
    EXPECT_EQ(*get_setting(store(), "team_left"), std::optional<std::string>(R"({"id":"team-1","name":"Harbour Crew"})"));
    EXPECT_EQ(count("project") + count("organisation") + count("connection"), 0);
    // The own Xero tokens are neither used nor touched on a team.
    EXPECT_TRUE(fx.xero.requests().empty());
    EXPECT_TRUE(tokens_stored());
}

TEST_F(DisconnectTest, ARefreshOnItsWayFinishesBeforeTheGrantIsRevokedAndDeleted) {
    fill_cache();
    fx.xero.hold_refresh_answers();
    // Xero has rotated the refresh token; its answer with the new grant is still on its way.
    std::thread refresh([&] {
        HttpClient client;
        (void)force_refresh_xero_tokens(app.clock, &app.credentials, client, read_service_addresses().xero_identity);
    });
    ASSERT_TRUE(fx.xero.wait_for_held_refresh());

    auto disconnected = std::async(std::launch::async, [&] { return app.call("xero_disconnect"); });
    // Give a disconnect that does not wait for the refresh the time to finish first.
    (void)disconnected.wait_for(std::chrono::milliseconds(300));
    fx.xero.release_refresh_answers();
    refresh.join();
    const Answer answer = disconnected.get();

    EXPECT_TRUE(answer.ok) << answer.body;
    // The disconnect revoked the set the refresh saved, and nothing was written back after it.
    EXPECT_FALSE(tokens_stored());
    const auto revocations = fx.xero.requests_to("POST", kRevocationPath);
    ASSERT_EQ(revocations.size(), 1u);
    const std::string revoked = test::parse_form(revocations[0].body)["token"];
    EXPECT_NE(revoked, fx.tokens.refresh_token) << "the spent token was revoked, the live grant kept";
    EXPECT_FALSE(fx.xero.refresh_token_valid(revoked));
}

}  // namespace
}  // namespace tt
