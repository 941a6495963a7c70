#include "ai/ai_key.h"

#include "ai/backends.h"
#include "util/trim.h"

namespace tt {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

AiMode ai_mode_of(const AiSettings& settings, CredentialStore* credentials) {
    if (!settings.on) return AiMode::None;
    if (!settings.own_key) return AiMode::Proxy;
    auto key = load_ai_key(credentials);
    return key && *key ? AiMode::Own : AiMode::None;
}

void serialize_ai_mode(Json& object, AiMode mode) {
    switch (mode) {
        case AiMode::Own: object["ai"] = "own"; return;
        case AiMode::Proxy: object["ai"] = "proxy"; return;
        case AiMode::None: object["ai"] = "none"; return;
    }
}

std::string key_tail(std::string_view key) {
    const std::string_view trimmed = trim_white_space(key);
    // Count characters from the end: the tail starts at the fourth lead byte from the back.
    std::size_t start = 0;
    int characters = 0;
    for (std::size_t i = trimmed.size(); i > 0; --i) {
        if (is_continuation_byte(trimmed[i - 1])) continue;
        if (++characters == 4) {
            start = i - 1;
            break;
        }
    }
    return std::string(trimmed.substr(start));
}

std::expected<void, std::string> set_ai_key(CredentialStore* credentials, std::string_view key) {
    const std::string_view trimmed = trim_white_space(key);
    auto entry = keychain_entry(credentials, kAnthropicKeyAccount);
    if (!entry) return std::unexpected(entry.error().message);
    if (!trimmed.empty()) {
        auto written = entry->set_password(trimmed);
        if (!written) return std::unexpected(written.error().message);
        return {};
    }
    auto removed = entry->delete_credential();
    if (!removed && removed.error().kind != CredentialError::Kind::NoEntry)
        return std::unexpected(removed.error().message);
    return {};
}

}  // namespace tt
