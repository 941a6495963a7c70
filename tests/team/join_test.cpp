// Joining a team: the pre-check's verdicts, the join by invite code and the join by Xero sign-in,
// against the fake team service and the fake Xero (the test playing the browser).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "fakes/fake_server.h"
#include "store/push_schedule.h"
#include "store/xero_cache.h"
#include "team/join.h"
#include "team/join_check.h"
#include "team/team_world.h"
#include "xero/browser_shell.h"
#include "xero/browser_sign_in.h"
#include "xero/callback_listener.h"

namespace tt {
namespace {

using test::CannedAnswer;

class JoinCheckTest : public ::testing::Test, public test::ConnectionWorld {};

TEST_F(JoinCheckTest, Verdicts) {
    struct Case {
        std::string name;
        std::function<void(JoinCheckTest&)> arrange;
        std::string answer;  // JSON: null or the sentence
    };
    const std::string previous_timer =
        R"("Your running timer is on a task from your previous Xero organisation. Discard it, or reconnect that organisation, clock off and push it. Then join your team.")";
    const std::vector<Case> cases{
        {"nothing at all", [](auto&) {}, "null"},
        {"own connection", [](auto& w) { w.connect(test::kTenant, "Acme Ltd"); },
         R"("Disconnect Acme Ltd in Settings first. Then join your team.")"},
        {"own connection, one unsent entry",
         [](auto& w) {
             w.connect(test::kTenant, "Acme Ltd");
             w.add_entry(std::string(test::kTask));
         },
         R"("1 entry hasn't reached Acme Ltd yet. Push first, then disconnect Acme Ltd in Settings and join your team.")"},
        {"own connection, a timer on a task beside unsent entries",
         [](auto& w) {
             w.connect(test::kTenant, "Acme Ltd");
             w.add_entry(std::string(test::kTask));
             w.start_timer(std::string(test::kTask), 1);
         },
         R"("Clock off and push your time to Acme Ltd first. Then disconnect Acme Ltd in Settings and join your team.")"},
        {"no connection, three failed entries",
         [](auto& w) {
             for (int i = 0; i < 3; ++i) w.add_entry(std::string(test::kTask), "failed");
         },
         R"("3 entries haven't reached your previous Xero organisation yet. Reconnect it and push, or delete them. Then join your team.")"},
        {"no connection, one unsent entry", [](auto& w) { w.add_entry(std::string(test::kTask)); },
         R"("1 entry hasn't reached your previous Xero organisation yet. Reconnect it and push, or delete the entry. Then join your team.")"},
        {"entries and timer without tasks, synced and deleted ones",
         [](auto& w) {
             w.add_entry(std::nullopt);
             w.add_entry(std::string(test::kTask), "synced");
             w.add_entry(std::string(test::kTask), "draft");
             w.add_entry(std::string(test::kTask), "pending", 5);
             w.start_timer(std::nullopt, 1);
         },
         "null"},
        {"on a team, nothing unsent", [](auto& w) { w.join_team(); }, "null"},
        {"on a team, a timer on a task",
         [](auto& w) {
             w.join_team();
             w.start_timer(std::string(test::kTask), 1);
         },
         previous_timer},
        {"unsent entries of the team last left",
         [](auto& w) {
             w.add_entry(std::string(test::kTask));
             ASSERT_TRUE(set_team_left(w.store(), LeftTeam{"t1", "Studio"}));
         },
         "null"},
        {"an own connection blocks whatever team_left says",
         [](auto& w) {
             w.connect(test::kTenant, "Acme Ltd");
             ASSERT_TRUE(set_team_left(w.store(), LeftTeam{"t1", "Studio"}));
         },
         R"("Disconnect Acme Ltd in Settings first. Then join your team.")"},
        {"a broken team_left counts as none",
         [](auto& w) {
             w.add_entry(std::string(test::kTask));
             ASSERT_TRUE(set_setting(w.store(), "team_left", R"({"id":"t1"})"));
         },
         R"("1 entry hasn't reached your previous Xero organisation yet. Reconnect it and push, or delete the entry. Then join your team.")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store().with([](Db& db) {
            db.exec("DELETE FROM entry; DELETE FROM timer; DELETE FROM connection; DELETE FROM organisation; "
                    "DELETE FROM team; DELETE FROM setting WHERE key = 'team_left'");
        }));
        c.arrange(*this);
        EXPECT_EQ(app.ok("team_join_check"), c.answer);
    }
}

class JoinByCodeTest : public ::testing::Test, public test::TeamWorld {};

TEST_F(JoinByCodeTest, AValidCodeJoinsStoresTheTeamAndSyncsItsProjects) {
    const Answer answer = app.call("team_join_code", join_args("abcd efgh jklm"));
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_NE(answer.body.find(R"("connected":true,"orgName":"Fernbrook Studio","userName":"Sam Carter","email":"sam@example.com")"),
              std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find(R"("tenantId":"team:team-1","organisations":[],"team":{"teamId":"team-1")"), std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find(R"("projectCount":1,"taskCount":2)"), std::string::npos) << "the first sync ran";

    const auto token = member_token();
    ASSERT_TRUE(token);
    EXPECT_TRUE(team.is_member(*token));
    EXPECT_EQ(team_left(), "null");
    EXPECT_EQ((*load_connection(store()))->xero_user_id, "team");
    EXPECT_EQ(app.shell.tray_refreshes, 1);
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(JoinByCodeTest, RefusalsAnswerTheServicesTextAndWriteNothing) {
    team.fail_next("POST", "/v1/join", CannedAnswer{429, R"({"error":"slow_down"})", {}});
    EXPECT_EQ(app.error("team_join_code", join_args()), "Too many tries. Wait a minute.");
    EXPECT_EQ(app.error("team_join_code", join_args("WRONG")), "That invite code isn't valid. Check it with your team admin.");
    EXPECT_EQ(app.shell.tray_refreshes, 2);
    EXPECT_FALSE(member_token());
    EXPECT_EQ(count("team") + count("connection"), 0);

    // A blocked pre-check sends nothing.
    connect(test::kTenant, "Acme Ltd");
    const auto sent = team.requests().size();
    EXPECT_EQ(app.error("team_join_code", join_args()), "Disconnect Acme Ltd in Settings first. Then join your team.");
    EXPECT_EQ(team.requests().size(), sent);
}

TEST_F(JoinByCodeTest, ATokenWithALineBreakIsRefusedBeforeAnythingIsStored) {
    team.fail_next("POST", "/v1/join",
                   CannedAnswer{200, R"({"token":"tok\r\nX-Evil: 1","team":{"id":"team-1","name":"Studio","status":"active"},)"
                                     R"("me":{"name":"Sam","matched":true}})", {}});
    EXPECT_EQ(app.error("team_join_code", join_args()),
              "Ticktally's team service sent something unexpected: the member token holds a control character");
    EXPECT_FALSE(member_token());
    EXPECT_EQ(count("team") + count("connection"), 0);
    EXPECT_EQ(team_requests("GET", "/v1/projects"), 0u);
}

// A service that answers two bytes a second, or without end: the join gives up at the whole-request
// limit and at the body cap, and stores nothing.
TEST_F(JoinByCodeTest, ASlowOrEndlessAnswerEndsAtTheLimits) {
    std::atomic<std::uint64_t> streamed{0};
    std::atomic<bool> done{false};
    test::FakeHttpServer hostile([&](const httplib::Request& req, httplib::Response& res) {
        const bool slow = req.path.starts_with("/slow/");
        res.set_chunked_content_provider("application/json", [&, slow](std::size_t, httplib::DataSink& sink) {
            if (slow) {
                // Fast enough for the stall guard; gives up on its own after a minute.
                for (int i = 0; i < 60 && !done; ++i) {
                    if (!sink.write("  ", 2)) return false;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                return false;
            }
            static const std::string chunk = "[" + std::string(64 * 1024, ' ');
            if (done || streamed > 200u * 1024 * 1024 || !sink.write(chunk.data(), chunk.size())) return false;
            streamed += chunk.size();
            return true;
        });
    });

    fx.env.set("TICKTALLY_TEAM_URL", hostile.base_url() + "/endless");
    EXPECT_EQ(app.error("team_join_code", join_args()),
              "Ticktally's team service sent something unexpected: an answer over 8 MiB");
    EXPECT_LT(streamed.load(), 2 * kMaxTeamAnswerBytes);

    fx.env.set("TICKTALLY_TEAM_URL", hostile.base_url() + "/slow");
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = app.error("team_join_code", join_args());
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    EXPECT_TRUE(answer.starts_with("Couldn't reach Ticktally's team service: ")) << answer;
    EXPECT_GE(took, kTeamRequestLimit);
    EXPECT_LT(took, kTeamRequestLimit + std::chrono::seconds(10));
    EXPECT_FALSE(member_token());
    EXPECT_EQ(count("team") + count("connection"), 0);
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(JoinByCodeTest, UnsentTimeOfTheTeamLastLeftOnlyGoesBackToThatTeam) {
    add_entry(std::string(test::kTask));
    ASSERT_TRUE(set_team_left(store(), LeftTeam{"t1", "Studio"}));
    // The code is for another team: its membership is left again at once, with the new token.
    EXPECT_EQ(app.error("team_join_code", join_args()),
              "Your unsent time belongs to Studio. Rejoin that team to send it, or delete those entries. Then join "
              "Fernbrook Studio.");
    ASSERT_EQ(team_requests("POST", "/v1/leave"), 1u);
    EXPECT_TRUE(team.members().empty());
    EXPECT_FALSE(member_token());
    EXPECT_EQ(count("team"), 0);
    EXPECT_EQ(team_left(), R"({"id":"t1","name":"Studio"})");

    // The same team again: the join finishes and forgets the team left.
    team.team_id = "t1";
    ASSERT_TRUE(app.call("team_join_code", join_args()).ok);
    EXPECT_EQ(team_left(), "null");
    EXPECT_EQ((*load_team(store()))->team_id, "t1");
}

TEST_F(JoinByCodeTest, AFailedFirstSyncStillJoins) {
    team.fail_next("GET", "/v1/projects", CannedAnswer{500, "", {}});
    const Answer answer = app.call("team_join_code", join_args());
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_NE(answer.body.find(R"("lastSyncedAtMs":null,"projectCount":0)"), std::string::npos) << answer.body;
    EXPECT_TRUE(member_token());
}

TEST_F(JoinByCodeTest, LeavingThroughDisconnectRemembersTheTeam) {
    ASSERT_TRUE(app.call("team_join_code", join_args()).ok);
    const std::string token = *member_token();
    EXPECT_EQ(app.ok("xero_disconnect"), "null");
    EXPECT_FALSE(team.is_member(token));
    EXPECT_FALSE(member_token());
    EXPECT_EQ(count("team") + count("connection") + count("project"), 0);
    EXPECT_EQ(team_left(), R"({"id":"team-1","name":"Fernbrook Studio"})");
}

class JoinByXeroTest : public ::testing::Test, public test::TeamWorld {
protected:
    JoinByXeroTest() {
        browser.port = test::free_loopback_port();
        fx.env.set("TICKTALLY_CALLBACK_PORT", std::to_string(browser.port));
        fx.xero.redirect_uris = {"http://localhost:" + std::to_string(browser.port) + "/callback"};
        app.context.shell = &browser;
    }
    Answer join(const std::string& args = "{}") {
        Answer answer = app.call("team_join_xero", args);
        browser.join();
        return answer;
    }
    std::string page() { return browser.page.value_or(""); }

    test::BrowserShell browser;
};

TEST_F(JoinByXeroTest, SignsInWithIdentityScopesOnlyAndJoins) {
    const Answer answer = join();
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body.rfind(R"({"status":{"connected":true,"orgName":"Fernbrook Studio")", 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find(R"("choose":[]})"), std::string::npos);

    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened[0].find("&scope=openid+profile+email&state="), std::string::npos) << browser.opened[0];
    EXPECT_NE(page().find("You're on the team."), std::string::npos);
    EXPECT_NE(page().find("<strong>Fernbrook Studio</strong>"), std::string::npos);
    EXPECT_EQ(browser.reached_over_ipv6, test::has_ipv6_loopback()) << "the browser goes to ::1 first";

    // The ID token went to the service; none of Xero's tokens stayed here.
    const auto joins = team.requests();
    const auto join_request = std::find_if(joins.begin(), joins.end(), [](const auto& r) { return r.path == "/v1/join/xero"; });
    ASSERT_NE(join_request, joins.end());
    EXPECT_NE(join_request->body.find(R"("teamId":null)"), std::string::npos);
    EXPECT_FALSE(app.credentials.read(kXeroTokensAccount));
    EXPECT_TRUE(member_token());
    EXPECT_EQ(count("project"), 1);
    EXPECT_EQ(browser.tray_refreshes, 1);
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(JoinByXeroTest, AChoiceOfTeamsIsAnsweredAndTheSecondCallJoinsTheChosenOne) {
    team.other_teams.push_back({"team-2", "Harbour Crew"});
    team.add_invite({"", "sam@example.com", "Sam Carter", false, "team-2"});
    const Answer first = join();
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body,
              R"({"status":null,"choose":[{"id":"team-1","name":"Fernbrook Studio"},{"id":"team-2","name":"Harbour Crew"}]})");
    EXPECT_NE(page().find("Something went wrong connecting to Xero."), std::string::npos);
    EXPECT_NE(page().find("team_join_failed"), std::string::npos);
    EXPECT_EQ(count("team"), 0);

    const Answer second = join(R"({"teamId":"team-2"})");
    ASSERT_TRUE(second.ok) << second.body;
    EXPECT_NE(second.body.find(R"("orgName":"Harbour Crew")"), std::string::npos) << second.body;
    EXPECT_EQ(browser.opened.size(), 2u) << "a new sign-in for the second call";
    EXPECT_EQ((*load_connection(store()))->xero_user_id, std::nullopt) << "not matched yet";
}

TEST_F(JoinByXeroTest, FailuresShowTheirPageAndAnswerTheirText) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
        std::string page_text;
    };
    const std::vector<Case> cases{
        {"no ID token",
         [this] {
             fx.xero.fail_next("POST", "/connect/token",
                               CannedAnswer{200, R"({"id_token":null,"access_token":"a","token_type":"Bearer"})", {}});
         },
         "Xero didn't say who you are.", "no_id_token"},
        {"code refused", [this] { fx.xero.fail_next("POST", "/connect/token", CannedAnswer{400, R"({"error":"invalid_grant"})", {}}); },
         R"(Xero token request failed (400 Bad Request): {"error":"invalid_grant"})", "This sign-in link has expired."},
        {"not invited", [this] { fx.xero.signed_in_user.email = "pat@example.com"; },
         "No team has invited pat@example.com. Ask your team admin for an invite.", "team_join_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Answer answer = join();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, c.message);
        EXPECT_NE(page().find(c.page_text), std::string::npos) << page();
        EXPECT_EQ(count("team"), 0);
        EXPECT_FALSE(member_token());
    }
}

TEST_F(JoinByXeroTest, ASecondSignInCannotListenWhileOneWaits) {
    auto listener = bind_callback_listener(browser.port);
    ASSERT_TRUE(listener);
    const Answer answer = app.call("team_join_xero");
    EXPECT_EQ(answer.body.rfind("Could not listen on port " + std::to_string(browser.port) + ": ", 0), 0u) << answer.body;
    EXPECT_TRUE(browser.opened.empty());
}

// The join's sign-in holds the same two loopback addresses: a program on [::1], where the browser goes
// first, keeps it from starting, and the browser is never sent there.
TEST_F(JoinByXeroTest, AProgramOnTheIpv6LoopbackKeepsTheJoinFromStarting) {
    if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    test::Ipv6PortHolder other(browser.port);
    ASSERT_TRUE(other.held());
    browser.before_callback = [] { stop_xero_sign_ins(); };
    const Answer answer = app.call("team_join_xero");
    const std::vector<std::string> other_saw = other.taken();
    browser.join();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, fmt::format("Could not listen on port {}: {} (os error {})", browser.port,
                                       std::strerror(EADDRINUSE), EADDRINUSE));
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_EQ(other_saw, std::vector<std::string>{}) << "the other program was handed the callback";
    EXPECT_EQ(count("team"), 0);
}

}  // namespace
}  // namespace tt
