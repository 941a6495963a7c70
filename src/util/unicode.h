#pragma once
// Unicode-aware text helpers over UTF-8 (GLib's tables).
#include <string>
#include <string_view>

namespace tt {

// Full Unicode lower-casing. Invalid UTF-8 sequences become U+FFFD first.
std::string to_lower_unicode(std::string_view text);

// Whether the code point is a letter or a digit of any script.
bool is_unicode_alnum(char32_t c);

// Decodes one code point at `pos` (advancing it); an invalid sequence gives U+FFFD and one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The first `limit` characters of the text, never half of one; each byte of an invalid sequence
// counts as a character of its own, so no input can hide its length from the cut.
std::string_view first_chars(std::string_view text, std::size_t limit);

// The text cut for display: at most `limit` characters (counted as first_chars counts them), ending
// where a reader's character ends, so an emoji sequence, a flag or a letter with its accents is kept
// whole or left out whole. A first character longer than the limit leaves nothing. Only the start of
// the text is looked at, so a huge text costs no more than a short one.
std::string_view cut_at_grapheme(std::string_view text, std::size_t limit);

// The same cut with the limit in bytes: the longest start of at most `max_bytes` bytes that ends where
// a reader's character ends.
std::string_view cut_at_grapheme_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace tt

namespace tt {

bool is_valid_utf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

}  // namespace tt
