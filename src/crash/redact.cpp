#include "crash/redact.h"

#include <pwd.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "util/ascii.h"

namespace tt {

namespace {

// The published start of Anthropic's API keys, and of the feedback board's keys (a build setting).
constexpr std::string_view kAiKeyPrefix = "sk-";
constexpr std::string_view kBoardKeyPrefix = TT_FEEDBACK_KEY_PREFIX;
constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_core_char(UChar32 c) {
    if (c < 0) return false;
    if (c == '-' || c == '_' || c == '@') return true;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One character of `text` at `at`: its code point (negative for a byte that is no well-formed UTF-8)
// and the offset after it.
struct Char {
    UChar32 c;
    std::size_t end;
};
Char next_char(std::string_view text, std::size_t at) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return {c, static_cast<std::size_t>(i)};
}

UChar32 closing_of(UChar32 opening) {
    switch (opening) {
    case 0x22: return 0x22;
    case 0x60: return 0x60;
    case 0x2018: return 0x2019;
    case 0x201C: return 0x201D;
    default: return -1;
    }
}

std::string elide_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    UChar32 awaited = -1;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, end] = next_char(text, at);
        if (awaited < 0) {
            out.append(text.substr(at, end - at));
            awaited = closing_of(c);
        } else if (c == awaited) {
            out.append(kEllipsis);
            out.append(text.substr(at, end - at));
            awaited = -1;
        }
        at = end;
    }
    if (awaited >= 0) out.append(kEllipsis);
    return out;
}

std::size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, std::size_t from) {
    if (lower_needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < lower_needle.size() && match; ++k) {
            char ch = text[i + k];
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            match = ch == lower_needle[k];
        }
        if (match) return i;
    }
    return std::string_view::npos;
}

// The user's home folder where it stands as a whole path part: not followed by a core character.
std::size_t find_home(std::string_view word, std::string_view home, std::size_t from) {
    if (home.size() < 2) return std::string_view::npos;
    for (auto p = word.find(home, from); p != std::string_view::npos; p = word.find(home, p + 1)) {
        const auto after = p + home.size();
        if (after == word.size() || !is_core_char(next_char(word, after).c)) return p;
    }
    return std::string_view::npos;
}

// Every home-folder path of the word cut down to "~/" (or "~\"), and the user's own home folder to "~";
// none when the word holds no such path.
std::optional<std::string> cut_home_folders(std::string_view word, const ReportIdentity& who) {
    std::string out;
    bool cut = false;
    std::size_t pos = 0;
    while (pos <= word.size()) {
        const std::size_t users = word.find("/Users/", pos);
        const std::size_t home = word.find("/home/", pos);
        const std::size_t windows = find_ascii_ci(word, "\\users\\", pos);
        const std::size_t own = find_home(word, who.home, pos);
        // The home folder's parent: what follows names another home folder, the way "/home/" does.
        const std::size_t beside = word.find("~/../", pos);
        const std::size_t first = std::min({users, home, windows, own, beside});
        if (first == std::string_view::npos) break;
        out.append(word.substr(pos, first - pos));
        std::size_t end;
        if (first == users || first == home || first == beside) {
            // Past the slash after the user's folder name, which follows the marker.
            const std::size_t marker = first == users ? 7 : first == home ? 6 : 5;
            const auto slash = word.find('/', first + marker);
            end = slash == std::string_view::npos ? word.size() : slash + 1;
            out.append("~/");
        } else if (first == windows) {
            const auto slash = word.find('\\', first + 7);
            end = slash == std::string_view::npos ? word.size() : slash + 1;
            out.append("~\\");
        } else {
            end = first + who.home.size();
            out.append("~");
        }
        cut = true;
        pos = end;
    }
    if (!cut) return std::nullopt;
    out.append(word.substr(pos));
    return out;
}

bool all_token_chars(std::string_view core) {
    for (std::size_t at = 0; at < core.size();) {
        const auto [c, end] = next_char(core, at);
        if (!is_token_char(static_cast<char32_t>(c < 0 ? 0 : c)) || c <= 0) return false;
        at = end;
    }
    return true;
}

// The text with its percent-escapes decoded, and those of an address escaped twice or three times
// over ("%2540" is "@" too); a few rounds, so a long run of "%25" costs no more than a few passes.
std::string percent_decoded(std::string_view text) {
    std::string current(text);
    bool changed = true;
    for (int round = 0; changed && round < 3; ++round) {
        changed = false;
        std::string next;
        next.reserve(current.size());
        for (std::size_t i = 0; i < current.size(); ++i) {
            const int high = i + 2 < current.size() ? hex_digit_value(current[i + 1]) : -1;
            const int low = i + 2 < current.size() ? hex_digit_value(current[i + 2]) : -1;
            if (current[i] == '%' && high >= 0 && low >= 0) {
                next.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                changed = true;
            } else {
                next.push_back(current[i]);
            }
        }
        current = std::move(next);
    }
    return current;
}

bool holds_address_sign(std::string_view core) {
    if (core.find('@') != std::string_view::npos) return true;
    return core.find('%') != std::string_view::npos && percent_decoded(core).find('@') != std::string::npos;
}

bool is_sensitive_core(std::string_view core) {
    if (holds_address_sign(core)) return true;
    if (core.size() < 3) return false;
    if (core.starts_with(kAiKeyPrefix)) return true;
    if (core.starts_with(kBoardKeyPrefix)) return true;
    if (core.size() < 6) return false;
    if (core.starts_with("Bearer")) return true;
    if (core.size() < 24) return false;
    return all_token_chars(core);
}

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

std::string_view core_of(std::string_view word) {
    const auto [begin, end] = core_bounds(word);
    return word.substr(begin, end - begin);
}

// The authentication scheme, in any case: whatever follows it is a token, however short.
bool is_bearer(std::string_view core) { return ascii_iequal(core, "bearer"); }

// The token rules on one word: its core is replaced when it looks like an address, a key or a token,
// or whatever it looks like when it is the token after "Bearer".
std::string redact_word(std::string_view word, bool bearer_token) {
    const auto [core_begin, core_end] = core_bounds(word);
    const auto core = word.substr(core_begin, core_end - core_begin);
    // A token already scrubbed stays as it is, so a second scrub changes nothing.
    const bool token = bearer_token && !core.empty() && word.find(kRedacted) == std::string_view::npos;
    if (!token && !is_sensitive_core(core)) return std::string(word);
    std::string out(word.substr(0, core_begin));
    out.append(kRedacted);
    out.append(word.substr(core_end));
    return out;
}

// Path, address and header separators: ids and tokens stand between them inside longer words.
constexpr std::string_view kSeparators = "/\\?&=#:;,";

bool has_separator(std::string_view word) { return word.find_first_of(kSeparators) != std::string_view::npos; }

// Calls `part` with each piece of the word between separators, in order.
template <class Fn>
void for_each_part(std::string_view word, Fn&& part) {
    std::size_t start = 0;
    while (true) {
        const auto sep = word.find_first_of(kSeparators, start);
        const auto end = sep == std::string_view::npos ? word.size() : sep;
        part(word.substr(start, end - start), sep);
        if (sep == std::string_view::npos) return;
        start = sep + 1;
    }
}

// Whether the last part of the word with a core is "Bearer", so the next word is its token.
bool ends_with_bearer(std::string_view word) {
    bool bearer = false;
    for_each_part(word, [&](std::string_view part, std::size_t) {
        if (const auto core = core_of(part); !core.empty()) bearer = is_bearer(core);
    });
    return bearer;
}

// The token rules on each part between separators, so an id, a key or an address inside a path, an
// address or a "name:value" does not leave with it; the part after a "Bearer" part goes too.
std::string redact_parts(std::string_view word, bool after_bearer) {
    std::string out;
    bool bearer = after_bearer;
    for_each_part(word, [&](std::string_view part, std::size_t sep) {
        const auto core = core_of(part);
        out.append(redact_word(part, bearer && !core.empty()));
        if (!core.empty()) bearer = is_bearer(core);
        if (sep != std::string_view::npos) out.push_back(word[sep]);
    });
    return out;
}

bool is_letter_or_digit(UChar32 c) { return is_core_char(c) && c != '-' && c != '_' && c != '@'; }

// Every place where the login name stands apart from other letters and digits ("ann_backup",
// "root-laptop", "/ann/"), but not inside a longer name ("annual").
std::string cut_login(std::string_view word, std::string_view login) {
    if (login.empty()) return std::string(word);
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    std::string out;
    std::size_t copied = 0;
    for (auto p = word.find(login); p != std::string_view::npos; p = word.find(login, p + 1)) {
        if (p < copied) continue;
        if (p > 0) {
            int32_t i = static_cast<int32_t>(p);
            UChar32 before = 0;
            U8_PREV(bytes, 0, i, before);
            if (is_letter_or_digit(before)) continue;
        }
        const std::size_t after = p + login.size();
        if (after < word.size() && is_letter_or_digit(next_char(word, after).c)) continue;
        out.append(word.substr(copied, p - copied));
        out.append(kRedacted);
        copied = after;
    }
    out.append(word.substr(copied));
    return out;
}

// One piece: its word judged by the folder, token and login rules, then the white space after it.
// `bearer` says whether the word is the token after "Bearer", and tells the next piece the same.
std::string redact_piece(std::string_view piece, const ReportIdentity& who, bool& bearer) {
    std::size_t word_end = 0;
    for (std::size_t at = 0; at < piece.size();) {
        const auto [c, end] = next_char(piece, at);
        if (!is_white_space(c)) word_end = end;
        at = end;
    }
    const auto word = piece.substr(0, word_end);
    const auto tail = piece.substr(word_end);
    if (word.empty()) return std::string(piece);
    std::string out;
    if (auto cut = cut_home_folders(word, who)) {
        out = redact_parts(*cut, bearer);
    } else {
        out = redact_word(word, bearer);
        if (out == word && has_separator(word)) out = redact_parts(word, false);
    }
    // Punctuation alone between "Bearer" and its token leaves the token still to come.
    if (!core_of(word).empty()) bearer = ends_with_bearer(word);
    out = cut_login(out, who.login);
    out.append(tail);
    return out;
}

ReportIdentity read_identity() {
    ReportIdentity who;
    if (const char* home = std::getenv("HOME")) who.home = home;
    while (who.home.size() > 1 && who.home.ends_with('/')) who.home.pop_back();
    if (who.home == "/" || !who.home.starts_with('/')) who.home.clear();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        who.login = found->pw_name;
    else if (const char* user = std::getenv("USER"))
        who.login = user;
    return who;
}

}  // namespace

bool is_token_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '=' || c == '+' || c == '/' || c == '.';
}

const ReportIdentity& current_report_identity() {
    static const ReportIdentity who = read_identity();
    return who;
}

std::string redact_sensitive(std::string_view piece, const ReportIdentity& who) {
    bool bearer = false;
    return redact_piece(piece, who, bearer);
}

std::string scrub_report_text(std::string_view text, const ReportIdentity& who) {
    const std::string elided = elide_quotes(text);
    const std::string_view t = elided;
    std::string out;
    out.reserve(t.size());
    bool bearer = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at < t.size();) {
        const auto [c, end] = next_char(t, at);
        at = end;
        if (is_white_space(c)) {
            out.append(redact_piece(t.substr(start, end - start), who, bearer));
            start = end;
        }
    }
    if (start < t.size()) out.append(redact_piece(t.substr(start), who, bearer));
    return out;
}

std::string scrub_report_text(std::string_view text) { return scrub_report_text(text, current_report_identity()); }

}  // namespace tt
