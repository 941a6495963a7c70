#include "crash/redact.h"

#include <pwd.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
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

bool is_line_break(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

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

void append_utf8(std::string& out, UChar32 c) {
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// ---- Escapes ----------------------------------------------------------------------------------

// What an escape may stand for: no control character (an escaped line break stays escaped, so decoding
// adds no lines) and no surrogate.
bool decodable(UChar32 c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    return !U_IS_SURROGATE(c) && c <= 0x10FFFF;
}

// The ASCII character a compatibility form stands for (the fullwidth "＠" and "Ａ", the mathematical
// and circled letters), or the character itself. White space keeps its place and its kind.
UChar32 plain_form(UChar32 c) {
    if (c < 0x80 || is_white_space(c)) return c;
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2* const nfkc = unorm2_getNFKCInstance(&status);
    if (nfkc == nullptr) return c;
    UChar mapping[8];
    status = U_ZERO_ERROR;
    const int32_t length = unorm2_getDecomposition(nfkc, c, mapping, 8, &status);
    if (U_FAILURE(status) || length != 1 || mapping[0] < 0x21 || mapping[0] >= 0x7F) return c;
    return mapping[0];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Entity {
    std::string_view name;
    UChar32 c;
};
// The named character references that stand for the characters the rules look at, and the common ones.
constexpr std::array kEntities = {
    Entity{"amp", '&'},     Entity{"AMP", '&'},     Entity{"lt", '<'},       Entity{"LT", '<'},
    Entity{"gt", '>'},      Entity{"GT", '>'},      Entity{"quot", '"'},     Entity{"QUOT", '"'},
    Entity{"apos", '\''},   Entity{"commat", '@'},  Entity{"sol", '/'},      Entity{"bsol", '\\'},
    Entity{"colon", ':'},   Entity{"equals", '='},  Entity{"percnt", '%'},   Entity{"period", '.'},
    Entity{"lowbar", '_'},  Entity{"UnderBar", '_'}, Entity{"num", '#'},     Entity{"quest", '?'},
    Entity{"plus", '+'},    Entity{"comma", ','},   Entity{"semi", ';'},     Entity{"excl", '!'},
    Entity{"nbsp", 0xA0},   Entity{"lpar", '('},    Entity{"rpar", ')'},     Entity{"lsqb", '['},
    Entity{"rsqb", ']'},    Entity{"lcub", '{'},    Entity{"rcub", '}'},     Entity{"ast", '*'},
    Entity{"dollar", '$'},  Entity{"grave", '`'},   Entity{"verbar", '|'},   Entity{"vert", '|'},
    Entity{"Hat", '^'},     Entity{"midast", '*'},
};

// Decodes percent-escapes (UTF-8 sequences of them included), "\uXXXX" (surrogate pairs included),
// "\xXX", numeric and named character references and compatibility forms, to the end: what an escape
// decodes to is read again, so "%2540", "&#37;40" and "％４０" are "@" as well. Each character is
// appended once and each decoding shortens the output, so the work is linear in the text.
class Decoder {
public:
    explicit Decoder(std::size_t size) { out_.reserve(size); }

    void feed(std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const auto [c, end] = next_char(text, at);
            if (c < 0) {
                settle_number();
                out_.append(text.substr(at, end - at));  // not UTF-8: passes as it is
            } else {
                push(c);
            }
            at = end;
        }
        settle_number();
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::vector<UChar32> pending_;

    void push(UChar32 first) {
        pending_.push_back(first);
        while (!pending_.empty()) {
            const UChar32 c = plain_form(pending_.back());
            pending_.pop_back();
            // A reference without its semicolon ends at the first character that is no digit and
            // starts no escape (which may yet be the semicolon).
            if (c != ';' && c != '%' && c != '\\' && c != '&' && !(c < 0x80 && is_digit(static_cast<char>(c)))) {
                if (auto decoded = bare_number()) {
                    pending_.push_back(c);
                    pending_.push_back(*decoded);
                    continue;
                }
            }
            append_utf8(out_, c);
            if (auto decoded = escape_at_end()) pending_.push_back(*decoded);
        }
    }

    void settle_number() {
        if (auto decoded = bare_number()) push(*decoded);
    }

    // `count` hexadecimal digits at `at`, as a number; -1 when one is no digit.
    int32_t hex_at(std::size_t at, std::size_t count) const {
        int32_t value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int digit = hex_digit_value(out_[at + k]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // "%XX" at `at`: its byte, or -1.
    int percent_at(std::size_t at) const {
        if (at + 3 > out_.size() || out_[at] != '%') return -1;
        return hex_at(at + 1, 2);
    }

    std::optional<UChar32> take_tail(std::size_t length, UChar32 c) {
        if (!decodable(c)) return std::nullopt;
        out_.resize(out_.size() - length);
        return c;
    }

    // "&#" and up to seven digits at the end of the output, decoded and removed.
    std::optional<UChar32> bare_number() {
        const std::size_t n = out_.size();
        std::size_t digits = 0;
        while (digits < 8 && digits < n && is_digit(out_[n - 1 - digits])) ++digits;
        if (digits == 0 || digits > 7 || n < digits + 2 || out_[n - digits - 1] != '#' || out_[n - digits - 2] != '&')
            return std::nullopt;
        const long value = std::strtol(out_.c_str() + (n - digits), nullptr, 10);
        return take_tail(digits + 2, static_cast<UChar32>(value));
    }

    std::optional<UChar32> escape_at_end() {
        const std::size_t n = out_.size();
        if (n < 3) return std::nullopt;
        const char last = out_[n - 1];
        if (last == ';') return reference_at_end();
        if (hex_digit_value(last) < 0) return std::nullopt;
        if (const int byte = percent_at(n - 3); byte >= 0) {
            if (byte < 0x80) return take_tail(3, byte);
            if (U8_IS_TRAIL(byte)) return percent_sequence_at_end();
        }
        if (n >= 4 && out_[n - 4] == '\\' && out_[n - 3] == 'x') {
            if (const int32_t value = hex_at(n - 2, 2); value >= 0 && value < 0x80) return take_tail(4, value);
        }
        if (n >= 6 && out_[n - 6] == '\\' && out_[n - 5] == 'u') {
            const int32_t unit = hex_at(n - 4, 4);
            if (unit < 0) return std::nullopt;
            if (!U16_IS_SURROGATE(unit)) return take_tail(6, unit);
            if (U16_IS_TRAIL(unit) && n >= 12 && out_[n - 12] == '\\' && out_[n - 11] == 'u') {
                const int32_t lead = hex_at(n - 10, 4);
                if (lead >= 0 && U16_IS_LEAD(lead))
                    return take_tail(12, U16_GET_SUPPLEMENTARY(static_cast<UChar>(lead), static_cast<UChar>(unit)));
            }
        }
        return std::nullopt;
    }

    // A whole UTF-8 sequence written as percent-escapes ("%C3%A9"), ending with the output.
    std::optional<UChar32> percent_sequence_at_end() {
        const std::size_t n = out_.size();
        for (std::size_t count = 2; count <= 4 && 3 * count <= n; ++count) {
            const std::size_t start = n - 3 * count;
            const int lead = percent_at(start);
            if (lead < 0) return std::nullopt;
            if (U8_IS_TRAIL(lead)) continue;
            if (static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(lead)) + 1 != count) return std::nullopt;
            uint8_t bytes[4];
            for (std::size_t k = 0; k < count; ++k) {
                const int byte = percent_at(start + 3 * k);
                if (byte < 0) return std::nullopt;
                bytes[k] = static_cast<uint8_t>(byte);
            }
            int32_t i = 0;
            UChar32 c = 0;
            U8_NEXT(bytes, i, static_cast<int32_t>(count), c);
            if (c < 0 || static_cast<std::size_t>(i) != count) return std::nullopt;
            return take_tail(3 * count, c);
        }
        return std::nullopt;
    }

    // "&#DDD;", "&#xHHH;" or "&name;" ending with the output.
    std::optional<UChar32> reference_at_end() {
        const std::size_t n = out_.size();
        // The longest reference read is "&#x10FFFF;" or a name of eight letters.
        std::size_t amp = n - 1;
        while (amp > 0 && n - amp < 12 && out_[amp] != '&') --amp;
        if (out_[amp] != '&' || n - amp < 4) return std::nullopt;
        const std::string_view body(out_.data() + amp + 1, n - amp - 2);
        if (body[0] == '#') {
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            const std::string_view digits = body.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 7) return std::nullopt;
            long value = 0;
            for (char d : digits) {
                const int v = hex ? hex_digit_value(d) : (is_digit(d) ? d - '0' : -1);
                if (v < 0) return std::nullopt;
                value = value * (hex ? 16 : 10) + v;
            }
            return take_tail(n - amp, static_cast<UChar32>(value));
        }
        if (!std::ranges::all_of(body, is_letter)) return std::nullopt;
        for (const auto& entity : kEntities)
            if (entity.name == body) return take_tail(n - amp, entity.c);
        return std::nullopt;
    }
};

// ---- Quotes ------------------------------------------------------------------------------------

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

// ---- Home folders ------------------------------------------------------------------------------

// The first place at or after `from` where `lower_needle` stands in `text`, ASCII letters in any case.
std::size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, std::size_t from) {
    if (lower_needle.empty() || lower_needle.size() > text.size()) return std::string_view::npos;
    const char first = lower_needle[0];
    for (std::size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != first) continue;
        std::size_t k = 1;
        while (k < lower_needle.size() && ascii_lower(text[i + k]) == lower_needle[k]) ++k;
        if (k == lower_needle.size()) return i;
    }
    return std::string_view::npos;
}

// The user's home folder where it stands as a whole path part: not followed by a core character.
std::size_t find_home(std::string_view word, std::string_view lower_home, std::size_t from) {
    if (lower_home.size() < 2) return std::string_view::npos;
    for (auto p = find_ascii_ci(word, lower_home, from); p != std::string_view::npos;
         p = find_ascii_ci(word, lower_home, p + 1)) {
        const auto after = p + lower_home.size();
        if (after == word.size() || !is_core_char(next_char(word, after).c)) return p;
    }
    return std::string_view::npos;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

struct Cut {
    std::string text;
    // The last cut was a "users" folder whose name ran to the end of the word: the name may go on
    // after a space ("C:\Users\Ann Smith\...").
    bool open_name = false;
};

// Every home-folder path of the word cut down to "~/" (or "~\"), and the user's own home folder to "~";
// none when the word holds no such path. Each marker is looked for again only once the cutting has
// passed the place where it was last found, so a word of many paths costs one pass per marker.
std::optional<Cut> cut_home_folders(std::string_view word, std::string_view lower_home) {
    enum Marker { kUsers, kHome, kWindows, kOwn, kBeside, kMarkers };
    constexpr std::size_t npos = std::string_view::npos;
    std::array<std::size_t, kMarkers> found{};
    std::array<bool, kMarkers> searched{};
    auto locate = [&](Marker m, std::size_t from) {
        switch (m) {
        case kUsers: return find_ascii_ci(word, "/users/", from);
        case kHome: return find_ascii_ci(word, "/home/", from);
        case kWindows: return find_ascii_ci(word, "\\users\\", from);
        case kOwn: return find_home(word, lower_home, from);
        default: return word.find("~/../", from);
        }
    };
    Cut cut;
    bool any = false;
    std::size_t pos = 0;
    while (pos <= word.size()) {
        std::size_t first = npos;
        Marker which = kMarkers;
        for (int m = 0; m < kMarkers; ++m) {
            if (!searched[m] || (found[m] != npos && found[m] < pos)) {
                found[m] = locate(static_cast<Marker>(m), pos);
                searched[m] = true;
            }
            if (found[m] < first) first = found[m], which = static_cast<Marker>(m);
        }
        if (first == npos) break;
        std::size_t begin = first;
        // Doubled separators ("C:\\Users\\ann\\") belong to the marker.
        if (which == kWindows)
            while (begin > pos && word[begin - 1] == '\\') --begin;
        cut.text.append(word.substr(pos, begin - pos));
        std::size_t end;
        cut.open_name = false;
        if (which == kOwn) {
            end = first + lower_home.size();
            while (word.substr(end).starts_with("/../")) {
                end += 4;
                while (end < word.size() && !is_path_separator(word[end])) ++end;
            }
            cut.text.append("~");
        } else {
            const std::size_t marker = which == kUsers ? 7 : which == kHome ? 6 : which == kWindows ? 7 : 5;
            std::size_t name = first + marker;
            while (name < word.size() && is_path_separator(word[name])) ++name;
            end = name;
            while (end < word.size() && !is_path_separator(word[end])) ++end;
            // The home folder's parent: what follows names another home folder, the way "/home/" does.
            while (word.substr(end).starts_with("/../")) {
                end += 4;
                while (end < word.size() && !is_path_separator(word[end])) ++end;
            }
            // The separator after the name stays: it may begin the next marker.
            cut.open_name = end == word.size() && (which == kUsers || which == kWindows) && end > name;
            cut.text.append(end < word.size() ? "~" : which == kWindows ? "~\\" : "~/");
        }
        any = true;
        pos = end;
    }
    if (!any) return std::nullopt;
    if (pos < word.size()) {
        cut.text.append(word.substr(pos));
        cut.open_name = false;
    }
    return cut;
}

// ---- Tokens ------------------------------------------------------------------------------------

bool all_token_chars(std::string_view core) {
    for (std::size_t at = 0; at < core.size();) {
        const auto [c, end] = next_char(core, at);
        if (!is_token_char(static_cast<char32_t>(c < 0 ? 0 : c)) || c <= 0) return false;
        at = end;
    }
    return true;
}

bool is_sensitive_core(std::string_view core) {
    if (core.find('@') != std::string_view::npos) return true;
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

// ---- Secrets after their names -----------------------------------------------------------------

enum class NameKind {
    other,
    // A plain word ("code", "token", "key"): its value is a secret in "name=value" and as a quoted key
    // ("'code': ..."), not in prose ("exit code: 1").
    weak,
    // A name that says what its value is ("access_token", "client_secret", "password"): also after
    // "name: " and "name = ".
    strong,
    // The value is a scheme and its credentials.
    authorization,
};

NameKind classify_name(std::string_view name) {
    if (name.size() > 64) return NameKind::other;
    std::string n;
    for (char c : name)
        if (c != '_' && c != '-') n.push_back(ascii_lower(c));
    if (n.ends_with("authorization")) return NameKind::authorization;
    constexpr std::string_view kWeak[] = {"code", "key", "state", "sig", "pwd", "pass", "auth", "session", "sid", "otp",
                                          "token", "secret", "signature", "credential", "credentials"};
    if (std::ranges::find(kWeak, n) != std::end(kWeak)) return NameKind::weak;
    constexpr std::string_view kStrongEndings[] = {
        "token", "secret", "password", "passwd", "passphrase", "apikey", "privatekey", "accesskey", "secretkey",
        "signingkey", "codeverifier", "credential", "credentials", "signature", "sessionid", "authcode"};
    for (auto ending : kStrongEndings)
        if (n.ends_with(ending)) return NameKind::strong;
    return NameKind::other;
}

bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; }

// Where a value written after its name ends: at white space (the end of the word), or at a character
// that closes it in a query, a form, a header list or a literal.
bool ends_value(char c) {
    switch (c) {
    case '&': case '#': case ',': case ';': case '\'': case '"': case '`':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>': return true;
    default: return false;
    }
}

std::size_t value_end(std::string_view word, std::size_t from) {
    while (from < word.size() && !ends_value(word[from])) ++from;
    return from;
}

bool is_redacted_at(std::string_view word, std::size_t at) { return word.substr(at).starts_with(kRedacted); }

// What a secret's name leaves for the next words.
enum class Awaiting {
    nothing,
    separator,     // a strong name ended its word: "=", ":" or "=>" may follow
    auth_separator,
    value,         // the next word is the value
    quoted_value,  // inside a value in single quotes
    scheme,        // the next word is an authorization scheme
    credential,    // the next word is a scheme's credentials
};

struct Carry {
    bool bearer = false;
    Awaiting awaiting = Awaiting::nothing;
};

class SecretScan {
public:
    SecretScan(std::string_view word, Awaiting& awaiting, bool line_goes_on)
        : word_(word), awaiting_(awaiting), line_goes_on_(line_goes_on) {}

    // The word with the values of secret names, and the credentials after an authorization scheme,
    // replaced by "[redacted]".
    std::string run() {
        const Awaiting from_before = awaiting_;
        awaiting_ = Awaiting::nothing;
        switch (from_before) {
        case Awaiting::separator:
        case Awaiting::auth_separator: after_separator_word(from_before == Awaiting::auth_separator); break;
        case Awaiting::value: value_at(0); break;
        case Awaiting::quoted_value: quoted_value_from(0); break;
        case Awaiting::scheme: scheme_at(0); break;
        case Awaiting::credential: credential_at(0); break;
        case Awaiting::nothing: break;
        }
        scan_names();
        out_.append(word_.substr(copied_));
        return std::move(out_);
    }

private:
    std::string_view word_;
    Awaiting& awaiting_;
    bool line_goes_on_;
    std::string out_;
    std::size_t copied_ = 0;  // the word is copied to the output up to here
    std::size_t at_ = 0;      // and scanned up to here

    void replace(std::size_t begin, std::size_t end) {
        out_.append(word_.substr(copied_, begin - copied_));
        out_.append(kRedacted);
        copied_ = at_ = end;
    }

    // A word after a strong name that ended the previous one: "=" or ":" here makes what follows its value.
    void after_separator_word(bool authorization) {
        std::size_t at = 0;
        if (word_.starts_with("=>")) at = 2;
        else if (word_.starts_with("=") || word_.starts_with(":")) at = 1;
        else return;
        at_ = at;
        if (at == word_.size()) awaiting_ = authorization ? Awaiting::scheme : Awaiting::value;
        else if (authorization) scheme_at(at);
        else value_at(at);
    }

    void value_at(std::size_t at) {
        if (at < word_.size() && word_[at] == '\'') return quoted_value_from(at + 1);
        const std::size_t end = value_end(word_, at);
        if (end > at && !is_redacted_at(word_, at)) replace(at, end);
        else at_ = end;
    }

    void quoted_value_from(std::size_t at) {
        const std::size_t close = word_.find('\'', at);
        const std::size_t end = close == std::string_view::npos ? word_.size() : close;
        if (close == std::string_view::npos) awaiting_ = Awaiting::quoted_value;
        if (end > at && !is_redacted_at(word_, at)) replace(at, end);
        else at_ = end;
        if (close != std::string_view::npos) at_ = close + 1;
    }

    // The scheme stays (its name tells what kind of sign-in failed); the credentials after it go.
    // A lone word at the end of its line is taken for the credentials themselves.
    void scheme_at(std::size_t at) {
        if (at < word_.size() && word_[at] == '\'') ++at;
        std::size_t end = at;
        while (end < word_.size() && is_name_char(word_[end])) ++end;
        if (end == at || !is_letter(word_[at])) return credential_at(at);
        if (end == word_.size()) {
            if (line_goes_on_) {
                at_ = end;
                awaiting_ = Awaiting::credential;
            } else {
                credential_at(at);
            }
            return;
        }
        if (ends_value(word_[end])) return credential_at(at);
        credential_at(end + 1);
    }

    // The credentials' core goes; a list of parameters ("Digest username=ann, ...") goes on after a comma.
    void credential_at(std::size_t at) {
        const std::size_t end = value_end(word_, at);
        const auto value = word_.substr(at, end - at);
        const auto [core_begin, core_end] = core_bounds(value);
        const bool already = core_begin > 0 && is_redacted_at(value, core_begin - 1);
        if (core_end > core_begin && !already) replace(at + core_begin, at + core_end);
        at_ = std::max(at_, end);
        if (end < word_.size() && word_[end] == ',' && end + 1 == word_.size()) awaiting_ = Awaiting::credential;
        else if (end == word_.size() && core_end == core_begin && line_goes_on_) awaiting_ = Awaiting::credential;
    }

    void scan_names() {
        while (at_ < word_.size()) {
            if (!is_name_char(word_[at_]) || (at_ > 0 && is_name_char(word_[at_ - 1]))) {
                ++at_;
                continue;
            }
            const std::size_t begin = at_;
            std::size_t end = begin;
            while (end < word_.size() && is_name_char(word_[end])) ++end;
            at_ = end;
            const NameKind kind = classify_name(word_.substr(begin, end - begin));
            if (kind == NameKind::other) continue;
            const bool quoted = begin > 0 && word_[begin - 1] == '\'' && end < word_.size() && word_[end] == '\'';
            std::size_t sep = quoted ? end + 1 : end;
            if (sep == word_.size()) {
                if (kind == NameKind::strong || kind == NameKind::authorization || quoted) {
                    awaiting_ = kind == NameKind::authorization ? Awaiting::auth_separator : Awaiting::separator;
                    at_ = sep;
                }
                continue;
            }
            const char s = word_[sep];
            if (s != '=' && s != ':') continue;
            if (kind == NameKind::weak && s == ':' && !quoted) continue;
            if (s == '=' && sep + 1 < word_.size() && word_[sep + 1] == '>') ++sep;
            at_ = sep + 1;
            if (at_ == word_.size()) {
                awaiting_ = kind == NameKind::authorization ? Awaiting::scheme : Awaiting::value;
                return;
            }
            if (kind == NameKind::authorization) scheme_at(at_);
            else value_at(at_);
            if (awaiting_ != Awaiting::nothing) return;
        }
    }
};

// ---- Login name --------------------------------------------------------------------------------

bool is_letter_or_digit(UChar32 c) { return is_core_char(c) && c != '-' && c != '_' && c != '@'; }

// Every place where the login name stands apart from other letters and digits ("ann_backup",
// "root-laptop", "/ann/", "ANN"), but not inside a longer name ("annual").
std::string cut_login(std::string_view word, std::string_view lower_login) {
    if (lower_login.empty()) return std::string(word);
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    std::string out;
    std::size_t copied = 0;
    for (auto p = find_ascii_ci(word, lower_login, 0); p != std::string_view::npos;
         p = find_ascii_ci(word, lower_login, p + 1)) {
        if (p < copied) continue;
        if (p > 0) {
            int32_t i = static_cast<int32_t>(p);
            UChar32 before = 0;
            U8_PREV(bytes, 0, i, before);
            if (is_letter_or_digit(before)) continue;
        }
        const std::size_t after = p + lower_login.size();
        if (after < word.size() && is_letter_or_digit(next_char(word, after).c)) continue;
        out.append(word.substr(copied, p - copied));
        out.append(kRedacted);
        copied = after;
    }
    out.append(word.substr(copied));
    return out;
}

// ---- Pieces ------------------------------------------------------------------------------------

struct Who {
    std::string home;   // lowered ASCII letters
    std::string login;  // lowered ASCII letters
    explicit Who(const ReportIdentity& who) : home(ascii_lower(who.home)), login(ascii_lower(who.login)) {}
};

// One word: its home folders cut, the values of secret names redacted, the token rules on it or its
// parts, and the login name cut. `carry` holds what the word before leaves for this one.
std::string redact_word_in_text(std::string_view word, const std::optional<Cut>& cut, const Who& who,
                                Carry& carry, bool line_goes_on) {
    const std::string_view cut_word = cut ? std::string_view(cut->text) : word;
    const std::string secrets = SecretScan(cut_word, carry.awaiting, line_goes_on).run();
    std::string out;
    if (cut) {
        out = redact_parts(secrets, carry.bearer);
    } else {
        out = redact_word(secrets, carry.bearer);
        if (out == secrets && has_separator(secrets)) out = redact_parts(secrets, false);
    }
    // Punctuation alone between "Bearer" and its token leaves the token still to come.
    if (!core_of(word).empty()) carry.bearer = ends_with_bearer(word);
    return cut_login(out, who.login);
}

struct Piece {
    std::string_view word;
    std::string_view tail;  // the white space after the word
};

std::vector<Piece> split_pieces(std::string_view t) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < t.size();) {
        const auto [c, end] = next_char(t, at);
        if (is_white_space(c)) pieces.push_back({t.substr(start, at - start), t.substr(at, end - at)}), start = end;
        at = end;
    }
    if (start < t.size()) pieces.push_back({t.substr(start), {}});
    return pieces;
}

// A word that may go on a folder name split by a space: letters, digits and ".-_'" up to a path
// separator (`ends` true) or up to the end of the word.
bool continues_name(std::string_view word, bool ends) {
    std::size_t at = 0;
    while (at < word.size()) {
        const auto [c, end] = next_char(word, at);
        if (c == '/' || c == '\\') return ends && at > 0;
        if (!(is_letter_or_digit(c) || c == '.' || c == '-' || c == '_' || c == '\'')) return false;
        at = end;
    }
    return !ends && at > 0;
}

std::string scrub_decoded(std::string_view decoded, const Who& who) {
    const std::string elided = elide_quotes(decoded);
    const auto pieces = split_pieces(elided);
    std::string out;
    out.reserve(elided.size());
    Carry carry;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view word = pieces[i].word;
        std::string_view tail = pieces[i].tail;
        if (word.empty()) {
            out.append(tail);
            continue;
        }
        auto cut = cut_home_folders(word, who.home);
        // "C:\Users\Ann Smith\AppData": the folder name goes on over spaces up to its separator.
        std::string joined;
        if (cut && cut->open_name) {
            for (std::size_t extra = 1; extra <= 2 && i + extra < pieces.size(); ++extra) {
                const Piece& last = pieces[i + extra];
                bool fits = continues_name(last.word, true);
                for (std::size_t k = i; k < i + extra && fits; ++k)
                    fits = pieces[k].tail == " " && (k == i || continues_name(pieces[k].word, false));
                if (!fits) continue;
                for (std::size_t k = i; k < i + extra; ++k) joined.append(pieces[k].word).append(pieces[k].tail);
                joined.append(last.word);
                word = joined;
                tail = last.tail;
                i += extra;
                cut = cut_home_folders(word, who.home);
                break;
            }
        }
        bool line_goes_on = false;
        if (i + 1 < pieces.size()) {
            line_goes_on = true;
            for (std::size_t at = 0; at < tail.size();)
                if (const auto [c, end] = next_char(tail, at); is_line_break(c)) line_goes_on = false, at = tail.size();
                else at = end;
        }
        out.append(redact_word_in_text(word, cut, who, carry, line_goes_on));
        out.append(tail);
    }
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

std::string decode_report_escapes(std::string_view text) {
    Decoder decoder(text.size());
    decoder.feed(text);
    return decoder.take();
}

std::string redact_sensitive(std::string_view piece, const ReportIdentity& who) {
    const std::string decoded = decode_report_escapes(piece);
    const std::string_view p = decoded;
    std::size_t word_end = 0;
    for (std::size_t at = 0; at < p.size();) {
        const auto [c, end] = next_char(p, at);
        if (!is_white_space(c)) word_end = end;
        at = end;
    }
    const auto word = p.substr(0, word_end);
    if (word.empty()) return decoded;
    const Who lowered(who);
    Carry carry;
    std::string out = redact_word_in_text(word, cut_home_folders(word, lowered.home), lowered, carry, false);
    out.append(p.substr(word_end));
    return out;
}

std::string scrub_report_text(std::string_view text, const ReportIdentity& who) {
    return scrub_decoded(decode_report_escapes(text), Who(who));
}

std::string scrub_report_text(std::string_view text) { return scrub_report_text(text, current_report_identity()); }

}  // namespace tt
