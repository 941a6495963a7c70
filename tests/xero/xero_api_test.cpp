#include "xero/xero_api.h"

#include <gtest/gtest.h>

#include "xero/xero_fixture.h"

namespace tt {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::kProject;
using test::kTask;
using test::kTenant;
using test::kUser;

class XeroApiTest : public ::testing::Test, protected test::XeroFixture {
protected:
    std::expected<std::string, XeroError> send(std::string method, std::string address,
                                               std::optional<Json> body = std::nullopt,
                                               std::optional<std::string> tenant = kTenant) {
        return send_xero_request(clock, client, XeroRequest{std::move(method), tokens.access_token,
                                                            std::move(address), std::move(tenant), std::move(body), 0});
    }
    Json entry_body(std::int64_t minutes = 30) const {
        return Json{{"dateUtc", "2024-03-01T09:00:00Z"}, {"description", "Design review"}, {"duration", minutes},
                    {"taskId", kTask}, {"userId", kUser}};
    }
    std::string projects_path() const { return "/projects.xro/2.0/projects"; }

    HttpClient client;
    const ServiceAddress api{xero.base_url()};
};

TEST_F(XeroApiTest, SendsBearerTenantAndJsonAndAnswersTheBody) {
    auto created = send("POST", *time_entries_url(api, kProject), entry_body());
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_NE(created->find("timeEntryId"), std::string::npos);
    ASSERT_EQ(xero.time_entries().size(), 1u);
    EXPECT_EQ(xero.time_entries()[0].duration, 30);

    const auto sent = xero.requests().back();
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + tokens.access_token);
    EXPECT_EQ(sent.headers.at("xero-tenant-id"), kTenant);
    EXPECT_EQ(sent.headers.at("content-type"), "application/json");
}

TEST_F(XeroApiTest, NoTenantMeansNoTenantHeaderAndNoBodyMeansNoContentType) {
    auto connections = send("GET", *connections_url(api), std::nullopt, std::nullopt);
    ASSERT_TRUE(connections) << connections.error().message;
    EXPECT_NE(connections->find(kTenant), std::string::npos);
    const auto sent = xero.requests().back();
    EXPECT_EQ(sent.headers.count("xero-tenant-id"), 0u);
    EXPECT_EQ(sent.headers.count("content-type"), 0u);
    EXPECT_TRUE(sent.body.empty());
}

TEST_F(XeroApiTest, UpdateAndDeleteReachTheSameTimeEntry) {
    auto created = send("POST", *time_entries_url(api, kProject), entry_body(30));
    ASSERT_TRUE(created);
    const std::string id = xero.time_entries().at(0).time_entry_id;

    auto updated = send("PUT", *time_entry_url(api, kProject, id), entry_body(45));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(xero.time_entries().at(0).duration, 45);

    auto deleted = send("DELETE", *time_entry_url(api, kProject, id));
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_TRUE(xero.time_entries().empty());

    // Gone now: the failure carries 404 as its status, and the text its standard shape.
    auto again = send("DELETE", *time_entry_url(api, kProject, id));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_status(404));
    EXPECT_EQ(again.error().message.rfind("DELETE " + *time_entry_url(api, kProject, id) + " failed (404 Not Found): ", 0),
              0u)
        << again.error().message;
}

TEST_F(XeroApiTest, AServerErrorQuotingNotFoundIsNotANotFound) {
    const std::string id = "gone-or-not";
    xero.fail_next("DELETE", entry_path(id), CannedAnswer{500, "upstream said (404 Not Found)", {}});
    auto reply = send("DELETE", *time_entry_url(api, kProject, id));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is_status(500));
    EXPECT_FALSE(reply.error().is_status(404));
    EXPECT_NE(reply.error().message.find("(500 Internal Server Error): upstream said (404 Not Found)"),
              std::string::npos);
}

TEST_F(XeroApiTest, FailureTextsKeepTheirShape) {
    struct Case {
        int status;
        std::string body;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {500, "", "(500 Internal Server Error): "},
        {599, "odd", "(599 <unknown status code>): odd"},
        {403, "{\"Detail\":\"no projects\"}", "(403 Forbidden): {\"Detail\":\"no projects\"}"},
        {401, "x", "(401 Unauthorized): x"},
    };
    for (const auto& c : cases) {
        xero.fail_next("GET", projects_path(), CannedAnswer{c.status, c.body, {}});
        const std::string address = projects_base() + "/projects?page=1&pageSize=50";
        auto reply = send("GET", address);
        ASSERT_FALSE(reply) << c.status;
        EXPECT_EQ(reply.error().message, "GET " + address + " failed " + c.ending);
        EXPECT_EQ(reply.error().status, c.status);
    }
}

TEST_F(XeroApiTest, RetryAfterDecidesTheWait) {
    struct Case {
        std::optional<std::string> header;  // none: no Retry-After at all
        std::chrono::milliseconds wait;
    };
    const std::vector<Case> cases = {
        {"3", 3s},
        {"120", 60s},
        {"60", 60s},
        {"0", 0s},
        {"+7", 7s},
        {" 3", 5s},
        {"3 ", 5s},
        {"-3", 5s},
        {"+", 5s},
        {"-", 5s},
        {"", 5s},
        {"3.5", 5s},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 5s},
        {"99999999999999999999999", 5s},
        {"18446744073709551615", 60s},
        {std::nullopt, 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        const auto before = clock.waits().size();
        CannedAnswer limited{429, "", {}};
        if (c.header) limited.headers.push_back({"Retry-After", *c.header});
        xero.fail_next("GET", projects_path(), limited);
        auto reply = send("GET", projects_base() + "/projects");
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_NE(reply->find("Website"), std::string::npos) << "the answer after the wait is the result";
        const auto waits = clock.waits();
        if (c.wait == 0s) {
            EXPECT_EQ(waits.size(), before) << "no wait at all";
        } else {
            ASSERT_EQ(waits.size(), before + 1);
            EXPECT_EQ(waits.back(), c.wait);
        }
    }
}

TEST_F(XeroApiTest, RetryAfterReaderRefusesInvisibleCharacters) {
    EXPECT_EQ(retry_after_seconds(std::string_view("\t4")), 5u);
    EXPECT_EQ(retry_after_seconds(std::string_view("4\x7f")), 5u);
    EXPECT_EQ(retry_after_seconds(std::string_view("\xC3\xA9")), 5u);
    EXPECT_EQ(retry_after_seconds(std::string_view("0042")), 42u);
}

TEST_F(XeroApiTest, ThirdRateLimitInARowIsReportedAfterTwoWaits) {
    xero.fail_next("GET", projects_path(), CannedAnswer{429, "slow down", {{"Retry-After", "2"}}}, 3);
    const std::string address = projects_base() + "/projects";
    auto reply = send("GET", address);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "GET " + address + " failed (429 Too Many Requests): slow down");
    EXPECT_TRUE(reply.error().is_status(429));
    EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{2s, 2s}));
    EXPECT_EQ(xero.requests_to("GET", projects_path()).size(), 3u);

    // The budget belongs to the call: the next one starts again.
    xero.fail_next("GET", projects_path(), CannedAnswer{429, "", {{"Retry-After", "1"}}}, 2);
    EXPECT_TRUE(send("GET", address));
}

TEST_F(XeroApiTest, OtherFailuresAreNeverRetried) {
    xero.fail_next("GET", projects_path(), CannedAnswer{503, "busy", {{"Retry-After", "1"}}});
    EXPECT_FALSE(send("GET", projects_base() + "/projects"));
    EXPECT_EQ(xero.requests_to("GET", projects_path()).size(), 1u);
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(XeroApiTest, AStoppedWaitGivesUpWithTheRateLimit) {
    xero.fail_next("GET", projects_path(), CannedAnswer{429, "", {{"Retry-After", "30"}}});
    std::stop_source stop;
    stop.request_stop();
    auto reply = send_xero_request(clock, client,
                                   XeroRequest{"GET", tokens.access_token, projects_base() + "/projects", kTenant, {}, 0},
                                   stop.get_token());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is_status(429));
    EXPECT_EQ(xero.requests_to("GET", projects_path()).size(), 1u);
}

TEST_F(XeroApiTest, NoAnswerIsTheClientsTextWithoutStatusOrRetry) {
    int port = 0;
    {
        test::FakeHttpServer gone([](const httplib::Request&, httplib::Response&) {});
        port = gone.port();
    }
    auto reply = send("GET", "http://127.0.0.1:" + std::to_string(port) + "/projects.xro/2.0/projects");
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().status);
    EXPECT_NE(reply.error().message.find("127.0.0.1"), std::string::npos) << reply.error().message;
    EXPECT_TRUE(clock.waits().empty());
}

TEST_F(XeroApiTest, TheFakesMinuteLimitIsWaitedOut) {
    // 60 calls fill the minute; the 61st is told to wait for the oldest call to leave it.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(send("GET", projects_base() + "/projects")) << i;
        clock.advance(500);
    }
    auto reply = send("GET", projects_base() + "/projects");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(xero.rate_limited_count(), 1);
    ASSERT_EQ(clock.waits().size(), 1u);
    EXPECT_EQ(clock.waits()[0], 30s);
}

TEST_F(XeroApiTest, IdsArePercentEncodedIntoOneSegment) {
    auto address = time_entry_url(api, "p/../1", "t?x#y");
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, projects_base() + "/projects/p%2F..%2F1/time/t%3Fx%23y");
    auto reply = send("DELETE", *address);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is_status(404)) << "the fake saw one unknown project, not a walk up the path";
    EXPECT_EQ(xero.requests().back().path, "/projects.xro/2.0/projects/p%2F..%2F1/time/t%3Fx%23y");
}

TEST_F(XeroApiTest, TheFakeChecksBearerAndTenant) {
    XeroRequest bad_token{"GET", "not-a-token", projects_base() + "/projects", kTenant, {}, 0};
    auto refused = send_xero_request(clock, client, bad_token);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_status(401));

    auto no_tenant = send("GET", projects_base() + "/projects", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_tenant);
    EXPECT_TRUE(no_tenant.error().is_status(400));

    auto other_tenant = send("GET", projects_base() + "/projects", std::nullopt, "not-connected");
    ASSERT_FALSE(other_tenant);
    EXPECT_TRUE(other_tenant.error().is_status(403));

    xero.expire_access_tokens();
    auto expired = send("GET", projects_base() + "/projects");
    ASSERT_FALSE(expired);
    EXPECT_TRUE(expired.error().is_status(401));
}

TEST_F(XeroApiTest, TheFakeValidatesTimeEntries) {
    auto too_long = send("POST", *time_entries_url(api, kProject), entry_body(59'941));
    ASSERT_FALSE(too_long);
    EXPECT_TRUE(too_long.error().is_status(400));
    Json wrong_task = entry_body();
    wrong_task["taskId"] = "no-such-task";
    EXPECT_FALSE(send("POST", *time_entries_url(api, kProject), wrong_task));
    Json no_user = entry_body();
    no_user.erase("userId");
    EXPECT_FALSE(send("POST", *time_entries_url(api, kProject), no_user));
    EXPECT_TRUE(xero.time_entries().empty());
}

TEST_F(XeroApiTest, TheFakeListsProjectsTasksAndUsersInPages) {
    auto projects = send("GET", projects_base() + "/projects?page=1&pageSize=50&states=INPROGRESS");
    ASSERT_TRUE(projects) << projects.error().message;
    auto parsed = nlohmann::json::parse(*projects);
    EXPECT_EQ(parsed["pagination"], (nlohmann::json{{"itemCount", 1}, {"page", 1}, {"pageCount", 1}, {"pageSize", 50}}));
    EXPECT_EQ(parsed["items"][0]["projectId"], kProject);

    auto tasks = send("GET", projects_base() + "/projects/" + kProject + "/tasks?page=2&pageSize=1");
    ASSERT_TRUE(tasks) << tasks.error().message;
    parsed = nlohmann::json::parse(*tasks);
    EXPECT_EQ(parsed["pagination"]["pageCount"], 2);
    ASSERT_EQ(parsed["items"].size(), 1u);
    EXPECT_EQ(parsed["items"][0]["taskId"], test::kOtherTask);
    EXPECT_EQ(parsed["items"][0]["chargeType"], "TIME");

    auto users = send("GET", projects_base() + "/projectsusers?page=1");
    ASSERT_TRUE(users) << users.error().message;
    EXPECT_EQ(nlohmann::json::parse(*users)["items"][0]["userId"], kUser);
}

TEST(XeroAddresses, RefuseAnOverrideThatIsNotHttpsOrLoopback) {
    test::ScopedEnv env;
    env.set("TICKTALLY_XERO_API_URL", "http://api.example.com");
    EXPECT_FALSE(projects_base_url(read_service_addresses().xero_api));
    EXPECT_FALSE(time_entry_url(read_service_addresses().xero_api, "p", "t"));
    env.set("TICKTALLY_XERO_API_URL", std::nullopt);
    EXPECT_EQ(projects_base_url(read_service_addresses().xero_api), "https://api.xero.com/projects.xro/2.0");
}

}  // namespace
}  // namespace tt
