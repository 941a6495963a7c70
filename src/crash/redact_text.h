#pragma once
// What the scrub's rule families share: the character classes they judge by, and a text traced back to
// what was written, so that each rule reads decoded text while what leaves is the written text with
// only the found spans replaced. Internal to the scrub (crash/redact*.cpp and their tests).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tt::redact {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

inline bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline bool is_line_break(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

inline bool is_core_char(UChar32 c) {
    if (c < 0) return false;
    if (c == '-' || c == '_' || c == '@') return true;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One character of `text` at `at`: its code point (negative for a byte that is no well-formed UTF-8)
// and the offset after it.
struct Char {
    UChar32 c;
    std::size_t end;
};
inline Char next_char(std::string_view text, std::size_t at) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return {c, static_cast<std::size_t>(i)};
}

// A letter or a digit of any script.
inline bool is_letter_or_digit(UChar32 c) { return is_core_char(c) && c != '-' && c != '_' && c != '@'; }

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

inline Origin origin_of(std::size_t begin, std::size_t end, bool put) {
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
std::string as_written(std::string_view written, const Traced& t);

// The first place at or after `from` where `lower_needle` stands in `text`, ASCII letters in any case.
std::size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, std::size_t from);

}  // namespace tt::redact
