// The user's Anthropic key in a real gnome-keyring: stored trimmed, replaced, removed, shown by its
// tail only. Run through scripts/with-keyring (ctest does).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/backends.h"
#include "ai/ai_key.h"
#include "platform/linux/secret_service_credentials.h"

namespace tt {
namespace {

class AiKeyKeyringTest : public testing::Test {
protected:
    void SetUp() override {
        // Deleting the key in the user's own keyring would lose it.
        isolated_ = std::getenv("TT_KEYRING_SESSION") != nullptr;
        if (!isolated_) GTEST_FAIL() << "run through scripts/with-keyring";
    }
    void TearDown() override {
        if (isolated_) (void)keychain.remove(kAnthropicKeyAccount);
    }

    SecretServiceCredentialStore keychain;
    bool isolated_ = false;
};

TEST_F(AiKeyKeyringTest, SetReplaceAndClearRoundTrip) {
    ASSERT_TRUE(set_ai_key(&keychain, "  sk-ant-api03-first\n"));
    EXPECT_EQ(keychain.read("anthropic-api-key").value(), "sk-ant-api03-first");
    EXPECT_EQ(load_ai_key(&keychain).value(), "sk-ant-api03-first");
    EXPECT_EQ(key_tail(*load_ai_key(&keychain).value()), "irst");

    ASSERT_TRUE(set_ai_key(&keychain, "sk-ant-api03-second"));
    EXPECT_EQ(load_ai_key(&keychain).value(), "sk-ant-api03-second");

    const AiSettings own{true, true, AiModel::Haiku, false};
    EXPECT_EQ(ai_mode_of(own, &keychain), AiMode::Own);

    // A blank key clears it; clearing again is no failure.
    ASSERT_TRUE(set_ai_key(&keychain, " \t "));
    EXPECT_EQ(load_ai_key(&keychain).value(), std::nullopt);
    EXPECT_EQ(ai_mode_of(own, &keychain), AiMode::None);
    ASSERT_TRUE(set_ai_key(&keychain, ""));
    EXPECT_EQ(load_ai_key(&keychain).value(), std::nullopt);
}

}  // namespace
}  // namespace tt
