/*
 * Builds HTTP clients for the team service, loads the member token from the keychain and turns
 * each exchange into either the 2xx body text or a TeamServiceError. open_team_client insists on a
 * stored token, while make_team_client also accepts none, as a join needs. Reading the 2xx text is
 * left to the callers, which report an unreadable one through team_bad_reply.
 */
#include "team/team_client.h"

#include <fmt/format.h>

namespace tt {

namespace {

constexpr std::string_view kTokenMissing = "Join your team again: its sign-in is missing from the keychain.";

struct ErrorBody {
    std::string error;
    std::string message;
    std::vector<TeamChoice> teams;
};

// An absent key counts as an empty string, but a key that is present must hold a readable string.
std::expected<std::string, std::string> optional_string(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::string();
    return read_string(**member);
}

// Here an absent key is an error that names the field; a team choice needs both its id and its
// name.
std::expected<std::string, std::string> required_string(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("missing field `{}`", name));
    return read_string(**member);
}

std::expected<TeamChoice, std::string> read_team_choice(const JValue& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct TeamChoice"));
    auto id = required_string(value, "id");
    if (!id) return std::unexpected(id.error());
    auto name = required_string(value, "name");
    if (!name) return std::unexpected(name.error());
    return TeamChoice{std::move(*id), std::move(*name)};
}

// The body of an answer outside 2xx; none when it is not an ErrorBody as a whole.
std::optional<ErrorBody> read_error_body(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ErrorBody body;
    auto error = optional_string(*parsed, "error");
    auto message = optional_string(*parsed, "message");
    auto teams = find_member(*parsed, "teams");
    // One unreadable part discards the whole body, and send_team_request then falls back to the
    // status alone. For example {"error":"choose_team","teams":[{"id":"a"}]} gives none, because
    // the choice has no name.
    if (!error || !message || !teams) return std::nullopt;
    body.error = std::move(*error);
    body.message = std::move(*message);
    // A missing teams key is fine and leaves the list empty.
    if (*teams) {
        if ((*teams)->kind != JValue::Kind::Array) return std::nullopt;
        for (const auto& item : (*teams)->items) {
            auto choice = read_team_choice(item);
            if (!choice) return std::nullopt;
            body.teams.push_back(std::move(*choice));
        }
    }
    return body;
}

// The fallback sentence for an answer without a usable message of its own; a 503, for instance,
// ends up as "couldn't do that (503)".
std::string status_message(int status) {
    if (status == 401) return "You're no longer on this team. Join again, or leave the team in Settings.";
    if (status == 429) return "Too many tries. Wait a minute.";
    return fmt::format("Ticktally's team service couldn't do that ({}). Try again shortly.", status);
}

}  // namespace

TeamClient make_team_client(const HttpTransport& http, std::string base_address,
                            std::optional<std::string> member_token) {
    // The limits are set on the client, so they hold for each request sent through it.
    HttpOptions options;
    options.total_timeout = kTeamRequestLimit;
    options.max_body_bytes = kMaxTeamAnswerBytes;
    return TeamClient{std::move(base_address), std::move(member_token), http.client(options)};
}

std::expected<std::optional<std::string>, std::string> load_team_member_token(CredentialStore* credentials) {
    auto entry = keychain_entry(credentials, kTeamMemberAccount);
    if (!entry) return std::unexpected(entry.error().message);
    auto token = entry->get_password();
    if (!token) {
        // No stored item is a normal state and gives an empty optional, so callers can tell it
        // from a keychain that failed.
        if (token.error().kind == CredentialError::Kind::NoEntry) return std::optional<std::string>();
        return std::unexpected(token.error().message);
    }
    return std::optional<std::string>(std::move(*token));
}

std::expected<TeamClient, std::string> open_team_client(CredentialStore* credentials, const HttpTransport& http,
                                                        const ServiceAddress& team_service) {
    // The token is checked before the address, so when both are unavailable the user hears about
    // the token.
    auto token = load_team_member_token(credentials);
    if (!token) return std::unexpected(token.error());
    if (!*token) return std::unexpected(std::string(kTokenMissing));
    if (!team_service) return std::unexpected(team_service.error());
    return make_team_client(http, *team_service, std::move(*token));
}

std::expected<std::string, TeamServiceError> send_team_request(TeamClient& client, std::string_view method,
                                                               std::string_view path,
                                                               const std::optional<Json>& body) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = client.base_address + std::string(path);
    if (client.member_token) request.headers.push_back({"Authorization", "Bearer " + *client.member_token});
    if (body) {
        // The service expects keys in byte order: the sorted JSON type writes them so.
        const nlohmann::json sorted = *body;
        // Indent -1 writes the JSON on one line. The replace handler puts U+FFFD in place of
        // invalid UTF-8, where the default handler would throw.
        request.body = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        request.content_type = "application/json";
    }

    // The size case must come before the general one, or an answer that was too long would be
    // reported as offline. The shift turns the cap back into MiB: (8 << 20) >> 20 is 8.
    auto reply = client.http.send(request);
    if (!reply && reply.error().body_too_large)
        return std::unexpected(team_bad_reply(fmt::format("an answer over {} MiB", kMaxTeamAnswerBytes >> 20)));
    if (!reply)
        return std::unexpected(TeamServiceError{
            0, "offline", fmt::format("Couldn't reach Ticktally's team service: {}", reply.error().message), {}});

    // Converted once, before the status is looked at, so success text and error bodies are both
    // read from the repaired string.
    std::string text = lossy_utf8(reply->body);
    const int status = reply->status;
    if (status >= 200 && status <= 299) return text;

    TeamServiceError failure;
    failure.status = static_cast<std::uint16_t>(status);
    if (auto error_body = read_error_body(text)) {
        failure.code = std::move(error_body->error);
        failure.message = std::move(error_body->message);
        failure.teams = std::move(error_body->teams);
    }
    // Only the message is filled in here. A body of {"error":"x"} keeps its code x and gets the
    // sentence for its status, and an unreadable body leaves the code empty.
    if (failure.message.empty()) failure.message = status_message(status);
    return std::unexpected(std::move(failure));
}

// The status is 0 although an answer did arrive, so callers must tell this case from offline by
// its code.
TeamServiceError team_bad_reply(std::string_view reader_error) {
    return TeamServiceError{0, "bad_reply",
                            fmt::format("Ticktally's team service sent something unexpected: {}", reader_error), {}};
}

// Encoding keeps an id within its own path segment: a slash inside it must not start a new one.
std::string team_time_path(std::string_view project_id) {
    return fmt::format("/v1/projects/{}/time", percent_encode_path_segment(project_id));
}

std::string team_time_entry_path(std::string_view project_id, std::string_view time_entry_id) {
    return fmt::format("/v1/projects/{}/time/{}", percent_encode_path_segment(project_id),
                       percent_encode_path_segment(time_entry_id));
}

}  // namespace tt
