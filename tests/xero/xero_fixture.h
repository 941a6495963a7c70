#pragma once
// A fake Xero on this machine with one organisation, one project with two tasks and one projects user,
// the app's Xero addresses pointed at it, and tokens as after a sign-in.
#include <string>

#include "fakes/fake_xero.h"
#include "support/scoped_env.h"
#include "support/stepping_clock.h"

namespace tt::test {

inline constexpr const char* kTenant = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kProject = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kTask = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kOtherTask = "33333333-3333-4333-8333-444444444444";
inline constexpr const char* kUser = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kOtherTenantId = "88888888-8888-4888-8888-888888888888";

class XeroFixture {
public:
    XeroFixture() {
        FakeXeroTenant tenant{kTenant, "Fernbrook Ltd", {}, {}, true};
        tenant.projects.push_back(FakeXeroProject{kProject, "Website", "INPROGRESS", std::nullopt,
                                                  {FakeXeroTask{kTask, "Design", "TIME", "ACTIVE"},
                                                   FakeXeroTask{kOtherTask, "Build", "TIME", "ACTIVE"}}});
        tenant.users.push_back(FakeXeroUser{kUser, "Sam Carter", "sam@example.com"});
        xero.add_tenant(tenant);
        env.set("TICKTALLY_XERO_API_URL", xero.base_url());
        env.set("TICKTALLY_XERO_IDENTITY_URL", xero.base_url());
        env.set("TICKTALLY_XERO_LOGIN_URL", xero.base_url());
        env.set("TICKTALLY_XERO_CLIENT_ID", xero.client_id);
        tokens = xero.issue_tokens();
    }

    std::string projects_base() const { return xero.base_url() + "/projects.xro/2.0"; }
    std::string entry_path(const std::string& id) const {
        return std::string("/projects.xro/2.0/projects/") + kProject + "/time/" + id;
    }

    SteppingClock clock;
    FakeXero xero{clock};
    ScopedEnv env;
    FakeTokenGrant tokens;
};

}  // namespace tt::test
