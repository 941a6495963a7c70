#include "fakes/fake_team_service.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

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
    std::vector<FakeTeamInvite> invites;
    std::map<std::string, std::string> member_teams;  // token -> team id, for members of the other teams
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

    static std::string normalise_code(std::string_view code) {
        std::string out;
        for (char c : code)
            if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }

    // The team an id names: the service's own, or one of the others; none when unknown.
    std::optional<std::pair<std::string, std::string>> team_named(const std::string& id) const {
        if (id.empty() || id == owner->team_id) return std::pair{owner->team_id, owner->team_name};
        for (const auto& t : owner->other_teams)
            if (t.id == id) return std::pair{t.id, t.name};
        return std::nullopt;
    }

    json team_json(const std::string& id) const {
        const auto team = team_named(id);
        const bool own = !team || team->first == owner->team_id;
        return json{{"id", team ? team->first : owner->team_id},
                    {"name", team ? team->second : owner->team_name},
                    {"status", own ? owner->team_status : std::string("active")}};
    }

    static json member_json(const FakeTeamMember& m) {
        json me{{"name", m.name}};
        me["email"] = m.email ? json(*m.email) : json(nullptr);
        me["matched"] = m.matched;
        return me;
    }

    // A new membership from an invitation, answered as the joins answer.
    void join(const FakeTeamInvite& invite, httplib::Response& response) {
        FakeTeamMember member;
        member.token = fmt::format("member-token-{:04d}", next_id++);
        member.name = invite.name;
        if (!invite.email.empty()) member.email = invite.email;
        member.matched = invite.matched;
        member_teams[member.token] = invite.team_id;
        members.push_back(member);
        send_json(response, 200,
                  json{{"token", member.token}, {"team", team_json(invite.team_id)}, {"me", member_json(member)}});
    }

    std::optional<json> json_body(const httplib::Request& request) {
        if (header_value(request, "Content-Type").rfind("application/json", 0) != 0) return std::nullopt;
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return std::nullopt;
        return body;
    }

    void join_by_code(const httplib::Request& request, httplib::Response& response) {
        const auto body = json_body(request);
        if (!body || !body->contains("code") || !(*body)["code"].is_string())
            return send_error(response, 400, "bad_request", "Send the invite code as text.");
        const std::string code = normalise_code((*body)["code"].get<std::string>());
        for (const auto& invite : invites)
            if (!invite.code.empty() && normalise_code(invite.code) == code) return join(invite, response);
        send_error(response, 404, "invalid_code", "That invite code isn't valid. Check it with your team admin.");
    }

    // The claims of an ID token (its payload, as Xero's identity service issues it); none when it is
    // not a token of the expected audience carrying an e-mail.
    std::optional<json> id_token_claims(const std::string& token) const {
        const auto first = token.find('.');
        const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
        if (second == std::string::npos) return std::nullopt;
        std::string segment = token.substr(first + 1, second - first - 1);
        for (char& c : segment) c = c == '-' ? '+' : c == '_' ? '/' : c;
        while (segment.size() % 4 != 0) segment += '=';
        std::string bytes(segment.size(), '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(segment.data()), static_cast<int>(segment.size()));
        if (n < 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(n));
        while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
        json claims = json::parse(bytes, nullptr, false);
        if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
        if (!claims.contains("aud") || claims["aud"] != owner->xero_client_id) return std::nullopt;
        if (!claims.contains("email") || !claims["email"].is_string()) return std::nullopt;
        return claims;
    }

    void join_by_xero(const httplib::Request& request, httplib::Response& response) {
        const auto body = json_body(request);
        if (!body || !body->contains("idToken") || !(*body)["idToken"].is_string() || !body->contains("teamId") ||
            !((*body)["teamId"].is_string() || (*body)["teamId"].is_null()))
            return send_error(response, 400, "bad_request", "Send idToken as text and teamId as text or null.");
        const auto claims = id_token_claims((*body)["idToken"].get<std::string>());
        if (!claims) return send_error(response, 401, "invalid_token", "Xero sign-in couldn't be checked. Try again.");
        const std::string email = (*claims)["email"].get<std::string>();

        std::vector<const FakeTeamInvite*> candidates;
        for (const auto& invite : invites)
            if (!invite.email.empty() && invite.email == email) candidates.push_back(&invite);
        if (candidates.empty())
            return send_error(response, 403, "not_invited",
                              fmt::format("No team has invited {}. Ask your team admin for an invite.", email));
        if ((*body)["teamId"].is_string()) {
            const std::string wanted = (*body)["teamId"].get<std::string>();
            for (const auto* invite : candidates)
                if (const auto named = team_named(invite->team_id); named && named->first == wanted)
                    return join(*invite, response);
            return send_error(response, 403, "not_invited", "You haven't been invited to that team.");
        }
        if (candidates.size() == 1) return join(*candidates[0], response);
        json teams = json::array();
        for (const auto* invite : candidates) {
            const auto team = team_named(invite->team_id).value_or(std::pair{invite->team_id, invite->team_id});
            teams.push_back({{"id", team.first}, {"name", team.second}});
        }
        send_json(response, 409,
                  json{{"error", "choose_team"}, {"message", "You're invited to more than one team. Pick one in Ticktally."},
                       {"teams", teams}});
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
        if (request.method == "POST" && segments.size() == 2 && segments[1] == "join") return join_by_code(request, response);
        if (request.method == "POST" && segments.size() == 3 && segments[1] == "join" && segments[2] == "xero")
            return join_by_xero(request, response);
        const FakeTeamMember* member = member_of(request);
        if (!member) return send_error(response, 401, "signed_out", "");
        const std::string& method = request.method;

        if (segments.size() == 2 && segments[1] == "team" && method == "GET")
            return send_json(response, 200, json{{"team", team_json(member_teams[member->token])}, {"me", member_json(*member)}});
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

void FakeTeamService::add_invite(FakeTeamInvite invite) {
    std::lock_guard lock(impl_->mutex);
    impl_->invites.push_back(std::move(invite));
}

bool FakeTeamService::is_member(const std::string& token) const {
    std::lock_guard lock(impl_->mutex);
    return std::any_of(impl_->members.begin(), impl_->members.end(), [&](const auto& m) { return m.token == token; });
}

std::vector<FakeTeamMember> FakeTeamService::members() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->members;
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
