#pragma once
// A stand-in for the maker's team service on 127.0.0.1: the team status, projects and tasks, and the
// time routes, each refused with 401 unless the request carries a known member token.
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
    void add_member(FakeTeamMember member);
    void add_project(FakeXeroProject project);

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
