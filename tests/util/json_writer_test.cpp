#include <gtest/gtest.h>

#include "util/json.h"

namespace tt {
namespace {

// The direct string writer must write exactly what the Json value writer writes, invalid UTF-8 included.
TEST(JsonWriter, DirectStringsMatchTheValueWriter) {
    const std::string cases[] = {
        "", "plain", "quote \" and \\ backslash", "line\nbreak\ttab\rreturn\b\f", std::string("nul\0byte", 8),
        "\x01\x1f control", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "bad \xff byte", "cut \xe2\x82", "\xed\xa0\x80 surrogate",
        "\xc0\xaf overlong", "\xf4\x90\x80\x80 too high",
    };
    for (const auto& text : cases) {
        std::string direct;
        append_json_string(direct, text);
        EXPECT_EQ(direct, dump_json(Json(text))) << text;
    }
}

}  // namespace
}  // namespace tt
