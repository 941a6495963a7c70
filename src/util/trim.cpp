#include "util/trim.h"

#include <cstdint>
#include <optional>

namespace tt {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point encoded by exactly `bytes`, or none when they are not one well-formed UTF-8 sequence.
std::optional<char32_t> decode_one(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        length = 1;
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0Fu;
    } else {
        // Four-byte sequences hold no white space; treat them like any other text.
        return std::nullopt;
    }
    if (bytes.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3Fu);
    }
    // An overlong form (a space written in two bytes) is not a character.
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return std::nullopt;
    return c;
}

// Length of the white-space character at the start of `text`, 0 when there is none.
std::size_t leading_space(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
        if (auto c = decode_one(text.substr(0, n)); c && is_white_space(*c)) return n;
    return 0;
}

// Length of the white-space character at the end of `text`, 0 when there is none.
std::size_t trailing_space(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
        if (auto c = decode_one(text.substr(text.size() - n)); c && is_white_space(*c)) return n;
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace tt
