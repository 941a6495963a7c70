#pragma once
// The AI description commands: write a description into an entry or into groups of drafts, say
// whether an entry has enough activity for one, and keep the user's Anthropic key; with the AI mode
// and key tail that the tracking status shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "store/tracking_settings.h"
#include "util/json.h"

namespace tt {

// How descriptions are made: the user's own key, the maker's describing service, or no way at all.
enum class AiMode { Own, Proxy, None };

// The mode the settings and the keychain give; a key that cannot be read counts as none.
AiMode ai_mode_of(const AiSettings& settings, CredentialStore* credentials);
// Writes the member "ai": "own", "proxy" or "none".
void serialize_ai_mode(Json& object, AiMode mode);

// The last four characters of the trimmed key, or the whole trimmed key when it is shorter: what is
// shown instead of the key.
std::string key_tail(std::string_view key);

// The shortest entry worth describing, in seconds: a minute, or two thirds of the rounding step.
std::int64_t describe_threshold_seconds(std::optional<std::int64_t> rounding_minutes);
// The threshold for the stored settings; settings that cannot be read count as no rounding.
std::int64_t describe_threshold_seconds(Store& store);

// One entry's description, cleaned, from its activity; or the message for the user.
std::expected<std::string, std::string> describe_entry_flow(AppContext& context, std::int64_t local_id);

// The command bodies.
std::expected<std::string, std::string> write_entry_description(AppContext& context, std::int64_t local_id);
std::expected<bool, std::string> entry_describable(AppContext& context, std::int64_t local_id);
std::expected<std::int64_t, std::string> describe_drafts(AppContext& context,
                                                         const std::vector<std::vector<std::int64_t>>& groups);
std::expected<void, std::string> set_ai_key(CredentialStore* credentials, std::string_view key);

}  // namespace tt
