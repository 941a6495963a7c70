#pragma once
// A stand-in for the maker's team service on 127.0.0.1: joining by invite code or by a Xero ID token,
// leaving, the team status, projects and tasks, and the time routes. Every route but the two joins is
// refused with 401 unless the request carries a known member token. Error answers carry the service's
// body {"error", "message"} (and "teams" with "choose_team").
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.h"
#include "fakes/fake_xero.h"

namespace tt::test {

struct FakeTeamMember {
    std::string token;
    std::string name;
    std::optional<std::string> email;
    bool matched = true;
};

// An invitation: joined with its code, or by a Xero sign-in whose ID token names its e-mail.
struct FakeTeamInvite {
    std::string code;   // compared without case, dashes and spaces; empty: no code
    std::string email;  // empty: not joinable by Xero sign-in
    std::string name;
    bool matched = true;
    std::string team_id;  // empty: the service's own team; else one of other_teams
};

struct FakeOtherTeam {
    std::string id;
    std::string name;
};

struct FakeTeamTimeEntry {
    std::string project_id;
    std::string time_entry_id;
    std::string member_token;
    std::string date_utc;
    std::string description;
    std::int64_t duration = 0;
    std::string task_id;
};

class FakeTeamService {
public:
    FakeTeamService();
    ~FakeTeamService();

    std::string base_url() const { return server_->base_url(); }

    std::string team_id = "team-1";
    std::string team_name = "Fernbrook Studio";
    std::string team_status = "active";
    // Further teams an invitation may be for; they share the projects of the service's own team.
    std::vector<FakeOtherTeam> other_teams;
    // The audience a Xero ID token must name (the app's Xero client id).
    std::string xero_client_id = "FAKECLIENTID0000000000000000000A";
    void add_member(FakeTeamMember member);
    void add_project(FakeXeroProject project);
    void add_invite(FakeTeamInvite invite);
    // Whether a member with this token is on a team now.
    bool is_member(const std::string& token) const;
    std::vector<FakeTeamMember> members() const;

    // The next `times` calls of `method` on exactly `path` get `answer`, before any check.
    void fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times = 1);

    std::vector<FakeTeamTimeEntry> time_entries() const;
    std::vector<FakeRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace tt::test
