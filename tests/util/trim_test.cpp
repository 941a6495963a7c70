#include <gtest/gtest.h>

#include "util/trim.h"

namespace tt {
namespace {

TEST(TrimWhiteSpace, CutsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view given, kept;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a  b  ", "a  b"},
        {"\u00A0\u2003x\u3000\u2029", "x"},
        {"\u0085x\u1680", "x"},
        {"x\u202F\u205F", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {" \u00E9 ", "\u00E9"},
        {" \xC2", "\xC2"},                   // a cut-off sequence is text, never eaten
        {"\xA0x\x85", "\xA0x\x85"},          // stray continuation bytes are text too
        {"\xC0\xA0x", "\xC0\xA0x"},          // an overlong space is not a space
        {"\xE0\x80\xA0x", "\xE0\x80\xA0x"},
        {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.given), c.kept) << c.given;
}

}  // namespace
}  // namespace tt
