// Reading the team service's replies strictly, the joins' bodies, and the team last left.
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "team/team_protocol.h"
#include "team/team_world.h"

namespace tt {
namespace {

// These two fragments have no outer braces, so a case builds a whole reply by joining them with
// commas inside its own object.
constexpr const char* kTeam = R"("team":{"id":"t1","name":"Studio","status":"active"})";
constexpr const char* kMe = R"("me":{"name":"Sam","email":null,"matched":true})";

// Each row gives a piece of text that the error must contain, so it checks why a reply was refused
// and not just that it was.
TEST(TeamReplies, ReadStrictlyAndWhole) {
    struct Case {
        std::string name;
        std::string text;
        std::string fault;  // empty: readable
    };
    const std::string team = kTeam, me = kMe;
    std::vector<Case> join{
        {"all three keys, extras ignored", "{\"token\":\"tok\"," + team + "," + me + ",\"x\":[1]}", ""},
        {"no token", "{" + team + "," + me + "}", "missing field `token`"},
        {"a second value after it", "{\"token\":\"tok\"," + team + "," + me + "} {}", "x"},
        {"token twice", "{\"token\":\"a\",\"token\":\"b\"," + team + "," + me + "}", "duplicate field `token`"},
        {"matched missing", R"({"token":"t",)" + team + R"(,"me":{"name":"Sam"}})", "missing field `matched`"},
        {"matched as text", R"({"token":"t",)" + team + R"(,"me":{"name":"Sam","matched":"yes"}})", "invalid type"},
        {"team status missing", R"({"token":"t","team":{"id":"t1","name":"S"},)" + me + "}", "missing field `status`"},
    };
    // Raw strings keep the backslashes, so the JSON is well formed and the control character only
    // appears once the token is decoded; a check of the undecoded text would miss it. The list has
    // line breaks, a NUL at the start, a tab in the middle and DEL (U+007F), which a test for
    // characters below U+0020 would let through.
    for (const char* token : {R"(tok\r\nX-Evil: 1)", R"(tok\n)", R"(\u0000tok)", R"(to\tk)", R"(tok\u007f)"})
        join.push_back({std::string("a control character in ") + token,
                        "{\"token\":\"" + std::string(token) + "\"," + team + "," + me + "}",
                        "the member token holds a control character"});
    for (const auto& c : join) {
        SCOPED_TRACE(c.name);
        auto reply = read_join_reply(c.text);
        if (c.fault.empty()) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->token, "tok");
            EXPECT_EQ(reply->reply(), (TeamReply{{"t1", "Studio", "active"}, {"Sam", std::nullopt, true}}));
        } else {
            ASSERT_FALSE(reply);
            // For text after a complete object the wording isn't pinned; this marker only demands
            // a failure.
            if (c.fault != "x") {
                EXPECT_NE(reply.error().find(c.fault), std::string::npos) << reply.error();
            }
        }
    }

    // A member without e-mail, or with null, has none; a TeamReply without `me` is a bad reply.
    auto without_email = read_team_reply("{" + team + R"(,"me":{"name":"Sam","matched":false}})");
    ASSERT_TRUE(without_email);
    EXPECT_EQ(without_email->me, (MemberInfo{"Sam", std::nullopt, false}));
    // The plain reader returns its fault as text; this one wraps it in an error with a code, a
    // status and a sentence for the user.
    auto missing = parse_team_answer("{" + team + "}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "bad_reply");
    // The fault comes from reading the text and not from an HTTP answer, so the status is 0.
    EXPECT_EQ(missing.error().status, 0);
    EXPECT_EQ(missing.error().message, "Ticktally's team service sent something unexpected: missing field `me`");
}

TEST(TeamReplies, ProjectsAndTasks) {
    auto projects = read_team_projects(R"({"projects":[{"projectId":"p1","name":"Web","status":"INPROGRESS"}]})");
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].project_id, "p1");
    EXPECT_EQ((*projects)[0].status, "INPROGRESS");
    EXPECT_FALSE(read_team_projects(R"({"projects":[{"projectId":"p1","name":"Web"}]})"));
    // A missing list is a failure and not an empty list, so an unexpected reply can't pass for a
    // team without projects.
    EXPECT_FALSE(read_team_projects(R"({"items":[]})"));

    auto tasks = read_team_tasks(R"({"tasks":[{"taskId":"k1","name":"Design"},{"taskId":"k2","name":"Fix","chargeType":"FIXED"}]})");
    ASSERT_TRUE(tasks);
    // `k1` leaves out its charge type and gets `TIME`; neither task gives a status, so both get
    // `ACTIVE`.
    EXPECT_EQ(*tasks, (std::vector<XeroTask>{{"k1", "Design", "TIME", "ACTIVE"}, {"k2", "Fix", "FIXED", "ACTIVE"}}));
    // The default fills in for an absent key only; an explicit null is refused.
    EXPECT_FALSE(read_team_tasks(R"({"tasks":[{"taskId":"k1","name":"Design","chargeType":null}]})"));
}

TEST(TeamReplies, LeftTeamRoundTripsAndAnythingElseIsNone) {
    EXPECT_EQ(left_team_json(std::nullopt), "null");
    const std::string quoted = left_team_json(LeftTeam{"t1", R"(The "A" Team)"});
    EXPECT_EQ(quoted, R"({"id":"t1","name":"The \"A\" Team"})");
    EXPECT_EQ(read_left_team(quoted), (LeftTeam{"t1", R"(The "A" Team)"}));
    // `null` is what the writer gives for no team. The others are empty or cut-off text, a missing
    // name, an id of the wrong type and text after a complete object; none of them may yield a
    // half-read team.
    for (const char* text : {"null", "", "{", R"({"id":"t1"})", R"({"id":1,"name":"x"})", R"({"id":"a","name":"b"} x)"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_left_team(text));
    }
}

TEST(TeamReplies, PathsEncodeIds) {
    // An id must stay a single path segment, so its slash becomes `%2F`. In the next line the dots
    // stay, but without a real slash `../x` can't climb out of `time`.
    EXPECT_EQ(team_tasks_path("a/b ?c"), "/v1/projects/a%2Fb%20%3Fc/tasks");
    EXPECT_EQ(team_time_entry_path("p/1", "../x"), "/v1/projects/p%2F1/time/..%2Fx");
}

class TeamJoinRequests : public ::testing::Test, public test::TeamWorld {};

TEST_F(TeamJoinRequests, JoinBodiesAlwaysCarryTheirKeysAndNoToken) {
    auto client = team_client_without_token(curl_transport(), read_service_addresses().team);
    ASSERT_TRUE(client);
    // Having no chosen team is sent as an explicit null; the key isn't dropped.
    auto by_xero = post_join_xero(*client, "not-a-token", std::nullopt);
    ASSERT_FALSE(by_xero);
    EXPECT_EQ(by_xero.error().status, 401);
    EXPECT_EQ(by_xero.error().code, "invalid_token");
    auto sent = team.requests().back();
    EXPECT_EQ(sent.body, R"({"idToken":"not-a-token","teamId":null})");
    EXPECT_EQ(sent.headers.count("authorization"), 0u);

    auto chosen = post_join_xero(*client, "x", std::string("t-2"));
    EXPECT_EQ(team.requests().back().body, R"({"idToken":"x","teamId":"t-2"})");

    // Typed in lower case with spaces, while the invitation holds `ABCD-EFGH-JKLM`. The client
    // sends the text untouched, and matching the two is left to the service.
    auto by_code = post_join_code(*client, "abcd efgh jklm");
    ASSERT_TRUE(by_code) << by_code.error().message;
    EXPECT_EQ(team.requests().back().body, R"({"code":"abcd efgh jklm"})");
    EXPECT_EQ(by_code->team.name, "Fernbrook Studio");
    EXPECT_TRUE(team.is_member(by_code->token));

    auto refused = post_join_code(*client, "NOPE-NOPE-NOPE");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 404);
    EXPECT_EQ(refused.error().message, "That invite code isn't valid. Check it with your team admin.");
}

}  // namespace
}  // namespace tt
