// The fake team service as a program of its own, for the end-to-end tests of the real app: team
// "Fernbrook Studio" with one project of two tasks, an invitation for sam@example.com (invite code
// "ABCD-EFGH-JKLM", or a Xero sign-in), on a loopback port. It prints "listening <base url>" and then
// takes commands on standard input, one a line, until standard input closes:
//   fail_next METHOD PATH STATUS BODY   the next such request answers STATUS with BODY
//   entries                              prints the time entries filed through it as one JSON line
//   members                              prints how many members the team has
//   count METHOD PATH_PREFIX             prints how many such requests arrived
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_team_service.h"

int main() {
    using namespace tt::test;
    FakeTeamService team;
    team.add_project({"7e1d0c3e-aaaa-4c1f-9a53-000000000001", "Harbour Website", "INPROGRESS", std::nullopt,
                      {{"7e1d0c3e-aaaa-4b4b-9d9d-000000000011", "Design"}, {"7e1d0c3e-aaaa-4b4b-9d9d-000000000012", "Build"}}});
    team.add_invite({"ABCD-EFGH-JKLM", "sam@example.com", "Sam Carter", true, ""});
    std::cout << "listening " << team.base_url() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "fail_next") {
            std::string method, path, body;
            int status = 500;
            in >> method >> path >> status;
            std::getline(in >> std::ws, body);
            CannedAnswer answer;
            answer.status = status;
            answer.body = body;
            team.fail_next(method, path, answer);
            std::cout << "ok" << std::endl;
        } else if (command == "entries") {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& e : team.time_entries())
                out.push_back({{"projectId", e.project_id}, {"timeEntryId", e.time_entry_id}, {"taskId", e.task_id},
                               {"duration", e.duration}, {"description", e.description}, {"token", e.member_token}});
            std::cout << out.dump() << std::endl;
        } else if (command == "members") {
            std::cout << team.members().size() << std::endl;
        } else if (command == "count") {
            std::string method, prefix;
            in >> method >> prefix;
            std::size_t n = 0;
            for (const auto& r : team.requests())
                if (r.method == method && r.path.rfind(prefix, 0) == 0) ++n;
            std::cout << n << std::endl;
        } else if (!command.empty()) {
            std::cout << "unknown command " << command << std::endl;
        }
    }
    return 0;
}
