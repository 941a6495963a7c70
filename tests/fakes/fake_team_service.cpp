#include "fakes/fake_team_service.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tt::test {

namespace {

using json = nlohmann::ordered_json;

void send_json(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& response, int status, std::string_view code, std::string_view message) {
    json body{{"error", code}};
    if (!message.empty()) body["message"] = message;
    send_json(response, status, body);
}

}  // namespace

struct FakeTeamService::Impl {

    mutable std::mutex mutex;
    FakeTeamService* owner = nullptr;
    std::vector<FakeTeamMember> members;
    std::vector<FakeXeroProject> projects;
    std::vector<FakeTeamTimeEntry> entries;
    std::deque<CannedRoute> canned;
    std::vector<FakeRequest> log;
    int next_id = 1;

    const FakeTeamMember* member_of(const httplib::Request& request) {
        const std::string header = header_value(request, "Authorization");
        if (header.rfind("Bearer ", 0) != 0) return nullptr;
        const std::string token = header.substr(7);
        for (const auto& m : members)
            if (m.token == token) return &m;
        return nullptr;
    }

    // Reads the time entry body the app sends: dateUtc, description, duration (minutes), taskId.
    std::optional<std::string> read_entry(const httplib::Request& request, const FakeXeroProject& project,
                                          FakeTeamTimeEntry& entry) {
        if (header_value(request, "Content-Type").rfind("application/json", 0) != 0) return "Send JSON.";
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return "The body is not a JSON object.";
        for (const char* key : {"dateUtc", "description", "taskId"})
            if (!body.contains(key) || !body[key].is_string()) return fmt::format("{} must be text.", key);
        if (!body.contains("duration") || !body["duration"].is_number_integer() || body["duration"].get<std::int64_t>() < 1)
            return "duration must be a whole number of minutes above 0.";
        entry.date_utc = body["dateUtc"].get<std::string>();
        entry.description = body["description"].get<std::string>();
        entry.duration = body["duration"].get<std::int64_t>();
        entry.task_id = body["taskId"].get<std::string>();
        if (std::none_of(project.tasks.begin(), project.tasks.end(),
                         [&](const auto& t) { return t.task_id == entry.task_id; }))
            return "That task is not part of this project.";
        return std::nullopt;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        log.push_back(record_request(request));
        if (send_canned(canned, request, response)) return;

        const auto segments = path_segments(request.target);
        if (segments.empty() || segments[0] != "v1") return send_error(response, 404, "not_found", "No such route.");
        const FakeTeamMember* member = member_of(request);
        if (!member) return send_error(response, 401, "signed_out", "");
        const std::string& method = request.method;

        if (segments.size() == 2 && segments[1] == "team" && method == "GET") {
            json me{{"name", member->name}};
            me["email"] = member->email ? json(*member->email) : json(nullptr);
            me["matched"] = member->matched;
            return send_json(response, 200,
                             json{{"team", {{"id", owner->team_id}, {"name", owner->team_name}, {"status", owner->team_status}}},
                                  {"me", me}});
        }
        if (segments.size() == 2 && segments[1] == "leave" && method == "POST") {
            const std::string token = member->token;
            std::erase_if(members, [&](const auto& m) { return m.token == token; });
            response.status = 204;
            return;
        }
        if (segments.size() < 2 || segments[1] != "projects") return send_error(response, 404, "not_found", "No such route.");
        if (segments.size() == 2 && method == "GET") {
            json list = json::array();
            for (const auto& p : projects)
                list.push_back({{"projectId", p.project_id}, {"name", p.name}, {"status", p.status}});
            return send_json(response, 200, json{{"projects", list}});
        }
        if (segments.size() < 3) return send_error(response, 404, "not_found", "No such route.");
        auto project = std::find_if(projects.begin(), projects.end(),
                                    [&](const auto& p) { return p.project_id == segments[2]; });
        if (project == projects.end()) return send_error(response, 404, "not_found", "That project is not on this team.");
        if (segments.size() == 4 && segments[3] == "tasks" && method == "GET") {
            json list = json::array();
            for (const auto& t : project->tasks)
                list.push_back({{"taskId", t.task_id}, {"name", t.name}, {"chargeType", t.charge_type}});
            return send_json(response, 200, json{{"tasks", list}});
        }
        if (segments.size() < 4 || segments[3] != "time") return send_error(response, 404, "not_found", "No such route.");
        if (!member->matched)
            return send_error(response, 403, "not_matched", "Your admin hasn't matched you to a Xero user yet.");
        if (segments.size() == 4 && method == "POST") {
            FakeTeamTimeEntry entry;
            if (auto problem = read_entry(request, *project, entry)) return send_error(response, 400, "invalid", *problem);
            entry.project_id = project->project_id;
            entry.time_entry_id = fmt::format("te-{:04d}", next_id++);
            entry.member_token = member->token;
            entries.push_back(entry);
            return send_json(response, 200, json{{"timeEntryId", entry.time_entry_id}});
        }
        if (segments.size() != 5) return send_error(response, 404, "not_found", "No such route.");
        auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.project_id == project->project_id && e.time_entry_id == segments[4];
        });
        if (existing == entries.end()) return send_error(response, 404, "not_found", "That time entry does not exist.");
        if (method == "PUT") {
            FakeTeamTimeEntry updated = *existing;
            if (auto problem = read_entry(request, *project, updated)) return send_error(response, 400, "invalid", *problem);
            *existing = updated;
            response.status = 204;
            return;
        }
        if (method == "DELETE") {
            entries.erase(existing);
            response.status = 204;
            return;
        }
        send_error(response, 405, "method", "Method not allowed.");
    }
};

FakeTeamService::FakeTeamService() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    server_ = std::make_unique<FakeHttpServer>(
        [this](const httplib::Request& request, httplib::Response& response) { impl_->handle(request, response); });
}

FakeTeamService::~FakeTeamService() { server_.reset(); }

void FakeTeamService::add_member(FakeTeamMember member) {
    std::lock_guard lock(impl_->mutex);
    impl_->members.push_back(std::move(member));
}

void FakeTeamService::add_project(FakeXeroProject project) {
    std::lock_guard lock(impl_->mutex);
    impl_->projects.push_back(std::move(project));
}

void FakeTeamService::fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i) impl_->canned.push_back({method, path, answer});
}

std::vector<FakeTeamTimeEntry> FakeTeamService::time_entries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->entries;
}

std::vector<FakeRequest> FakeTeamService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

}  // namespace tt::test
