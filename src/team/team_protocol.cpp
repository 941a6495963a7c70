/*
 * Reads the team service's JSON replies into records, sends the join requests and converts the
 * team last left to and from its stored text. The reply readers work in layers: top parses the
 * text and demands an object, small helpers fetch one member each, and the first error string
 * leaves through TT_READ. The public read functions for replies return that plain string, while
 * parse_team_answer and team_post wrap it as a bad_reply error.
 */
#include "team/team_protocol.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/http.h"
#include "util/ascii.h"

namespace tt {

namespace {

template <class T>
using Read = std::expected<T, std::string>;

// The result points into object rather than copying, so the parsed value must outlive it. A key
// holding null counts as present and is left to the kind check that follows.
Read<const JValue*> required(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("missing field `{}`", name));
    return *member;
}

Read<std::string> text(const JValue& object, std::string_view name) {
    auto member = required(object, name);
    if (!member) return std::unexpected(member.error());
    return read_string(**member);
}

// The name serves only the error text, such as "struct TeamInfo"; callers use the result as a yes
// or no.
Read<const JValue*> record(const JValue& value, std::string_view name) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));
    return &value;
}

// Borrows the item list from object, which must stay alive while the list is walked.
Read<const std::vector<JValue>*> array(const JValue& object, std::string_view name) {
    auto member = required(object, name);
    if (!member) return std::unexpected(member.error());
    if ((*member)->kind != JValue::Kind::Array) return std::unexpected(invalid_type(**member, "a sequence"));
    return &(*member)->items;
}

// Returns from the enclosing function on error, so it fits only functions whose result is a
// std::expected with a string error. The do/while makes it a single statement, which lets it
// follow an if without braces, and gives tt_read_ a scope of its own, so repeated uses don't
// clash.
#define TT_READ(target, expr)                                        \
    do {                                                             \
        auto tt_read_ = (expr);                                      \
        if (!tt_read_) return std::unexpected(tt_read_.error());     \
        target = std::move(*tt_read_);                               \
    } while (false)

Read<TeamInfo> read_team_info(const JValue& value) {
    if (auto ok = record(value, "TeamInfo"); !ok) return std::unexpected(ok.error());
    TeamInfo info;
    TT_READ(info.id, text(value, "id"));
    TT_READ(info.name, text(value, "name"));
    TT_READ(info.status, text(value, "status"));
    return info;
}

Read<MemberInfo> read_member_info(const JValue& value) {
    if (auto ok = record(value, "MemberInfo"); !ok) return std::unexpected(ok.error());
    MemberInfo me;
    TT_READ(me.name, text(value, "name"));
    auto email = find_member(value, "email");
    if (!email) return std::unexpected(email.error());
    // Absent and null both leave the email empty; any other value must be a string, or the whole
    // reply is refused.
    if (*email && !(*email)->is_null()) TT_READ(me.email, read_string(**email));
    const JValue* matched = nullptr;
    // Required on purpose of the strict reading: a reply without matched is an error and is not
    // taken as false.
    TT_READ(matched, required(value, "matched"));
    TT_READ(me.matched, read_bool(*matched));
    return me;
}

// The top-level object of a reply: one JSON value and nothing after it but white space.
Read<JValue> top(std::string_view text_, std::string_view name) {
    // The parsed tree is moved out to the caller, which must hold it in a local while pointers
    // from required or array are in use.
    auto parsed = parse_json(text_);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, fmt::format("struct {}", name)));
    return std::move(*parsed);
}

// Works for both replies because a join reply carries team and me at the same level as its token.
Read<TeamReply> read_team_and_me(const JValue& object) {
    TeamReply reply;
    const JValue* member = nullptr;
    TT_READ(member, required(object, "team"));
    TT_READ(reply.team, read_team_info(*member));
    TT_READ(member, required(object, "me"));
    TT_READ(reply.me, read_member_info(*member));
    return reply;
}

}  // namespace

Read<TeamReply> read_team_reply(std::string_view text_) {
    JValue object;
    TT_READ(object, top(text_, "TeamReply"));
    return read_team_and_me(object);
}

Read<JoinReply> read_join_reply(std::string_view text_) {
    JValue object;
    TT_READ(object, top(text_, "JoinReply"));
    JoinReply reply;
    TT_READ(reply.token, text(object, "token"));
    // Every later request carries the token in a header, where the HTTP module refuses line breaks: a
    // member stored with such a token would be on a team it could never reach.
    if (std::ranges::any_of(reply.token, [](char c) { return is_ascii_control(c); }))
        return std::unexpected(std::string("the member token holds a control character"));
    TeamReply rest;
    TT_READ(rest, read_team_and_me(object));
    reply.team = std::move(rest.team);
    reply.me = std::move(rest.me);
    return reply;
}

Read<std::vector<XeroProject>> read_team_projects(std::string_view text_) {
    JValue object;
    TT_READ(object, top(text_, "Reply"));
    const std::vector<JValue>* items = nullptr;
    TT_READ(items, array(object, "projects"));
    std::vector<XeroProject> projects;
    for (const JValue& item : *items) {
        // One bad item refuses the whole list, so a caller can't mistake a shortened list for the
        // full one.
        if (auto ok = record(item, "ProjectOut"); !ok) return std::unexpected(ok.error());
        XeroProject project;
        TT_READ(project.project_id, text(item, "projectId"));
        TT_READ(project.name, text(item, "name"));
        TT_READ(project.status, text(item, "status"));
        projects.push_back(std::move(project));
    }
    return projects;
}

Read<std::vector<XeroTask>> read_team_tasks(std::string_view text_) {
    JValue object;
    TT_READ(object, top(text_, "Tasks"));
    const std::vector<JValue>* items = nullptr;
    TT_READ(items, array(object, "tasks"));
    std::vector<XeroTask> tasks;
    for (const JValue& item : *items) {
        if (auto ok = record(item, "TaskOut"); !ok) return std::unexpected(ok.error());
        XeroTask task;
        TT_READ(task.task_id, text(item, "taskId"));
        TT_READ(task.name, text(item, "name"));
        auto charge = find_member(item, "chargeType");
        if (!charge) return std::unexpected(charge.error());
        // The default is set first and replaced only when the key is present, so
        // {"taskId":"t1","name":"Design"} gives "TIME".
        task.charge_type = "TIME";
        if (*charge) TT_READ(task.charge_type, read_string(**charge));
        // The catalogue shows only active tasks, and the service lists no other.
        task.status = "ACTIVE";
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::expected<TeamReply, TeamServiceError> parse_team_answer(std::string_view text_) {
    auto reply = read_team_reply(text_);
    if (!reply) return std::unexpected(team_bad_reply(reply.error()));
    return std::move(*reply);
}

// Two kinds of failure leave here: an error from sending keeps its own code and teams, which is
// how choose_team reaches the Xero join, and a 2xx answer that can't be read becomes bad_reply.
std::expected<JoinReply, TeamServiceError> team_post(TeamClient& client, std::string_view path, const Json& body) {
    auto sent = send_team_request(client, "POST", path, body);
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto reply = read_join_reply(*sent);
    if (!reply) return std::unexpected(team_bad_reply(reply.error()));
    return std::move(*reply);
}

std::expected<JoinReply, TeamServiceError> post_join_code(TeamClient& client, const std::string& code) {
    return team_post(client, "/v1/join", Json{{"code", code}});
}

std::expected<JoinReply, TeamServiceError> post_join_xero(TeamClient& client, const std::string& id_token,
                                                          const std::optional<std::string>& team_id) {
    // The key is always sent: null asks the service to pick the team or offer a choice.
    return team_post(client, "/v1/join/xero",
                     Json{{"idToken", id_token}, {"teamId", team_id ? Json(*team_id) : Json(nullptr)}});
}

std::string team_tasks_path(std::string_view project_id) {
    return fmt::format("/v1/projects/{}/tasks", percent_encode_path_segment(project_id));
}

std::expected<TeamClient, std::string> team_client_without_token(const HttpTransport& http,
                                                                 const ServiceAddress& team_service) {
    // The address is itself a value or an error, and its error text is passed on before a client
    // is built.
    if (!team_service) return std::unexpected(team_service.error());
    return make_team_client(http, *team_service, std::nullopt);
}

std::expected<TeamClient, std::string> team_client_with_token(const HttpTransport& http,
                                                              const ServiceAddress& team_service, std::string token) {
    auto client = team_client_without_token(http, team_service);
    // The token is set only on a client that was made; an address error passes through unchanged.
    if (client) client->member_token = std::move(token);
    return client;
}

// The text "null" is not a JSON object, so read_left_team turns it back into none and the round
// trip holds.
std::string left_team_json(const std::optional<LeftTeam>& left) {
    if (!left) return "null";
    return dump_json(Json{{"id", left->id}, {"name", left->name}});
}

// Gives no reason on failure: damaged text and no team last left look the same to the caller.
std::optional<LeftTeam> read_left_team(std::string_view text_) {
    auto parsed = parse_json(text_);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto id = text(*parsed, "id");
    auto name = text(*parsed, "name");
    if (!id || !name) return std::nullopt;
    return LeftTeam{std::move(*id), std::move(*name)};
}

}  // namespace tt
