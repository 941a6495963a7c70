#pragma once
// Trimming of user texts (descriptions) at both ends.
#include <string_view>

namespace tt {

// The text without Unicode white space (spaces, tabs, line breaks, no-break and ideographic spaces ...)
// at either end. Invalid UTF-8 counts as text, so nothing but white space is ever cut.
std::string_view trim_white_space(std::string_view text);

}  // namespace tt
