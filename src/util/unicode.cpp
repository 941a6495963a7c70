#include "util/unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include <glib.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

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

namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// One character-break iterator per thread: making one reads ICU's rules, which costs more than a cut.
UBreakIterator* character_breaks() {
    thread_local const std::unique_ptr<UBreakIterator, BreakIteratorClose> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* made = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            if (made) ubrk_close(made);
            made = nullptr;
        }
        return std::unique_ptr<UBreakIterator, BreakIteratorClose>(made);
    }();
    return it.get();
}

}  // namespace

std::string_view cut_at_grapheme(std::string_view text, std::size_t limit) {
    const std::string_view head = first_chars(text, limit);
    if (head.size() == text.size()) return text;
    // Whether a cluster ends at the cut depends on the one character after it (a joiner, an accent, the
    // second half of a flag), so the iterator sees the head and that character, never the rest.
    std::size_t window = head.size();
    (void)next_code_point(text, window);
    UBreakIterator* breaks = character_breaks();
    if (!breaks || window > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return head;

    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(window), &status);
    ubrk_setUText(breaks, &utext, &status);
    std::size_t cut = head.size();
    if (U_SUCCESS(status)) {
        const auto at = static_cast<std::int32_t>(head.size());
        // Not a boundary: the iterator stands on the next one, and the one before that is the last at
        // or before the cut (also where the cut falls inside a sequence ICU reads as one bad character).
        if (!ubrk_isBoundary(breaks, at)) {
            const std::int32_t before = ubrk_previous(breaks);
            cut = before == UBRK_DONE ? 0 : static_cast<std::size_t>(before);
        }
    }
    utext_close(&utext);
    return text.substr(0, std::min(cut, head.size()));
}

std::string_view cut_at_grapheme_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t chars = 0;
    for (std::size_t pos = 0;;) {
        std::size_t next = pos;
        (void)next_code_point(text, next);
        if (next > max_bytes) break;
        pos = next;
        ++chars;
    }
    return cut_at_grapheme(text, chars);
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
