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

}  // namespace tt

namespace tt {

bool is_valid_utf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

}  // namespace tt
