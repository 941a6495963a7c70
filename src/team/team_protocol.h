#pragma once
// The team service's records as the app reads them, the joins' requests, and the team last left.
// Replies are read strictly: one JSON value, exact kinds, a known key twice or a required key missing
// makes the whole reply unreadable ("bad_reply"), and nothing of it is used.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/xero_cache.h"
#include "team/team_client.h"

namespace tt {

struct TeamInfo {
    std::string id;
    std::string name;
    std::string status;  // "active", or "reconnect" when the admin must reconnect the team's Xero
    bool operator==(const TeamInfo&) const = default;
};

struct MemberInfo {
    std::string name;
    std::optional<std::string> email;  // absent or null: none
    bool matched = false;              // the admin matched this member to a Xero Projects user
    bool operator==(const MemberInfo&) const = default;
};

// The answer of GET /v1/team.
struct TeamReply {
    TeamInfo team;
    MemberInfo me;
    bool operator==(const TeamReply&) const = default;
};

// The answer of both joins: a TeamReply with the new member token beside it.
struct JoinReply {
    std::string token;
    TeamInfo team;
    MemberInfo me;
    TeamReply reply() const { return TeamReply{team, me}; }
};

// The team last left (setting `team_left`).
struct LeftTeam {
    std::string id;
    std::string name;
    bool operator==(const LeftTeam&) const = default;
};

// The reader's description of the fault, or the record.
std::expected<TeamReply, std::string> read_team_reply(std::string_view text);
std::expected<JoinReply, std::string> read_join_reply(std::string_view text);
// GET /v1/projects: the projects without tasks; GET /v1/projects/{id}/tasks: the tasks, each "ACTIVE"
// (the service sends no task status) and "TIME" when it leaves the charge type out.
std::expected<std::vector<XeroProject>, std::string> read_team_projects(std::string_view text);
std::expected<std::vector<XeroTask>, std::string> read_team_tasks(std::string_view text);

// The text of a 2xx GET /v1/team answer as a TeamReply, or "bad_reply".
std::expected<TeamReply, TeamServiceError> parse_team_answer(std::string_view text);

// POST `path` with `body`, the 2xx answer read as a JoinReply.
std::expected<JoinReply, TeamServiceError> team_post(TeamClient& client, std::string_view path, const Json& body);
// POST /v1/join {"code"}.
std::expected<JoinReply, TeamServiceError> post_join_code(TeamClient& client, const std::string& code);
// POST /v1/join/xero {"idToken", "teamId" (null when none)}.
std::expected<JoinReply, TeamServiceError> post_join_xero(TeamClient& client, const std::string& id_token,
                                                          const std::optional<std::string>& team_id);

// "/v1/projects/{project}/tasks", the id percent-encoded.
std::string team_tasks_path(std::string_view project_id);

// A client without a member token, for the joins; a new client with `token` for a join's follow-up.
std::expected<TeamClient, std::string> team_client_without_token(const HttpTransport& http,
                                                                 const ServiceAddress& team_service);
std::expected<TeamClient, std::string> team_client_with_token(const HttpTransport& http,
                                                              const ServiceAddress& team_service, std::string token);

// {"id":…,"name":…}, or "null" when none.
std::string left_team_json(const std::optional<LeftTeam>& left);
// A LeftTeam from the setting's text; anything else (null, broken JSON, a field missing) is none.
std::optional<LeftTeam> read_left_team(std::string_view text);

}  // namespace tt
