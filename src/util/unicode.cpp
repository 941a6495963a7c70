#include "util/unicode.h"

#include <glib.h>

namespace tt {

std::string to_lower_unicode(std::string_view text) {
    const auto length = static_cast<gssize>(text.size());
    gchar* valid = g_utf8_make_valid(text.data(), length);
    gchar* lower = g_utf8_strdown(valid, -1);
    std::string out(lower ? lower : "");
    g_free(lower);
    g_free(valid);
    return out;
}

bool is_unicode_alnum(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)) != 0; }

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const gchar* start = text.data() + pos;
    const auto left = static_cast<gssize>(text.size() - pos);
    const gunichar c = g_utf8_get_char_validated(start, left);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(g_utf8_next_char(start) - start);
    return static_cast<char32_t>(c);
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; seen < limit && pos < text.size(); ++seen) (void)next_code_point(text, pos);
    return text.substr(0, pos);
}

}  // namespace tt

namespace tt {

bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr) != 0;
}

std::string make_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid ? valid : "");
    g_free(valid);
    return out;
}

}  // namespace tt
