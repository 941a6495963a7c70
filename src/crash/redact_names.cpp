#include "crash/redact_names.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "util/ascii.h"

namespace tt::redact {

namespace {

constexpr std::size_t kLongestName = 64;
constexpr std::size_t kMostWords = 12;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::ranges::find(words, word) != words.end();
}

// Words that hold a secret, and the endings of names written as one word that do.
constexpr auto kSecretWords = std::to_array<std::string_view>({
    "pass",   "passwd",  "password", "passphrase", "passcode",   "pwd",         "secret", "token",
    "key",    "apikey",  "auth",     "session",    "sessid",     "credential",  "creds",  "otp",
    "totp",   "verifier", "signature", "sig",      "privatekey", "sessionkey", "csrf", "xsrf"});
constexpr auto kSecretEndings = std::to_array<std::string_view>({
    "token",     "secret",     "password",   "passwd",       "passphrase",  "passcode",
    "apikey",    "privatekey", "accesskey",  "secretkey",    "signingkey",  "codeverifier",
    "credential", "creds",     "signature",  "sessionid",    "sessid",      "authcode",
    "authkey",   "sessionkey", "accountkey", "verifier",     "otpcode",     "authtoken"});
// One word alone whose value is a secret only where the writing shows it is a value ("code=").
constexpr auto kWeakWords = std::to_array<std::string_view>({"code",    "key",   "state", "sig", "pwd",
                                                         "pass",    "auth",  "session", "sid", "otp",
                                                         "token",   "signature", "credential"});
// What a "code" signs in or verifies with.
constexpr auto kSignInWords = std::to_array<std::string_view>({
    "verification", "verify",  "device",   "user",     "otp",      "totp",   "mfa",     "auth",    "authorization",
    "sms",          "login",   "signin",   "access",   "activation", "recovery", "backup", "reset", "confirmation",
    "confirm",      "security", "magic",   "oauth",    "twofactor", "pin",     "email",  "phone"});
// Last words that describe a secret without holding it: "token_type", "keyCode", "session_timeout".
constexpr auto kDescriptorWords = std::to_array<std::string_view>({
    "id",      "ids",      "type",    "types",   "code",     "path",    "name",    "names",   "count",
    "length",  "size",     "timeout", "duration", "expiry",  "expires", "expired", "expiration", "ttl",
    "storage", "status",   "state",   "mode",    "format",   "version", "method",  "url",     "uri",
    "endpoint", "index",   "start",   "end",     "ended",    "at",      "time",    "in",      "limit",
    "down",    "up",       "press",   "hint",    "policy"});

constexpr auto kCountingWords = std::to_array<std::string_view>({"max", "min", "num", "total"});
// What a model's usage counts its tokens by: "input_tokens", "cache_read_input_tokens".
constexpr auto kTokenCountWords = std::to_array<std::string_view>({
    "input", "output", "prompt", "completion", "reasoning", "cache", "cached", "used", "remaining", "total",
    "max", "min", "num"});

// The word without a number at its end and without a plural's "s": "password1", "apiKeys".
std::string_view stem(std::string_view word) {
    while (word.size() > 1 && is_digit(word.back())) word.remove_suffix(1);
    if (word.size() > 3 && word.back() == 's' && !word.ends_with("ss")) word.remove_suffix(1);
    return word;
}

bool is_secret_word(std::string_view word) {
    const std::string_view w = stem(word);
    if (one_of(w, kSecretWords)) return true;
    return std::ranges::any_of(kSecretEndings, [&](std::string_view ending) { return w.ends_with(ending); });
}

}  // namespace

NameKind classify_name(std::string_view name) {
    if (name.size() > kLongestName || name.size() < 3) return NameKind::other;
    // The words, lowered: split at "_", "-", "[", "]", ".", and where a small letter meets a capital
    // ("authKey") or a run of capitals meets a word ("XMLHttp").
    char lowered[kLongestName];
    std::array<std::string_view, kMostWords> words;
    std::size_t count = 0, length = 0, begin = 0;
    auto close_word = [&] {
        if (length > begin && count < kMostWords) words[count++] = std::string_view(lowered + begin, length - begin);
        begin = length;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '_' || c == '-' || c == '[' || c == ']' || c == '.') {
            close_word();
            continue;
        }
        if (is_upper(c) && i > 0) {
            const char before = name[i - 1];
            const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
            if (is_lower(before) || is_digit(before) || (is_upper(before) && next_lower)) close_word();
        }
        lowered[length++] = ascii_lower(c);
    }
    close_word();
    if (count == 0) return NameKind::other;

    const std::string_view last = words[count - 1];
    if (last == "authorization") return NameKind::authorization;
    if (stem(last) == "cookie") return NameKind::cookie;
    if (count == 1) {
        if (one_of(last, kWeakWords) || one_of(stem(last), kWeakWords)) return NameKind::weak;
        return is_secret_word(last) ? NameKind::strong : NameKind::other;
    }
    // "session_id" is the session's secret; any other id only names one.
    if ((last == "id" || last == "ids") && words[count - 2] == "session") return NameKind::strong;
    if (last == "code" && one_of(words[count - 2], kSignInWords)) return NameKind::strong;
    if (one_of(last, kDescriptorWords)) return NameKind::other;
    // "max_tokens", "num_keys": a number of them.
    if (one_of(words[0], kCountingWords)) return NameKind::other;
    if (last == "tokens" && std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count - 1),
                                        [](std::string_view w) { return one_of(w, kTokenCountWords); }))
        return NameKind::other;
    for (std::size_t i = 0; i < count; ++i)
        if (is_secret_word(words[i])) return NameKind::strong;
    return NameKind::other;
}

}  // namespace tt::redact
