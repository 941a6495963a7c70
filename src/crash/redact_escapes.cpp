#include "crash/redact_escapes.h"

#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "util/ascii.h"

namespace tt::redact {

namespace {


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

}  // namespace

Traced decode(std::string_view text) {
    Decoder decoder(text.size());
    decoder.feed(text);
    return decoder.take();
}

namespace {

UChar32 closing_of(UChar32 opening) {
    switch (opening) {
    case 0x22: return 0x22;
    case 0x60: return 0x60;
    case 0x2018: return 0x2019;
    case 0x201C: return 0x201D;
    default: return -1;
    }
}

}  // namespace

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

}  // namespace tt::redact
