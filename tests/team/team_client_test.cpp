#include "team/team_client.h"

#include <gtest/gtest.h>

#include "fakes/fake_team_service.h"
#include "platform/fake/memory_credentials.h"
#include "support/scoped_env.h"

namespace tt {
namespace {

using test::CannedAnswer;

constexpr const char* kToken = "member-token-1";
constexpr const char* kProject = "proj-1";
constexpr const char* kTask = "task-1";

class TeamClientTest : public ::testing::Test {
protected:
    TeamClientTest() {
        team.add_member({kToken, "Sam Carter", "sam@example.com", true});
        team.add_project({kProject, "Website", "INPROGRESS", std::nullopt, {{kTask, "Design", "TIME", "ACTIVE"}}});
        env.set("TICKTALLY_TEAM_URL", team.base_url());
    }
    TeamClient client(std::optional<std::string> token = kToken) {
        return TeamClient{team.base_url(), std::move(token), HttpClient()};
    }
    static Json entry_body(std::int64_t minutes) {
        // Deliberately not in byte order: the client must send the keys sorted.
        return Json{{"taskId", kTask}, {"duration", minutes}, {"description", "Design review"},
                    {"dateUtc", "2024-03-01T09:00:00Z"}};
    }

    test::FakeTeamService team;
    test::ScopedEnv env;
};

TEST_F(TeamClientTest, TimeRoutesCreateUpdateAndDelete) {
    TeamClient c = client();
    auto created = send_team_request(c, "POST", team_time_path(kProject), entry_body(30));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(*created, R"({"timeEntryId":"te-0001"})");
    const auto sent = team.requests().back();
    EXPECT_EQ(sent.path, "/v1/projects/proj-1/time");
    EXPECT_EQ(sent.headers.at("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent.headers.at("content-type"), "application/json");
    EXPECT_EQ(sent.body,
              R"({"dateUtc":"2024-03-01T09:00:00Z","description":"Design review","duration":30,"taskId":"task-1"})");

    auto updated = send_team_request(c, "PUT", team_time_entry_path(kProject, "te-0001"), entry_body(45));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(*updated, "") << "a 204 is the empty text";
    EXPECT_EQ(team.time_entries().at(0).duration, 45);

    auto deleted = send_team_request(c, "DELETE", team_time_entry_path(kProject, "te-0001"));
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_TRUE(team.time_entries().empty());

    auto again = send_team_request(c, "DELETE", team_time_entry_path(kProject, "te-0001"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().status, 404) << "already gone is told by the status";
    EXPECT_EQ(again.error().code, "not_found");
    EXPECT_EQ(again.error().text(), "That time entry does not exist.");
}

TEST_F(TeamClientTest, WithoutATokenNoAuthorizationHeaderIsSent) {
    TeamClient c = client(std::nullopt);
    auto reply = send_team_request(c, "GET", "/v1/team");
    ASSERT_FALSE(reply);
    EXPECT_EQ(team.requests().back().headers.count("authorization"), 0u);
    EXPECT_EQ(reply.error().status, 401);
    EXPECT_EQ(reply.error().code, "signed_out");
    EXPECT_EQ(reply.error().message, "You're no longer on this team. Join again, or leave the team in Settings.");
}

TEST_F(TeamClientTest, FailuresBecomeOneRecordWithTheRightMessage) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string code;
        std::string message;
        std::vector<TeamChoice> teams;
    };
    const std::string status_500 = "Ticktally's team service couldn't do that (500). Try again shortly.";
    const std::vector<Case> cases = {
        {"401 with a message", 401, R"({"error":"revoked","message":"An admin removed you."})", "revoked",
         "An admin removed you.", {}},
        {"401 empty", 401, "", "", "You're no longer on this team. Join again, or leave the team in Settings.", {}},
        {"429 code only", 429, R"({"error":"slow_down"})", "slow_down", "Too many tries. Wait a minute.", {}},
        {"500 html", 500, "<html>Bad gateway</html>", "", status_500, {}},
        {"message null", 500, R"({"error":"boom","message":null})", "", status_500, {}},
        {"trailing text", 500, R"({"error":"boom","message":"m"} x)", "", status_500, {}},
        {"duplicate key", 500, R"({"error":"a","error":"b","message":"m"})", "", status_500, {}},
        {"team without name", 409, R"({"error":"choose_team","message":"m","teams":[{"id":"t1"}]})", "",
         "Ticktally's team service couldn't do that (409). Try again shortly.", {}},
        {"choose team", 409,
         R"({"error":"choose_team","message":"Pick a team.","teams":[{"id":"t1","name":"One","x":1},{"id":"t2","name":"Two"}]})",
         "choose_team", "Pick a team.", {{"t1", "One"}, {"t2", "Two"}}},
        {"white space message", 400, R"({"message":" "})", "", " ", {}},
        {"empty message", 400, R"({"error":"e","message":""})", "e",
         "Ticktally's team service couldn't do that (400). Try again shortly.", {}},
        {"300 is no success", 300, "", "", "Ticktally's team service couldn't do that (300). Try again shortly.", {}},
    };
    TeamClient c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        team.fail_next("GET", "/v1/team", CannedAnswer{k.status, k.body, {}});
        auto reply = send_team_request(c, "GET", "/v1/team");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().status, k.status);
        EXPECT_EQ(reply.error().code, k.code);
        EXPECT_EQ(reply.error().message, k.message);
        EXPECT_EQ(reply.error().teams, k.teams);
    }
}

TEST_F(TeamClientTest, SuccessIsAny2xxAndItsTextIsMadeValidUtf8) {
    TeamClient c = client();
    team.fail_next("GET", "/v1/team", CannedAnswer{299, "odd\xFFok", {}, "text/plain"});
    auto reply = send_team_request(c, "GET", "/v1/team");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "odd\xEF\xBF\xBDok");
}

TEST_F(TeamClientTest, NoAnswerIsOffline) {
    int port = 0;
    {
        test::FakeHttpServer gone([](const httplib::Request&, httplib::Response&) {});
        port = gone.port();
    }
    TeamClient c{"http://127.0.0.1:" + std::to_string(port), kToken, HttpClient()};
    auto reply = send_team_request(c, "GET", "/v1/team");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().status, 0);
    EXPECT_EQ(reply.error().code, "offline");
    EXPECT_EQ(reply.error().message.rfind("Couldn't reach Ticktally's team service: ", 0), 0u);
    EXPECT_GT(reply.error().message.size(), std::string("Couldn't reach Ticktally's team service: ").size());
}

TEST_F(TeamClientTest, ATokenThatWouldSplitTheRequestIsRefusedUnsent) {
    TeamClient c = client(std::string("tok\r\nX-Evil: 1"));
    auto reply = send_team_request(c, "GET", "/v1/team");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "offline");
    EXPECT_EQ(reply.error().message.find("tok"), std::string::npos);
    EXPECT_TRUE(team.requests().empty());
}

TEST_F(TeamClientTest, IdsArePercentEncoded) {
    EXPECT_EQ(team_time_path("a/b"), "/v1/projects/a%2Fb/time");
    EXPECT_EQ(team_time_entry_path("p", "../../leave"), "/v1/projects/p/time/..%2F..%2Fleave");
    TeamClient c = client();
    auto reply = send_team_request(c, "DELETE", team_time_entry_path(kProject, "../../leave"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().status, 404);
    EXPECT_EQ(team.requests().back().path, "/v1/projects/proj-1/time/..%2F..%2Fleave");
}

TEST_F(TeamClientTest, OpeningReadsTheMemberTokenFromTheKeychain) {
    MemoryCredentialStore keychain;
    auto none = load_team_member_token(&keychain);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto missing = open_team_client(&keychain, curl_transport(), read_service_addresses().team);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Join your team again: its sign-in is missing from the keychain.");

    ASSERT_TRUE(keychain.write(kTeamMemberAccount, kToken));
    auto opened = open_team_client(&keychain, curl_transport(), read_service_addresses().team);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->base_address, team.base_url());
    EXPECT_EQ(opened->member_token, kToken);
    auto status = send_team_request(*opened, "GET", "/v1/team");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("\"matched\":true"), std::string::npos);

    auto no_store = open_team_client(nullptr, curl_transport(), read_service_addresses().team);
    ASSERT_FALSE(no_store);
    EXPECT_EQ(no_store.error(), "No default store has been set, so cannot search or create entries");
}

TEST(TeamBadReply, NamesTheReadersFault) {
    const TeamServiceError e = team_bad_reply("missing field `timeEntryId` at line 1 column 2");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.code, "bad_reply");
    EXPECT_EQ(e.text(), "Ticktally's team service sent something unexpected: missing field `timeEntryId` at line 1 column 2");
}

}  // namespace
}  // namespace tt
