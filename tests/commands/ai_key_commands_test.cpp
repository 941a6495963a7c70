// The key command through the dispatcher.
#include <gtest/gtest.h>

#include "ai/backends.h"
#include "support/test_app.h"

namespace tt::test {
namespace {

TEST(AiKeyCommand, StoresTrimmedAndClearsWithBlank) {
    TestApp app;
    EXPECT_EQ(app.ok("set_ai_key", R"({"key":"  sk-ant-abcdef\n"})"), "null");
    EXPECT_EQ(app.credentials.read(kAnthropicKeyAccount).value(), "sk-ant-abcdef");
    EXPECT_EQ(app.ok("set_ai_key", R"({"key":"  "})"), "null");
    EXPECT_FALSE(app.credentials.read(kAnthropicKeyAccount));
    EXPECT_EQ(app.ok("set_ai_key", R"({"key":""})"), "null");
}

}  // namespace
}  // namespace tt::test
