// The key without a keychain, the key tail and the AI mode the status shows.
#include <gtest/gtest.h>

#include "ai/ai_key.h"
#include "ai/backends.h"
#include "platform/fake/memory_credentials.h"

namespace tt::test {
namespace {

TEST(AiKeyCommand, NoKeychainAnswersItsText) {
    EXPECT_EQ(set_ai_key(nullptr, "sk-ant").error(), no_storage_error().message);
    EXPECT_EQ(set_ai_key(nullptr, "").error(), no_storage_error().message);
}

TEST(AiKeyTail, LastFourCharactersOfTheTrimmedKey) {
    EXPECT_EQ(key_tail("ab"), "ab");
    EXPECT_EQ(key_tail("sk-12345"), "2345");
    EXPECT_EQ(key_tail("  sk-12345 \n"), "2345");
    EXPECT_EQ(key_tail("abcd"), "abcd");
    EXPECT_EQ(key_tail(""), "");
    EXPECT_EQ(key_tail("key-\u00E9\u00E9\u00E9\u00E9"), "\u00E9\u00E9\u00E9\u00E9");
    EXPECT_EQ(key_tail("k\u20AC1"), "k\u20AC1");
}

TEST(AiMode, FromSettingsAndKey) {
    MemoryCredentialStore keys;
    AiSettings settings;
    Json status = Json::object();
    const auto mode = [&] {
        serialize_ai_mode(status, ai_mode_of(settings, &keys));
        return status["ai"].get<std::string>();
    };
    EXPECT_EQ(mode(), "none");
    settings.on = true;
    EXPECT_EQ(mode(), "proxy");
    settings.own_key = true;
    EXPECT_EQ(mode(), "none");
    ASSERT_TRUE(keys.write(kAnthropicKeyAccount, "sk-ant"));
    EXPECT_EQ(mode(), "own");
    settings.on = false;
    EXPECT_EQ(mode(), "none");
    settings.on = true;
    serialize_ai_mode(status, ai_mode_of(settings, nullptr));
    EXPECT_EQ(status["ai"], "none");  // an unreadable keychain counts as no key
}

}  // namespace
}  // namespace tt::test
