#pragma once
// A TestApp beside the fake Xero and the fake team service (team "Fernbrook Studio", one project with
// two tasks, and invitations for Sam by code and by Xero sign-in), with the app pointed at both.
#include <optional>
#include <string>

#include "fakes/fake_team_service.h"
#include "platform/credentials.h"
#include "store/settings.h"
#include "team/team_client.h"
#include "xero/connection_world.h"

namespace tt::test {

inline constexpr const char* kInviteCode = "ABCD-EFGH-JKLM";
inline constexpr const char* kTeamProject = "tp/1 x";  // needs encoding in a path
inline constexpr const char* kTeamTask = "tt-1";

class TeamWorld : public ConnectionWorld {
public:
    TeamWorld() {
        fx.env.set("TICKTALLY_TEAM_URL", team.base_url());
        team.add_project({kTeamProject, "Harbour Website", "INPROGRESS", std::nullopt,
                          {{kTeamTask, "Design", "TIME", "ACTIVE"}, {"tt-2", "Build", "FIXED", "ACTIVE"}}});
        team.add_invite({kInviteCode, "sam@example.com", "Sam Carter", true, ""});
    }

    std::optional<std::string> member_token() {
        auto token = app.credentials.read(kTeamMemberAccount);
        if (!token) return std::nullopt;
        return *token;
    }
    std::optional<std::string> team_left() {
        auto value = get_setting(store(), "team_left");
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }
    std::string join_args(const std::string& code = kInviteCode) { return R"({"code":")" + code + R"("})"; }
    // Requests that reached the fake team service with this method and raw path.
    std::size_t team_requests(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : team.requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }

    FakeTeamService team;
};

}  // namespace tt::test
