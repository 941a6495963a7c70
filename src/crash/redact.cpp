#include "crash/redact.h"

#include <pwd.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

// ---- Text traced back to what was written -------------------------------------------------------

// The bytes of the written text that one byte of a derived text stands for, and whether that byte
// belongs to a replacement ("[redacted]", "~/", "…") rather than to the text itself.
struct Origin {
    std::uint32_t begin = 0;
    std::uint32_t end : 31 = 0;
    std::uint32_t put : 1 = 0;
};
// Offsets into the written text fit in 31 bits; longer texts are not read at all.
constexpr std::size_t kLongestText = (std::size_t{1} << 31) - 1;

Origin origin_of(std::size_t begin, std::size_t end, bool put) {
    Origin o;
    o.begin = static_cast<std::uint32_t>(begin);
    o.end = static_cast<std::uint32_t>(end & kLongestText) & 0x7FFFFFFFu;
    o.put = put ? 1u : 0u;
    return o;
}

struct TracedView {
    std::string_view text;
    const Origin* from = nullptr;

    std::size_t size() const { return text.size(); }
    TracedView sub(std::size_t b, std::size_t e) const { return {text.substr(b, e - b), from + b}; }
    // Whether the character at [at, end) stands as it was written: not decoded from an escape and
    // not part of a replacement.
    bool written(std::size_t at, std::size_t end) const {
        return !from[at].put && from[at].end - from[at].begin == end - at;
    }
    // The written bytes behind [b, e); an empty range at `b` when nothing is covered.
    Origin span(std::size_t b, std::size_t e) const {
        if (b < e) return origin_of(from[b].begin, from[e - 1].end, true);
        const std::size_t at = b < size() ? from[b].begin : (b > 0 ? from[b - 1].end : 0);
        return origin_of(at, at, true);
    }
};

// A text derived from the written one (decoded, elided, redacted), built by copying parts of another
// traced text and putting replacements in place of parts of it. What leaves the machine is the
// written text with the replacements put into it (`as_written`), so nothing that is not replaced
// changes, however the matching saw it.
class Traced {
public:
    std::string text;
    std::vector<Origin> from;

    void reserve(std::size_t n) {
        text.reserve(n);
        from.reserve(n);
    }
    TracedView view() const { return {text, from.data()}; }
    std::size_t size() const { return text.size(); }

    void copy(TracedView src, std::size_t b, std::size_t e) {
        text.append(src.text.substr(b, e - b));
        from.insert(from.end(), src.from + b, src.from + e);
    }
    void copy(TracedView src) { copy(src, 0, src.size()); }
    void put(std::string_view replacement, TracedView src, std::size_t b, std::size_t e) {
        put(replacement, src.span(b, e));
    }
    void put(std::string_view replacement, Origin origin) {
        origin.put = 1;
        text.append(replacement);
        from.insert(from.end(), replacement.size(), origin);
    }
};

// The written text with the replacements of `t` in their places.
std::string as_written(std::string_view written, const Traced& t) {
    std::string out;
    out.reserve(written.size());
    std::size_t pos = 0;  // the written text is given up to here
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Origin& o = t.from[i];
        if (o.put) {
            out.push_back(t.text[i]);
            pos = std::max<std::size_t>(pos, o.end);
        } else if (o.begin >= pos) {
            // The first byte of a character gives the whole of it as written, escape and all.
            out.append(written.substr(o.begin, o.end - o.begin));
            pos = o.end;
        }
    }
    return out;
}

// ---- Escapes ----------------------------------------------------------------------------------

// What an escape may stand for: no control character (an escaped line break stays escaped, so decoding
// adds no lines) and no surrogate.
bool decodable(UChar32 c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    return !U_IS_SURROGATE(c) && c <= 0x10FFFF;
}

// The ASCII character a compatibility form stands for (the fullwidth "＠" and "Ａ", the mathematical
// and circled letters, the superscript digits), or the character itself. White space keeps its place
// and its kind.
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

// Decodes percent-escapes (UTF-8 sequences of them included), "%uXXXX", "\uXXXX" (surrogate pairs
// included), "\u{X…}", "\xXX", "\/", numeric references (also without their ";"), named references and
// compatibility forms, to the end: what an escape decodes to is read again, so "%2540", "&#37;40" and
// "％４０" are "@" as well. Each decoded character remembers the written bytes it came from. Each
// character is appended once and each decoding shortens the output, so the work is linear in the text.
class Decoder {
public:
    explicit Decoder(std::size_t size) { out_.reserve(size); }

    void feed(std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const auto [c, end] = next_char(text, at);
            const Origin origin = origin_of(at, end, false);
            if (c < 0) {
                settle_number(-1);
                // Not UTF-8: passes as it is, byte by byte.
                for (std::size_t k = at; k < end; ++k)
                    append_byte(text[k], origin_of(k, k + 1, false));
            } else if (plain_ascii(c)) {
                append_byte(static_cast<char>(c), origin);
            } else {
                push(c, origin);
            }
            at = end;
        }
        settle_number(-1);
    }

    Traced take() { return std::move(out_); }

private:
    struct Pending {
        UChar32 c;
        Origin origin;
    };
    Traced out_;
    std::vector<Pending> pending_;

    std::string& s() { return out_.text; }

    // An ASCII character that can neither end an escape nor end a reference waiting for its end.
    bool plain_ascii(UChar32 c) {
        if (c >= 0x80 || !pending_.empty()) return false;
        const char ch = static_cast<char>(c);
        if (hex_digit_value(ch) >= 0 || ch == '/' || ch == ';' || ch == '}') return false;
        return s().empty() || hex_digit_value(s().back()) < 0;
    }

    void append_byte(char byte, Origin origin) {
        out_.text.push_back(byte);
        out_.from.push_back(origin);
    }

    void append(UChar32 c, Origin origin) {
        uint8_t bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool error = false;
        U8_APPEND(bytes, length, U8_MAX_LENGTH, c, error);
        if (error) return;
        for (int32_t k = 0; k < length; ++k) append_byte(static_cast<char>(bytes[k]), origin);
    }

    void push(UChar32 c, Origin origin) {
        while (true) {
            c = plain_form(c);
            // A reference without its semicolon ends at the first character that does not go on with it.
            if (auto decoded = bare_number(c)) {
                pending_.push_back({c, origin});
                c = decoded->c, origin = decoded->origin;
                continue;
            }
            append(c, origin);
            if (auto decoded = escape_at_end()) {
                c = decoded->c, origin = decoded->origin;
            } else if (!pending_.empty()) {
                c = pending_.back().c, origin = pending_.back().origin;
                pending_.pop_back();
            } else {
                return;
            }
        }
    }

    // What a settled reference decodes to may leave another one before it without its end ("&#x39"
    // then "&#x39" makes "&#x399"): each is settled in turn.
    void settle_number(UChar32 next) {
        while (auto decoded = bare_number(next)) push(decoded->c, decoded->origin);
    }

    // `count` hexadecimal digits at `at`, as a number; -1 when one is no digit.
    int32_t hex_at(std::size_t at, std::size_t count) {
        int32_t value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int digit = hex_digit_value(s()[at + k]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // "%XX" at `at`: its byte, or -1.
    int percent_at(std::size_t at) {
        if (at + 3 > s().size() || s()[at] != '%') return -1;
        return hex_at(at + 1, 2);
    }

    // The last `length` bytes of the output decode to `c`: they go, and `c` comes back with their origin.
    std::optional<Pending> take_tail(std::size_t length, UChar32 c) {
        if (!decodable(c)) return std::nullopt;
        const std::size_t n = s().size();
        const Origin origin = origin_of(out_.from[n - length].begin, out_.from[n - 1].end, false);
        out_.text.resize(n - length);
        out_.from.resize(n - length);
        return Pending{c, origin};
    }

    // "&#" and up to seven digits, or "&#x" and up to six hexadecimal digits, at the end of the output
    // and not continued by `next`: decoded and removed.
    std::optional<Pending> bare_number(UChar32 next) {
        // These may yet decode to a digit or be the semicolon that makes the reference whole.
        if (next == ';' || next == '%' || next == '\\' || next == '&') return std::nullopt;
        const std::string& t = s();
        const std::size_t n = t.size();
        if (n < 3 || hex_digit_value(t[n - 1]) < 0) return std::nullopt;
        std::size_t hex = 0;
        while (hex < 8 && hex < n && hex_digit_value(t[n - 1 - hex]) >= 0) ++hex;
        if (hex >= 1 && hex <= 6 && n >= hex + 3 && (t[n - hex - 1] == 'x' || t[n - hex - 1] == 'X') &&
            t[n - hex - 2] == '#' && t[n - hex - 3] == '&') {
            if (next >= 0 && next < 0x80 && hex_digit_value(static_cast<char>(next)) >= 0) return std::nullopt;
            return take_tail(hex + 3, hex_at(n - hex, hex));
        }
        std::size_t digits = 0;
        while (digits < 8 && digits < n && is_digit(t[n - 1 - digits])) ++digits;
        if (digits == 0 || digits > 7 || n < digits + 2 || t[n - digits - 1] != '#' || t[n - digits - 2] != '&')
            return std::nullopt;
        if (next >= '0' && next <= '9') return std::nullopt;
        const long value = std::strtol(t.c_str() + (n - digits), nullptr, 10);
        return take_tail(digits + 2, static_cast<UChar32>(value));
    }

    // A UTF-16 unit written as `intro` and four hexadecimal digits (`length` bytes in all) ending the
    // output; the second half of a pair takes the first half written the same way before it.
    std::optional<Pending> utf16_at_end(std::size_t length, std::string_view intro) {
        const std::size_t n = s().size();
        const int32_t unit = hex_at(n - 4, 4);
        if (unit < 0) return std::nullopt;
        if (!U16_IS_SURROGATE(unit)) return take_tail(length, unit);
        if (U16_IS_TRAIL(unit) && n >= 2 * length && s().compare(n - 2 * length, intro.size(), intro) == 0) {
            const int32_t lead = hex_at(n - length - 4, 4);
            if (lead >= 0 && U16_IS_LEAD(lead))
                return take_tail(2 * length, U16_GET_SUPPLEMENTARY(static_cast<UChar>(lead), static_cast<UChar>(unit)));
        }
        return std::nullopt;
    }

    std::optional<Pending> escape_at_end() {
        const std::string& t = s();
        const std::size_t n = t.size();
        if (n < 2) return std::nullopt;
        const char last = t[n - 1];
        if (last == '/' && t[n - 2] == '\\') return take_tail(2, '/');
        if (n < 3) return std::nullopt;
        if (last == ';') return reference_at_end();
        if (last == '}') return braced_at_end();
        if (hex_digit_value(last) < 0) return std::nullopt;
        if (const int byte = percent_at(n - 3); byte >= 0) {
            if (byte < 0x80) return take_tail(3, byte);
            if (U8_IS_TRAIL(byte)) return percent_sequence_at_end();
        }
        if (n >= 4 && t[n - 4] == '\\' && t[n - 3] == 'x') {
            if (const int32_t value = hex_at(n - 2, 2); value >= 0 && value < 0x80) return take_tail(4, value);
        }
        if (n >= 6 && t[n - 6] == '\\' && t[n - 5] == 'u') return utf16_at_end(6, "\\u");
        if (n >= 6 && t[n - 6] == '%' && (t[n - 5] == 'u' || t[n - 5] == 'U')) return utf16_at_end(6, "%u");
        return std::nullopt;
    }

    // "\u{X…}" with one to six hexadecimal digits, ending with the output.
    std::optional<Pending> braced_at_end() {
        const std::string& t = s();
        const std::size_t n = t.size();
        std::size_t digits = 0;
        while (digits < 7 && digits + 2 < n && hex_digit_value(t[n - 2 - digits]) >= 0) ++digits;
        if (digits == 0 || digits > 6 || n < digits + 4) return std::nullopt;
        const std::size_t open = n - 2 - digits;
        if (t[open] != '{' || t[open - 1] != 'u' || t[open - 2] != '\\') return std::nullopt;
        return take_tail(digits + 4, hex_at(open + 1, digits));
    }

    // A whole UTF-8 sequence written as percent-escapes ("%C3%A9"), ending with the output.
    std::optional<Pending> percent_sequence_at_end() {
        const std::size_t n = s().size();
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
    std::optional<Pending> reference_at_end() {
        const std::string& t = s();
        const std::size_t n = t.size();
        // The longest reference read is "&#x10FFFF;" or a name of eight letters.
        std::size_t amp = n - 1;
        while (amp > 0 && n - amp < 12 && t[amp] != '&') --amp;
        if (t[amp] != '&' || n - amp < 4) return std::nullopt;
        const std::string_view body(t.data() + amp + 1, n - amp - 2);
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

Traced decode(std::string_view text) {
    Decoder decoder(text.size());
    decoder.feed(text);
    return decoder.take();
}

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

// What stands between a pair of quotes becomes "…"; a quote left open runs to the end of the text.
// None: the text holds no quote.
std::optional<Traced> elide_quotes(TracedView t) {
    std::optional<Traced> out;
    UChar32 awaited = -1;
    std::size_t inner = 0, copied = 0;
    for (std::size_t at = 0; at < t.size();) {
        const auto [c, end] = next_char(t.text, at);
        if (awaited < 0) {
            awaited = closing_of(c);
            if (awaited >= 0) {
                if (!out) out.emplace().reserve(t.size());
                out->copy(t, copied, end);
                inner = end;
            }
        } else if (c == awaited) {
            out->put(kEllipsis, t, inner, at);
            copied = at;
            awaited = -1;
        }
        at = end;
    }
    if (!out) return out;
    if (awaited >= 0) out->put(kEllipsis, t, inner, t.size());
    else out->copy(t, copied, t.size());
    return out;
}

// ---- Secrets after their names, in URLs and in headers ------------------------------------------

enum class NameKind {
    other,
    // A plain word ("code", "token", "key"): its value is a secret in "name=value" and as a quoted key
    // ("'code': ..."), not in prose ("exit code: 1").
    weak,
    // A name that says what its value is ("access_token", "client_secret", "password"): also after
    // "name: " and "name = ".
    strong,
    // The value is a scheme and its credentials, to the end of the header's value.
    authorization,
    // The value is a list of cookies, to the end of the header's value.
    cookie,
};

NameKind classify_name(std::string_view name) {
    if (name.size() > 64 || name.size() < 3) return NameKind::other;
    char lowered[64];
    std::size_t length = 0;
    for (char c : name)
        if (c != '_' && c != '-') lowered[length++] = ascii_lower(c);
    const std::string_view n(lowered, length);
    if (n.ends_with("authorization")) return NameKind::authorization;
    if (n.ends_with("cookie")) return NameKind::cookie;
    constexpr std::string_view kWeak[] = {"code", "key", "state", "sig", "pwd", "pass", "auth", "session", "sid", "otp",
                                          "token", "signature", "credential", "credentials"};
    if (std::ranges::find(kWeak, n) != std::end(kWeak)) return NameKind::weak;
    constexpr std::string_view kStrongEndings[] = {
        "token", "secret", "password", "passwd", "passphrase", "passcode", "apikey", "privatekey", "accesskey",
        "secretkey", "signingkey", "codeverifier", "credential", "credentials", "creds", "signature", "sessionid",
        "authcode"};
    for (auto ending : kStrongEndings)
        if (n.ends_with(ending)) return NameKind::strong;
    return NameKind::other;
}

bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; }

// Where a value written after its name ends, besides white space: at a character that closes it in a
// query, a form, a header list or a literal.
bool ends_value(char c) {
    switch (c) {
    case '&': case '#': case ',': case ';': case '\'': case '"': case '`':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>': return true;
    default: return false;
    }
}

// The schemes of the Authorization header: a lone one at the end of its line has its credentials on
// the next line; any other lone word is the credentials themselves.
bool is_auth_scheme(std::string_view word) {
    constexpr std::string_view kSchemes[] = {"basic",     "bearer", "digest", "negotiate", "ntlm",  "token",
                                             "hoba",      "mutual", "oauth",  "dpop",      "gnap",  "privatetoken",
                                             "scram-sha-1", "scram-sha-256", "vapid", "aws4-hmac-sha256"};
    return std::ranges::any_of(kSchemes, [&](std::string_view s) { return ascii_iequal(word, s); });
}

// Finds the spans of a text that hold secrets, on the decoded view: the value after a secret's name (to
// the end of its parameter, its quoted string or its header, whatever escapes or spaces it holds), the
// user-info of a URL, a command line's "-u user:password", and the credentials of an Authorization or
// Cookie header, also when they stand on the line after the header's name. Every span is found by one
// walk over the text: each rule moves the walk past what it looked at, so the work is linear.
class SecretScan {
public:
    explicit SecretScan(TracedView t) : t_(t), s_(t.text) {}

    // The text with the secrets' spans replaced; none when it holds none.
    std::optional<Traced> run() {
        if (spans().empty()) return std::nullopt;
        Traced out;
        out.reserve(t_.size());
        std::size_t copied = 0;
        for (const auto& [b, e] : spans_) {
            out.copy(t_, copied, b);
            out.put(kRedacted, t_, b, e);
            copied = e;
        }
        out.copy(t_, copied, t_.size());
        return out;
    }

private:
    TracedView t_;
    std::string_view s_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::size_t line_end_cache_ = 0;
    std::size_t line_end_from_ = std::string_view::npos;
    std::size_t stop_cache_ = 0;
    std::size_t stop_from_ = std::string_view::npos;

    bool space_at(std::size_t at) const { return at < s_.size() && (s_[at] == ' ' || s_[at] == '\t'); }
    bool break_at(std::size_t at) const {
        if (at >= s_.size()) return false;
        const auto [c, end] = next_char(s_, at);
        return is_line_break(c);
    }
    // Written white space: an escaped space ("%20", "&nbsp;") belongs to the word it stands in.
    bool white_at(std::size_t at) const {
        if (at >= s_.size()) return false;
        const auto [c, end] = next_char(s_, at);
        return is_white_space(c) && t_.written(at, end);
    }
    std::size_t skip_spaces(std::size_t at) const {
        while (space_at(at)) ++at;
        return at;
    }

    // The end of the line that `at` stands in (before its line break).
    std::size_t line_end(std::size_t at) {
        if (line_end_from_ != std::string_view::npos && line_end_from_ <= at && at <= line_end_cache_)
            return line_end_cache_;
        std::size_t e = at;
        while (e < s_.size() && !break_at(e)) e = next_char(s_, e).end;
        line_end_from_ = at;
        return line_end_cache_ = e;
    }
    // The first character at or after `at` that ends a value, or the end of the line.
    std::size_t next_stop(std::size_t at) {
        if (stop_from_ != std::string_view::npos && stop_from_ <= at && at <= stop_cache_) return stop_cache_;
        std::size_t e = at;
        const std::size_t le = line_end(at);
        while (e < le && !ends_value(s_[e])) ++e;
        stop_from_ = at;
        return stop_cache_ = e;
    }
    // [b, e) without white space at its end.
    std::size_t trim_end(std::size_t b, std::size_t e) const {
        while (e > b) {
            std::size_t p = e - 1;
            while (p > b && (static_cast<unsigned char>(s_[p]) & 0xC0) == 0x80) --p;
            if (!is_white_space(next_char(s_, p).c)) break;
            e = p;
        }
        return e;
    }
    // The content of the line after the one that `at` stands in, without white space around it.
    std::pair<std::size_t, std::size_t> next_line(std::size_t at) {
        std::size_t b = line_end(at);
        if (b >= s_.size()) return {b, b};
        if (s_[b] == '\r' && b + 1 < s_.size() && s_[b + 1] == '\n') ++b;
        b = skip_spaces(next_char(s_, b).end);
        const std::size_t e = line_end(b);
        return {b, trim_end(b, e)};
    }

    void add(std::size_t b, std::size_t e) {
        if (e <= b || s_.substr(b).starts_with(kRedacted)) return;
        spans_.emplace_back(b, e);
    }

    const std::vector<std::pair<std::size_t, std::size_t>>& spans() {
        std::size_t at = 0;
        while (at < s_.size()) {
            const char c = s_[at];
            if (c == ':' && s_.substr(at, 3) == "://") {
                at = user_info(at);
            } else if (c == '-' && (at == 0 || white_at(at - 1)) && user_option_at(at)) {
                at = user_option(at);
            } else if (is_name_char(c) && (at == 0 || !is_name_char(s_[at - 1]))) {
                at = name_at(at);
            } else {
                ++at;
            }
        }
        return spans_;
    }

    // "scheme://user:password@host": the user-info goes, the host stays.
    std::size_t user_info(std::size_t colon) {
        std::size_t scheme = colon;
        while (scheme > 0 && (is_letter(s_[scheme - 1]) || is_digit(s_[scheme - 1]) || s_[scheme - 1] == '+' ||
                              s_[scheme - 1] == '.' || s_[scheme - 1] == '-'))
            --scheme;
        const std::size_t begin = colon + 3;
        if (scheme == colon || !is_letter(s_[scheme])) return begin;
        std::size_t end = begin, at_sign = std::string_view::npos;
        while (end < s_.size() && s_[end] != '/' && s_[end] != '?' && s_[end] != '#' && !white_at(end) &&
               !break_at(end)) {
            if (s_[end] == '@') at_sign = end;
            ++end;
        }
        if (at_sign == std::string_view::npos) return begin;
        add(begin, at_sign);
        return at_sign + 1;
    }

    std::size_t option_end(std::size_t at) const {
        while (at < s_.size() && is_name_char(s_[at])) ++at;
        return at;
    }
    bool user_option_at(std::size_t at) const {
        const std::string_view option = s_.substr(at, option_end(at) - at);
        return option == "-u" || option == "-U" || option == "--user" || option == "--proxy-user";
    }

    // "curl -u ann:hunter2", "--user=ann:hunter2", "--proxy-user ann:pw": the user and password go.
    std::size_t user_option(std::size_t at) {
        const std::size_t end = option_end(at);
        const std::size_t value = end < s_.size() && s_[end] == '=' ? end + 1 : skip_spaces(end);
        if (value == end) return end;
        std::size_t value_end = value;
        bool colon = false;
        while (value_end < s_.size() && !white_at(value_end) && !break_at(value_end)) colon |= s_[value_end++] == ':';
        if (colon) add(value, value_end);
        return std::max(value_end, end);
    }

    // A name: when it says that a secret follows and a separator follows it, the value goes.
    std::size_t name_at(std::size_t begin) {
        std::size_t end = begin;
        while (end < s_.size() && is_name_char(s_[end])) ++end;
        const NameKind kind = classify_name(s_.substr(begin, end - begin));
        if (kind == NameKind::other) return end;
        const bool quoted = begin > 0 && s_[begin - 1] == '\'' && end < s_.size() && s_[end] == '\'';
        const bool loose = kind != NameKind::weak || quoted;  // may stand apart from its separator
        std::size_t sep = quoted ? end + 1 : end;
        if (loose) sep = skip_spaces(sep);
        if (sep >= s_.size()) return end;
        const char sc = s_[sep];
        if (sc != '=' && sc != ':') return end;
        if (kind == NameKind::weak && sc == ':' && !quoted) return end;
        std::size_t value = sep + 1;
        if (sc == '=' && value < s_.size() && s_[value] == '>') ++value;
        value = skip_spaces(value);
        if (kind == NameKind::authorization || kind == NameKind::cookie) return header_value(value, kind);
        if (value >= s_.size()) return value;
        if (s_[value] == '\'') return quoted_value(value, NameKind::strong);
        return plain_value(value);
    }

    // A value in single quotes: to its closing quote, or to the end of its line when it has none.
    std::size_t quoted_value(std::size_t open, NameKind kind) {
        const std::size_t b = open + 1;
        const std::size_t le = line_end(b);
        std::size_t close = b;
        while (close < le && s_[close] != '\'') ++close;
        if (kind == NameKind::authorization) credentials(b, trim_end(b, close), false);
        else add(b, close);
        return close < le ? close + 1 : close;
    }

    // A value as it stands in a query, a form or a line: to written white space or to the character
    // that ends it; a form's value that holds spaces goes on to the "&" that begins the next parameter.
    std::size_t plain_value(std::size_t b) {
        const std::size_t stop = next_stop(b);
        std::size_t end = b;
        while (end < stop && !white_at(end)) end = next_char(s_, end).end;
        if (end < stop && s_[stop] == '&' && next_parameter_at(stop + 1)) end = stop;
        add(b, end);
        return end;
    }

    bool next_parameter_at(std::size_t at) const {
        std::size_t e = at;
        while (e < s_.size() && is_name_char(s_[e])) ++e;
        return e > at && e < s_.size() && s_[e] == '=';
    }

    // An Authorization or Cookie header's value: to the end of its line, or on the next line when its
    // own line holds nothing (or only the scheme).
    std::size_t header_value(std::size_t b, NameKind kind) {
        if (b < s_.size() && s_[b] == '\'') return quoted_value(b, kind);
        const std::size_t e = trim_end(b, line_end(b));
        if (kind == NameKind::cookie) {
            if (e > b) {
                add(b, e);
                return e;
            }
            const auto [nb, ne] = next_line(b);
            add(nb, ne);
            return std::max(e, ne);
        }
        return credentials(b, e, true);
    }

    // A scheme and its credentials in [b, e): the scheme stays, the credentials go.
    std::size_t credentials(std::size_t b, std::size_t e, bool may_go_on) {
        if (b >= e) {
            if (!may_go_on) return e;
            auto [nb, ne] = next_line(b);
            if (ne > nb) add(nb, ne);
            return std::max(e, ne);
        }
        std::size_t scheme_end = b;
        while (scheme_end < e && (is_name_char(s_[scheme_end]))) ++scheme_end;
        if (scheme_end == e) {
            // A lone word: a scheme whose credentials follow on the next line, or the credentials.
            if (may_go_on && is_auth_scheme(s_.substr(b, e - b))) {
                auto [nb, ne] = next_line(b);
                if (ne > nb) add(nb, ne);
                return std::max(e, ne);
            }
            add(b, e);
            return e;
        }
        if (scheme_end > b && is_letter(s_[b]) && (s_[scheme_end] == ' ' || s_[scheme_end] == '\t' ||
                                                   s_[scheme_end] == ':' || s_[scheme_end] == '=')) {
            const std::size_t creds = skip_spaces(scheme_end + (s_[scheme_end] == ':' || s_[scheme_end] == '=' ? 1 : 0));
            add(creds, e);
        } else {
            add(b, e);
        }
        return e;
    }
};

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
    Traced word;
    // The last cut was a "users" folder whose name ran to the end of the word: the name may go on
    // after a space ("C:\Users\Ann Smith\...").
    bool open_name = false;
};

// Every home-folder path of the word cut down to "~/" (or "~\"), and the user's own home folder to "~";
// none when the word holds no such path. Each marker is looked for again only once the cutting has
// passed the place where it was last found, so a word of many paths costs one pass per marker.
std::optional<Cut> cut_home_folders(TracedView w, std::string_view lower_home) {
    const std::string_view word = w.text;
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
        cut.word.copy(w, pos, begin);
        std::size_t end;
        cut.open_name = false;
        if (which == kOwn) {
            end = first + lower_home.size();
            while (word.substr(end).starts_with("/../")) {
                end += 4;
                while (end < word.size() && !is_path_separator(word[end])) ++end;
            }
            cut.word.put("~", w, begin, end);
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
            cut.word.put(end < word.size() ? "~" : which == kWindows ? "~\\" : "~/", w, begin, end);
        }
        any = true;
        pos = end;
    }
    if (!any) return std::nullopt;
    if (pos < word.size()) {
        cut.word.copy(w, pos, word.size());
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

// An "@" that stands for an address: not one beside what was redacted already (a URL's user-info, the
// address of a stack frame).
bool has_address_sign(std::string_view word) {
    for (auto p = word.find('@'); p != std::string_view::npos; p = word.find('@', p + 1))
        if (!word.substr(0, p).ends_with(kRedacted) && !word.substr(p + 1).starts_with(kRedacted)) return true;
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

bool is_address_char(char c) {
    return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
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

// A stack frame as WebKit writes it: "name@scheme://…" or "@scheme://…" (the name has no "@" and no
// ":"). Answers where the "@" stands.
std::optional<std::size_t> frame_sign(std::string_view word) {
    const auto at = word.find('@');
    if (at == std::string_view::npos || word.substr(0, at).find(':') != std::string_view::npos) return std::nullopt;
    std::size_t e = at + 1;
    if (e >= word.size() || !is_letter(word[e])) return std::nullopt;
    while (e < word.size() && (is_letter(word[e]) || is_digit(word[e]) || word[e] == '+' || word[e] == '.' ||
                               word[e] == '-'))
        ++e;
    if (word.substr(e, 3) != "://") return std::nullopt;
    return at;
}

// ---- Login name --------------------------------------------------------------------------------

bool is_letter_or_digit(UChar32 c) { return is_core_char(c) && c != '-' && c != '_' && c != '@'; }

// Every place where the login name stands apart from other letters and digits ("ann_backup",
// "root-laptop", "/ann/", "ANN"), but not inside a longer name ("annual").
std::optional<Traced> cut_login(TracedView w, std::string_view lower_login) {
    if (lower_login.empty()) return std::nullopt;
    const std::string_view word = w.text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    Traced out;
    std::size_t copied = 0;
    bool any = false;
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
        out.copy(w, copied, p);
        out.put(kRedacted, w, p, after);
        copied = after;
        any = true;
    }
    if (!any) return std::nullopt;
    out.copy(w, copied, word.size());
    return out;
}

// ---- Words -------------------------------------------------------------------------------------

struct Who {
    std::string home;   // lowered ASCII letters
    std::string login;  // lowered ASCII letters
    explicit Who(const ReportIdentity& who) : home(ascii_lower(who.home)), login(ascii_lower(who.login)) {}
};

// One word: its home folders cut, the token rules on it (a word with a home folder keeps its tokens,
// a stack frame its function name), real addresses in what the token rules leave, and the login name
// cut. `bearer` says whether this word is the token after "Bearer", and is set for the next word.
void redact_word_into(Traced& out, TracedView word, std::optional<Cut> cut, const Who& who, bool& bearer) {
    const auto [core_begin, core_end] = core_bounds(word.text);
    const std::string_view core = word.text.substr(core_begin, core_end - core_begin);
    std::optional<Traced> changed;
    auto current = [&] { return changed ? changed->view() : word; };
    auto apply = [&](std::optional<Traced> next) {
        if (next) changed = std::move(next);
    };
    if (cut) {
        changed = std::move(cut->word);
        apply(redact_addresses(current()));
    } else if (const auto sign = frame_sign(word.text)) {
        // The function name stays; the address after it is judged as a word of its own.
        const TracedView address = word.sub(*sign + 1, word.size());
        if (auto judged = redact_word(address, false)) {
            Traced whole;
            whole.copy(word, 0, *sign + 1);
            whole.copy(judged->view());
            changed = std::move(whole);
        }
        apply(redact_addresses(current()));
    } else {
        apply(redact_word(word, bearer));
    }
    // Punctuation alone between "Bearer" and its token leaves the token still to come.
    if (!core.empty()) bearer = is_bearer(core);
    apply(cut_login(current(), who.login));
    out.copy(current());
}

struct Piece {
    std::size_t begin, word_end, end;  // the word is [begin, word_end), its white space [word_end, end)
};

// Pieces end after written white space: an escaped space stays inside its word.
std::vector<Piece> split_pieces(TracedView t) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < t.size();) {
        const auto [c, end] = next_char(t.text, at);
        if (is_white_space(c) && t.written(at, end)) pieces.push_back({start, at, end}), start = end;
        at = end;
    }
    if (start < t.size()) pieces.push_back({start, t.size(), t.size()});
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

Traced redact_words(TracedView t, const Who& who) {
    const auto pieces = split_pieces(t);
    Traced out;
    out.reserve(t.size() + t.size() / 8);
    bool bearer = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        std::size_t word_end = piece.word_end, end = piece.end;
        if (word_end == piece.begin) {
            out.copy(t, word_end, end);
            continue;
        }
        // Every folder marker and the home folder hold a path separator.
        const bool path = t.text.substr(piece.begin, word_end - piece.begin).find_first_of("/\\") != std::string_view::npos;
        auto cut = path ? cut_home_folders(t.sub(piece.begin, word_end), who.home) : std::nullopt;
        // "C:\Users\Ann Smith\AppData": the folder name goes on over spaces up to its separator.
        if (cut && cut->open_name) {
            for (std::size_t extra = 1; extra <= 2 && i + extra < pieces.size(); ++extra) {
                const Piece& last = pieces[i + extra];
                bool fits = continues_name(t.text.substr(last.begin, last.word_end - last.begin), true);
                for (std::size_t k = i; k < i + extra && fits; ++k) {
                    const Piece& p = pieces[k];
                    fits = t.text.substr(p.word_end, p.end - p.word_end) == " " &&
                           (k == i || continues_name(t.text.substr(p.begin, p.word_end - p.begin), false));
                }
                if (!fits) continue;
                word_end = last.word_end;
                end = last.end;
                i += extra;
                cut = cut_home_folders(t.sub(piece.begin, word_end), who.home);
                break;
            }
        }
        redact_word_into(out, t.sub(piece.begin, word_end), std::move(cut), who, bearer);
        out.copy(t, word_end, end);
    }
    return out;
}

std::string scrub(std::string_view text, const ReportIdentity& who, bool elide) {
    if (text.size() > kLongestText) return std::string(kRedacted);
    const Traced decoded = decode(text);
    const std::optional<Traced> elided = elide ? elide_quotes(decoded.view()) : std::nullopt;
    const TracedView read = elided ? elided->view() : decoded.view();
    const std::optional<Traced> secrets = SecretScan(read).run();
    return as_written(text, redact_words(secrets ? secrets->view() : read, Who(who)));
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

std::string decode_report_escapes(std::string_view text) { return decode(text).text; }

std::string redact_sensitive(std::string_view piece, const ReportIdentity& who) { return scrub(piece, who, false); }

std::string scrub_report_text(std::string_view text, const ReportIdentity& who) { return scrub(text, who, true); }

std::string scrub_report_text(std::string_view text) { return scrub_report_text(text, current_report_identity()); }

}  // namespace tt
