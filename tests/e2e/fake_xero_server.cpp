// The fake Xero as a program of its own, for the end-to-end tests of the real app: two organisations with
// projects and tasks, on a loopback port. It prints "listening <base url>" and then takes commands on
// standard input, one a line, until standard input closes:
//   fail_next METHOD PATH STATUS BODY   the next such request answers STATUS with BODY
//   entries                              prints the stored time entries as one JSON line
//   count METHOD PATH_PREFIX             prints how many such requests arrived
//   tokens                               prints a fresh grant as the app keeps it in the keychain:
//                                        {"access_token":…,"refresh_token":…,"expires_at_ms":…}
//   redirect URI                         adds URI to the redirect addresses of the app's registration
//   consent TENANT_ID…                   the organisations the user ticks at the next sign-in
//
// The second organisation was connected at an earlier sign-in and updated later than the first.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_xero.h"
#include "util/clock.h"

int main() {
    using namespace tt::test;
    FakeXero xero(tt::system_clock());
    FakeXeroTenant tenant;
    tenant.tenant_id = "6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11";
    tenant.name = "Fernbrook Studio";
    tenant.users.push_back(xero.signed_in_user);
    tenant.projects = {
        {"0b7c9d2e-1111-4a4a-8c8c-000000000001", "Acme Website", "INPROGRESS", std::nullopt,
         {{"5d0e1f2a-1111-4b4b-9d9d-000000000011", "Design"}, {"5d0e1f2a-1111-4b4b-9d9d-000000000012", "Build"}}},
        {"0b7c9d2e-2222-4a4a-8c8c-000000000002", "Harbour Cafe Rebrand", "INPROGRESS", std::nullopt,
         {{"5d0e1f2a-2222-4b4b-9d9d-000000000021", "Workshops"}}},
    };
    xero.add_tenant(tenant);
    FakeXeroTenant second;
    second.tenant_id = "9c2e4b6d-3a55-4d2e-8b64-3e8b4f2a1c22";
    second.name = "Harbour Projects";
    second.auth_event_id = "auth-event-earlier";
    second.updated_date_utc = "2026-06-01T00:00:00.0000000";
    second.users.push_back(xero.signed_in_user);
    second.projects = {{"0b7c9d2e-3333-4a4a-8c8c-000000000003", "Jetty Survey", "INPROGRESS", std::nullopt,
                        {{"5d0e1f2a-3333-4b4b-9d9d-000000000031", "Fieldwork"}}}};
    xero.add_tenant(second);
    std::cout << "listening " << xero.base_url() << std::endl;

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
            xero.fail_next(method, path, answer);
            std::cout << "ok" << std::endl;
        } else if (command == "entries") {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& e : xero.time_entries())
                out.push_back({{"projectId", e.project_id}, {"timeEntryId", e.time_entry_id}, {"taskId", e.task_id},
                               {"duration", e.duration}, {"description", e.description}});
            std::cout << out.dump() << std::endl;
        } else if (command == "count") {
            std::string method, prefix;
            in >> method >> prefix;
            std::cout << xero.requests_to(method, prefix).size() << std::endl;
        } else if (command == "tokens") {
            // A grant as a finished sign-in would store it, so a test can connect the app without the browser.
            const FakeTokenGrant grant = xero.issue_tokens();
            nlohmann::json out = {{"access_token", grant.access_token},
                                  {"refresh_token", grant.refresh_token},
                                  {"expires_at_ms", tt::system_clock().now_ms() + grant.expires_in * 1000}};
            std::cout << out.dump() << std::endl;
        } else if (command == "redirect") {
            std::string uri;
            in >> uri;
            xero.redirect_uris.push_back(uri);
            std::cout << "ok" << std::endl;
        } else if (command == "consent") {
            std::vector<std::string> ticked;
            for (std::string id; in >> id;) ticked.push_back(id);
            xero.consent_tenants = ticked;
            std::cout << "ok" << std::endl;
        } else if (!command.empty()) {
            std::cout << "unknown command " << command << std::endl;
        }
    }
    return 0;
}
