#pragma once
// Where an AI description is written, and the one request that writes it: Anthropic's Messages API
// with the user's own key, or the maker's describing service with the team member token. Every
// failure comes back as one message for the user; no failure is retried and nothing is logged here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "store/tracking_settings.h"

namespace tt {

inline constexpr std::string_view kAnthropicKeyAccount = "anthropic-api-key";

// What one description is written from.
struct DescribeInput {
    std::vector<std::string> apps;     // distinct, in first-seen order
    std::vector<std::string> titles;   // in order; repeats and blank ones allowed
    std::vector<std::string> commits;  // summaries of the commits made during the work
    std::int64_t minutes = 0;
    std::optional<std::string> repo;   // the project or folder read from the window titles
    std::optional<std::string> event;  // the calendar event the work belongs to
};

struct AnthropicApi {
    std::string key;
    AiModel model = AiModel::Haiku;
};
struct DescribeService {
    std::string base;  // scheme and host, no trailing slash
    std::string token;
};
using AiBackend = std::variant<AnthropicApi, DescribeService>;

// The model name sent for each choice of the settings.
std::string_view anthropic_model_name(AiModel model);

// The stored key; none when no key is stored; the keychain's text on any other failure.
std::expected<std::optional<std::string>, std::string> load_ai_key(CredentialStore* credentials);

// Chooses the backend from the AI settings: the own key, or the describing service (at `describe`) for
// a team member.
std::expected<AiBackend, std::string> resolve_ai_backend(Store& store, CredentialStore* credentials,
                                                         const ServiceAddress& describe);

// The titles worth showing: blank ones and exact repeats of an earlier one dropped, the rest untrimmed.
std::vector<std::string> distinct_titles(const std::vector<std::string>& titles);

// The one user message sent to Anthropic.
std::string build_describe_prompt(const DescribeInput& input);

// Sends one request through `http` and answers the raw reply text (not yet cleaned), or the message for
// the user; the own key's requests go to Anthropic at `anthropic`. Blocks for up to a minute: run it on
// the async runtime.
std::expected<std::string, std::string> request_ai_description(const HttpTransport& http,
                                                               const ServiceAddress& anthropic, const AiBackend& backend,
                                                               const DescribeInput& input);

// The first non-blank line without surrounding quotes, cut to 100 characters; none when nothing is left.
std::optional<std::string> clean_ai_reply(std::string_view text);

}  // namespace tt
