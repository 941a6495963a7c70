#pragma once
// The user's Anthropic key: stored, removed, shown only by its last characters; and the AI mode it
// gives with the settings, as the tracking status shows it.
#include <expected>
#include <string>
#include <string_view>

#include "platform/credentials.h"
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

// Stores the trimmed key; a blank one removes the stored key (none stored is no failure).
std::expected<void, std::string> set_ai_key(CredentialStore* credentials, std::string_view key);

}  // namespace tt
