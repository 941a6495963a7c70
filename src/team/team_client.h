#pragma once
// The client of the maker's team service: opened with the member token from the keychain, one request
// at a time, every failure one TeamServiceError with a code and a message for the user.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "util/json.h"

namespace tt {

inline constexpr std::string_view kTeamMemberAccount = "team-member";

// The service answers small JSON at once: a request that trickles on past this limit, or an answer
// longer than the cap, is cut off instead of holding the command and the memory without end.
inline constexpr std::chrono::milliseconds kTeamRequestLimit{20'000};
inline constexpr std::uint64_t kMaxTeamAnswerBytes = std::uint64_t{8} << 20;

// A team the signed-in person may join (from a "choose_team" error).
struct TeamChoice {
    std::string id;
    std::string name;
    bool operator==(const TeamChoice&) const = default;
};

struct TeamServiceError {
    std::uint16_t status = 0;  // 0 when no answer came ("offline") and for "bad_reply"
    std::string code;          // the service's error code, "offline", "bad_reply", or empty
    std::string message;       // one sentence for the user; the error's text form
    std::vector<TeamChoice> teams;

    const std::string& text() const { return message; }
};

struct TeamClient {
    std::string base_address;  // scheme and host, no trailing slash
    std::optional<std::string> member_token;
    HttpClient http;
};

// A client of the service at `base_address` holding `member_token`, its requests under the limits above.
TeamClient make_team_client(const HttpTransport& http, std::string base_address,
                            std::optional<std::string> member_token);

// The stored member token; none when no item exists; the keychain's text on any other failure.
std::expected<std::optional<std::string>, std::string> load_team_member_token(CredentialStore* credentials);

// A client of the service at `team_service` holding the stored member token, or "Join your team again:
// its sign-in is missing from the keychain." when none is stored.
std::expected<TeamClient, std::string> open_team_client(CredentialStore* credentials, const HttpTransport& http,
                                                        const ServiceAddress& team_service);

// Sends `method` to base + path, with the member token as bearer when the client holds one and the body
// as compact JSON (keys in byte order). The 2xx body as text (invalid UTF-8 replaced), or the failure.
std::expected<std::string, TeamServiceError> send_team_request(TeamClient& client, std::string_view method,
                                                               std::string_view path,
                                                               const std::optional<Json>& body = std::nullopt);

// The failure of a 2xx answer that its reader could not read.
TeamServiceError team_bad_reply(std::string_view reader_error);

// "/v1/projects/{project}/time" and "/v1/projects/{project}/time/{time entry}", ids percent-encoded.
std::string team_time_path(std::string_view project_id);
std::string team_time_entry_path(std::string_view project_id, std::string_view time_entry_id);

}  // namespace tt
