// Switching the connection to another organisation of the same login, against the fake Xero.
#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection_world.h"
#include "store/xero_cache.h"

namespace tt {
namespace {

using test::kOtherTenant;
using test::kTask;
using test::kTenant;

constexpr const char* kAcmeProject = "acme-project";
constexpr const char* kAcmeUser = "acme-user-sam";

class OrganisationWorld : public test::ConnectionWorld {
public:
    explicit OrganisationWorld(bool projects_enabled = true) {
        test::FakeXeroTenant acme{kOtherTenant, "Acme Ltd", {}, {}, projects_enabled};
        acme.projects.push_back(test::FakeXeroProject{kAcmeProject, "Warehouse", "INPROGRESS", std::nullopt,
                                                      {test::FakeXeroTask{"acme-task", "Fit-out"}}});
        acme.users.push_back(test::FakeXeroUser{"acme-user-kim", "Kim Lee", "kim@example.com"});
        acme.users.push_back(test::FakeXeroUser{kAcmeUser, "Samantha Carter", " SAM@Example.com "});
        fx.xero.add_tenant(acme);
    }
    void connect_both(std::optional<std::string> email = std::string("sam@example.com")) {
        connect(kTenant, "Fernbrook Ltd", std::move(email));
        add_organisation_row(kOtherTenant, "Acme Ltd");
    }
    Answer choose(const std::string& tenant) {
        return app.call("xero_choose_organisation", fmt::format(R"({{"tenantId":"{}"}})", tenant));
    }
    std::size_t users_requests() { return fx.xero.requests_to("GET", "/projects.xro/2.0/projectsusers").size(); }
};

TEST(OrganisationChoice, RefusalsChangeNothingAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void(OrganisationWorld&)> arrange;
        std::string tenant;
        std::string error;
    };
    const std::string push_first = "Push the {} first. They belong to its projects.";
    const std::vector<Case> cases = {
        {"on a team, even without a connection", [](OrganisationWorld& w) { w.join_team(); }, kOtherTenant,
         "Your team admin chose the organisation."},
        {"not connected", [](OrganisationWorld&) {}, kOtherTenant, "Not connected to Xero."},
        {"tenant differing in case",
         [](OrganisationWorld& w) {
             w.connect_both();
             w.add_organisation_row("tenant-beta", "Beta");
         },
         "Tenant-Beta",
         "That organisation isn't connected to Ticktally. Sync to refresh the list."},
        {"one pending entry with a task",
         [](OrganisationWorld& w) {
             w.connect_both();
             w.add_entry(std::string(kTask));
         },
         kOtherTenant, "Push the 1 entry for Fernbrook Ltd first. They belong to its projects."},
        {"failed entries count, deleted and taskless ones do not",
         [](OrganisationWorld& w) {
             w.connect_both();
             w.add_entry(std::string(kTask));
             w.add_entry(std::string(kTask), "failed");
             w.add_entry(std::string(kTask), "pending");
             w.add_entry(std::string(kTask), "pending", 1);
             w.add_entry(std::nullopt);
             w.add_entry(std::string(kTask), "synced");
         },
         kOtherTenant, "Push the 3 entries for Fernbrook Ltd first. They belong to its projects."},
        {"a running timer on a task",
         [](OrganisationWorld& w) {
             w.connect_both();
             w.start_timer(std::string(kTask), 1);
         },
         kOtherTenant, "Clock off first. The running timer is on a Fernbrook Ltd task."},
        {"entries win over the timer",
         [](OrganisationWorld& w) {
             w.connect_both();
             w.start_timer(std::string(kTask), 1);
             w.add_entry(std::string(kTask), "failed");
         },
         kOtherTenant, "Push the 1 entry for Fernbrook Ltd first. They belong to its projects."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrganisationWorld w;
        c.arrange(w);
        const auto before = load_connection(w.store()).value();
        const auto answer = w.choose(c.tenant);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, c.error);
        EXPECT_EQ(load_connection(w.store()).value(), before);
        EXPECT_EQ(w.users_requests(), 0u);
        EXPECT_EQ(w.app.shell.tray_refreshes, 1);
    }
}

TEST(OrganisationChoice, SwitchesMatchesTheUserByEmailAndSyncsTheNewOrganisation) {
    OrganisationWorld w;
    w.connect_both();
    // Neither an entry nor a timer without a task holds the switch up.
    w.add_entry(std::nullopt);
    w.start_timer(std::nullopt, 1);
    ASSERT_TRUE(replace_projects_and_tasks(w.store(), {{"old", "Old", "INPROGRESS", {{"o1", "Old", "TIME", "ACTIVE"}}}}, 7));

    const auto answer = w.choose(kOtherTenant);
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body,
              fmt::format(R"({{"connected":true,"orgName":"Acme Ltd","userName":"Samantha Carter","email":"sam@example.com",)"
                          R"("lastSyncedAtMs":{},"projectCount":1,"taskCount":1,"tenantId":"{}",)"
                          R"("organisations":[{{"tenantId":"{}","name":"Acme Ltd"}},{{"tenantId":"{}","name":"Fernbrook Ltd"}}],)"
                          R"("team":null}})",
                          w.app.clock.now_ms(), kOtherTenant, kOtherTenant, kTenant));
    EXPECT_EQ(load_connection(w.store())->value().xero_user_id, std::optional<std::string>(kAcmeUser));
    EXPECT_EQ(w.app.ok("list_projects").find("\"old\""), std::string::npos);
    for (const auto& r : w.fx.xero.requests_to("GET", "/projects.xro")) EXPECT_EQ(r.headers.at("xero-tenant-id"), kOtherTenant);
    EXPECT_EQ(w.app.shell.tray_refreshes, 1);
    // Entries keep what they had.
    EXPECT_EQ(w.count("entry"), 1);
    EXPECT_EQ(w.count("timer"), 1);
}

TEST(OrganisationChoice, WithoutAnEmailTheUserStaysUnmatched) {
    OrganisationWorld w;
    w.connect_both(std::nullopt);
    ASSERT_TRUE(w.choose(kOtherTenant).ok);
    const auto row = load_connection(w.store())->value();
    EXPECT_EQ(row.tenant_id, kOtherTenant);
    EXPECT_EQ(row.xero_user_id, std::nullopt);
    EXPECT_EQ(row.user_name, std::optional<std::string>("Sam Carter"));
}

TEST(OrganisationChoice, TheCurrentTenantAnswersAtOnce) {
    OrganisationWorld w;
    w.connect_both();
    const auto answer = w.choose(kTenant);
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_NE(answer.body.find(fmt::format(R"("tenantId":"{}")", kTenant)), std::string::npos);
    EXPECT_EQ(w.api_requests(), 0u);
}

TEST(OrganisationChoice, ANewOrganisationWithoutXeroProjectsIsNamedAndTheOldOneStays) {
    OrganisationWorld w(false);
    w.connect_both();
    const auto answer = w.choose(kOtherTenant);
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.body.starts_with("Acme Ltd doesn't have Xero Projects, or your Xero user can't use it. (GET "))
        << answer.body;
    EXPECT_NE(answer.body.find("(401 Unauthorized)"), std::string::npos) << answer.body;
    EXPECT_EQ(load_connection(w.store())->value().tenant_id, kTenant);
}

}  // namespace
}  // namespace tt
