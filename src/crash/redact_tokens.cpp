#include "crash/redact_tokens.h"

#include "crash/redact.h"
#include "util/ascii.h"

namespace tt::redact {

namespace {

// The published start of Anthropic's API keys, and of the feedback board's keys (a build setting).
constexpr std::string_view kAiKeyPrefix = "sk-";
constexpr std::string_view kBoardKeyPrefix = TT_FEEDBACK_KEY_PREFIX;

bool all_token_chars(std::string_view core) {
    for (std::size_t at = 0; at < core.size();) {
        const auto [c, end] = next_char(core, at);
        if (!is_token_char(static_cast<char32_t>(c < 0 ? 0 : c)) || c <= 0) return false;
        at = end;
    }
    return true;
}

// An "@" that begins a package's scope in a path ("node_modules/@babel/runtime", "'@scope/name'"):
// after a "/" or at the start of the word's core, and followed by a name and a "/".
bool begins_scope(std::string_view word, std::size_t at) {
    if (at > 0 && word[at - 1] != '/' && is_core_char(next_char(word, at - 1).c)) return false;
    std::size_t e = at + 1;
    while (e < word.size() && (is_letter(word[e]) || is_digit(word[e]) || word[e] == '-' || word[e] == '.' ||
                               word[e] == '_'))
        ++e;
    return e > at + 1 && e < word.size() && word[e] == '/';
}

// An "@" that stands for an address: not one beside what was redacted already (a URL's user-info, the
// address of a stack frame).
bool has_address_sign(std::string_view word) {
    for (auto p = word.find('@'); p != std::string_view::npos; p = word.find('@', p + 1))
        if (!word.substr(0, p).ends_with(kRedacted) && !word.substr(p + 1).starts_with(kRedacted) &&
            !begins_scope(word, p))
            return true;
    return false;
}

bool is_sensitive_core(std::string_view core, bool address) {
    if (address) return true;
    if (core.size() < 3) return false;
    if (core.starts_with(kAiKeyPrefix)) return true;
    if (core.starts_with(kBoardKeyPrefix)) return true;
    if (core.size() < 6) return false;
    if (core.starts_with("Bearer")) return true;
    if (core.size() < 24) return false;
    return all_token_chars(core);
}

bool is_address_char(char c) {
    return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

}  // namespace

// Where the core of a word (the word without non-core characters at either end) begins and ends.
std::pair<std::size_t, std::size_t> core_bounds(std::string_view word) {
    std::size_t core_begin = word.size(), core_end = word.size();
    for (std::size_t at = 0; at < word.size();) {
        const auto [c, end] = next_char(word, at);
        if (is_core_char(c)) {
            if (core_begin == word.size()) core_begin = at;
            core_end = end;
        }
        at = end;
    }
    if (core_begin == word.size()) core_begin = core_end = 0;
    return {core_begin, core_end};
}

// The authentication scheme, in any case: whatever follows it is a token, however short.
bool is_bearer(std::string_view core) { return ascii_iequal(core, "bearer"); }

// The token rules on one word, judged whole: its core is replaced when it looks like an address, a
// key or a token, or whatever it looks like when it is the token after "Bearer". None: unchanged.
std::optional<Traced> redact_word(TracedView w, bool bearer_token) {
    const auto [core_begin, core_end] = core_bounds(w.text);
    const auto core = w.text.substr(core_begin, core_end - core_begin);
    // A token already scrubbed stays as it is, so a second scrub changes nothing.
    const bool token = bearer_token && !core.empty() && w.text.find(kRedacted) == std::string_view::npos;
    if (!token && !is_sensitive_core(core, has_address_sign(w.text))) return std::nullopt;
    Traced out;
    out.copy(w, 0, core_begin);
    out.put(kRedacted, w, core_begin, core_end);
    out.copy(w, core_end, w.size());
    return out;
}

// Real e-mail addresses ("ann.smith@example.com") inside a word the token rules leave whole (a path
// in a home folder, a stack frame): each address goes, the rest of the word stays.
std::optional<Traced> redact_addresses(TracedView w) {
    const std::string_view s = w.text;
    Traced out;
    std::size_t copied = 0;
    for (auto p = s.find('@'); p != std::string_view::npos; p = s.find('@', p + 1)) {
        if (p < copied) continue;
        std::size_t b = p;
        while (b > copied && is_address_char(s[b - 1])) --b;
        std::size_t e = p + 1, dot = std::string_view::npos;
        while (e < s.size() && (is_letter(s[e]) || is_digit(s[e]) || s[e] == '-' || s[e] == '.')) {
            if (s[e] == '.' && e > p + 1 && e + 1 < s.size() && is_letter(s[e + 1])) dot = e;
            ++e;
        }
        while (e > p + 1 && s[e - 1] == '.') --e;
        if (b == p || dot == std::string_view::npos || dot >= e) continue;
        out.copy(w, copied, b);
        out.put(kRedacted, w, b, e);
        copied = e;
    }
    if (copied == 0) return std::nullopt;
    out.copy(w, copied, s.size());
    return out;
}

// A stack frame as WebKit writes it: "name@scheme://…", "name@blob:scheme://…" or "@scheme://…" (the
// name has no "@" and no ":"). Answers where the "@" stands.
std::optional<std::size_t> frame_sign(std::string_view word) {
    const auto at = word.find('@');
    if (at == std::string_view::npos || word.substr(0, at).find(':') != std::string_view::npos) return std::nullopt;
    std::size_t e = at + 1;
    // A built-in function: "map@[native code]", whose place is two words.
    if (word.substr(e) == "[native") return at;
    // A script made from a blob ("blob:app://localhost/…"), a worker's for one.
    if (word.substr(e).starts_with("blob:")) e += 5;
    if (e >= word.size() || !is_letter(word[e])) return std::nullopt;
    while (e < word.size() && (is_letter(word[e]) || is_digit(word[e]) || word[e] == '+' || word[e] == '.' ||
                               word[e] == '-'))
        ++e;
    if (word.substr(e, 3) != "://") return std::nullopt;
    return at;
}

}  // namespace tt::redact
