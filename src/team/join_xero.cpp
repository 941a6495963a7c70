#include "team/join_xero.h"

#include <fmt/format.h>

#include "net/http.h"
#include "store/push_schedule.h"
#include "team/join.h"
#include "team/join_check.h"
#include "xero/callback_listener.h"
#include "xero/sign_in.h"
#include "xero/status.h"
#include "xero/tokens.h"

namespace tt {

namespace {

// The ID token of the token endpoint's reply (none when absent or null); nothing else is read, and
// the access and refresh tokens are dropped with the reply.
std::expected<std::optional<std::string>, std::string> request_id_token(
    const std::vector<std::pair<std::string, std::string>>& form) {
    auto endpoint = xero_token_endpoint();
    if (!endpoint) return std::unexpected(endpoint.error());
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = *endpoint;
    request.body = form_urlencode(form);
    request.content_type = "application/x-www-form-urlencoded";
    auto reply = client.send(request);
    if (!reply) return std::unexpected(reply.error().message);
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(
            fmt::format("Xero token request failed ({}): {}", status_text(reply->status), lossy_utf8(reply->body)));
    auto parsed = parse_json(reply->body);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kUnreadableTokenReply));
    auto id_token = find_member(*parsed, "id_token");
    if (!id_token) return std::unexpected(std::string(kUnreadableTokenReply));
    if (!*id_token || (*id_token)->is_null()) return std::optional<std::string>();
    auto text = read_string(**id_token);
    if (!text) return std::unexpected(std::string(kUnreadableTokenReply));
    return std::optional<std::string>(std::move(*text));
}

CallbackFailure join_failure(std::string message) {
    return CallbackFailure{"team_join_failed", std::move(message), std::nullopt, CallbackPageKind::Failed};
}

}  // namespace

std::expected<void, std::string> join_via_xero_login(AppContext& context, std::string_view scope,
                                                     const std::optional<std::string>& team_id,
                                                     const std::optional<LeftTeam>& left,
                                                     std::vector<TeamChoice>& choices, std::stop_token stop) {
    // Taken before the listener is bound, so a quit from then on reaches this sign-in.
    const std::stop_token quitting = sign_in_stop_token();
    auto configured_id = xero_sign_in_client_id();
    if (!configured_id) return std::unexpected(configured_id.error());
    const std::string client_id = std::move(*configured_id);
    const PkcePair pkce = make_pkce_pair();
    const std::string state = random_token();

    const std::uint16_t port = callback_port();
    auto listener = bind_callback_listener(port);
    if (!listener) return std::unexpected(listener.error());
    const std::string redirect_uri = callback_redirect_uri(port);

    auto url = xero_authorize_url(client_id, redirect_uri, scope, state, pkce.code_challenge);
    if (!url) return std::unexpected(url.error());
    if (context.shell == nullptr) return std::unexpected(std::string("No browser can be opened here."));
    if (auto opened = context.shell->open_url(*url); !opened) return std::unexpected(opened.error());

    std::stop_source waiting;
    const std::stop_callback on_stop(stop, [&waiting] { waiting.request_stop(); });
    const std::stop_callback on_quit(quitting, [&waiting] { waiting.request_stop(); });
    auto accepted = run_callback_server(std::move(*listener), state, *context.clock, waiting.get_token());
    if (!accepted) return std::unexpected(accepted.error());

    // The team's name on success; the browser waits for the whole join, the first sync included.
    const CallbackOutcome outcome = [&]() -> CallbackOutcome {
        if (!accepted->result) return callback_failure(accepted->result.error());
        auto id_token = request_id_token({{"grant_type", "authorization_code"},
                                          {"client_id", client_id},
                                          {"code", *accepted->result},
                                          {"redirect_uri", redirect_uri},
                                          {"code_verifier", pkce.code_verifier}});
        if (!id_token) {
            const bool expired = id_token.error().find("invalid_grant") != std::string::npos;
            return CallbackFailure{expired ? "invalid_grant" : "token_exchange_failed", id_token.error(), std::nullopt,
                                   expired ? CallbackPageKind::LinkExpired : CallbackPageKind::Failed};
        }
        if (!*id_token)
            return CallbackFailure{"no_id_token", "Xero didn't say who you are.", std::nullopt,
                                   CallbackPageKind::Failed};

        auto client = team_client_without_token();
        if (!client) return join_failure(client.error());
        auto reply = post_join_xero(*client, **id_token, team_id);
        if (!reply) {
            if (reply.error().code == "choose_team") choices = reply.error().teams;
            return join_failure(reply.error().message);
        }
        auto joined = finish_team_join(context, *reply, left);
        if (!joined) return join_failure(joined.error());
        return *joined;
    }();

    const std::string page = render_callback_page(outcome, true, local_moment_now(context.clock->now_ms()));
    accepted->connection.write_all(callback_page_response(page));  // a browser that went away changes nothing
    accepted->connection.close();

    if (const auto* failure = std::get_if<CallbackFailure>(&outcome))
        return std::unexpected(failure->error_description);
    return {};
}

std::expected<std::string, std::string> team_join_xero_command(AppContext& context,
                                                               const std::optional<std::string>& team_id,
                                                               std::stop_token stop) {
    PushBusy busy;
    auto verdict = check_can_join_team(*context.store);
    if (!verdict) {
        if (context.shell) context.shell->refresh_tray();
        return std::unexpected(verdict.error());
    }
    std::vector<TeamChoice> choices;
    auto joined = join_via_xero_login(context, kTeamSignInScope, team_id, *verdict, choices, stop);
    if (context.shell) context.shell->refresh_tray();

    Json choose = Json::array();
    for (const auto& choice : choices) choose.push_back(Json{{"id", choice.id}, {"name", choice.name}});
    // A choice of teams is an answer, not a failure: the front end asks and calls again with the id.
    if (!choices.empty()) return dump_json(Json{{"status", nullptr}, {"choose", choose}});
    if (!joined) return std::unexpected(joined.error());
    auto status = load_xero_status(*context.store);
    if (!status) return std::unexpected(status.error());
    return dump_json(Json{{"status", xero_status_json(*status)}, {"choose", choose}});
}

}  // namespace tt
