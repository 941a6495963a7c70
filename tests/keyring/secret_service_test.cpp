// The keychain against a real gnome-keyring. Run through scripts/with-keyring (ctest does), which gives
// the process its own session bus and a new keyring.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/secret_service_credentials.h"

namespace tt {
namespace {

using Kind = CredentialError::Kind;

// Reads and writes items by their attributes alone, as any other Secret Service client would.
const SecretSchema* any_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "test.Any";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// How many items the Secret Service holds for (service, account), asked over D-Bus directly.
int count_items(const std::string& account) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "hk.fernbrook.ticktally");
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    GVariant* unlocked = nullptr;
    GVariant* locked = nullptr;
    g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
    const int n = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return n;
}

// Stores raw bytes under (service, account), bypassing the store under test.
void store_raw(const std::string& account, const std::string& bytes) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(any_schema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                      "service", "hk.fernbrook.ticktally", "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

class SecretServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // Writing and deleting `xero-tokens` in the user's own keyring would sign them out.
        isolated_ = std::getenv("TT_KEYRING_SESSION") != nullptr;
        if (!isolated_) GTEST_FAIL() << "run through scripts/with-keyring";
    }
    void TearDown() override {
        if (!isolated_) return;
        for (const char* account : {"xero-tokens", "team-member", "calendar-links", "raw-bytes", "odd account ü"})
            (void)store.remove(account);
    }

    SecretServiceCredentialStore store;
    bool isolated_ = false;
};

TEST_F(SecretServiceTest, WritesReadsReplacesAndRemovesAnItem) {
    ASSERT_TRUE(store.write("xero-tokens", R"({"access_token":"a1"})").has_value());
    EXPECT_EQ(store.read("xero-tokens").value(), R"({"access_token":"a1"})");

    // Replacing keeps one item: a second one could make later reads answer the old text.
    ASSERT_TRUE(store.write("xero-tokens", "second").has_value());
    EXPECT_EQ(store.read("xero-tokens").value(), "second");
    EXPECT_EQ(count_items("xero-tokens"), 1);

    ASSERT_TRUE(store.remove("xero-tokens").has_value());
    EXPECT_EQ(count_items("xero-tokens"), 0);
    auto gone = store.read("xero-tokens");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, Kind::NoEntry);
    EXPECT_EQ(gone.error().message, "No matching credential found");
}

TEST_F(SecretServiceTest, MissingItemIsNoEntryForReadAndRemove) {
    auto read = store.read("calendar-links");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NoEntry);
    EXPECT_EQ(read.error().message, "No matching credential found");

    auto removed = store.remove("calendar-links");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, Kind::NoEntry);
    EXPECT_EQ(removed.error().message, "No matching credential found");
}

TEST_F(SecretServiceTest, AccountsAreSeparateItems) {
    ASSERT_TRUE(store.write("xero-tokens", "tokens").has_value());
    ASSERT_TRUE(store.write("team-member", "member").has_value());
    EXPECT_EQ(store.read("team-member").value(), "member");

    ASSERT_TRUE(store.remove("team-member").has_value());
    EXPECT_EQ(store.read("xero-tokens").value(), "tokens");
    EXPECT_EQ(store.read("team-member").error().kind, Kind::NoEntry);
}

TEST_F(SecretServiceTest, ItemsAreKeyedByServiceAndAccount) {
    // Written by the store, found by the two attributes alone; written by attributes, read by the store.
    ASSERT_TRUE(store.write("team-member", "member").has_value());
    EXPECT_EQ(count_items("team-member"), 1);
    store_raw("calendar-links", "[]");
    EXPECT_EQ(store.read("calendar-links").value(), "[]");
}

TEST_F(SecretServiceTest, KeepsEveryByteOfTextSecrets) {
    const std::vector<std::string> secrets = {
        "",
        "héllo wörld ✓ 𝄞",
        std::string("before\0after", 12),
        std::string(8192, 'k'),
        "line one\nline two\r\n\ttab",
    };
    for (const auto& secret : secrets) {
        ASSERT_TRUE(store.write("odd account ü", secret).has_value());
        auto back = store.read("odd account ü");
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, secret);
    }
}

TEST_F(SecretServiceTest, ValueThatIsNotTextIsBadEncoding) {
    for (const std::string& bytes : {std::string("\xff\xfe"), std::string("ok\xc3"), std::string("\xed\xa0\x80")}) {
        store_raw("raw-bytes", bytes);
        auto read = store.read("raw-bytes");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, Kind::BadEncoding);
        EXPECT_EQ(read.error().message, "Password data is not valid UTF-8");
    }
    // Still an item: it can be removed.
    EXPECT_TRUE(store.remove("raw-bytes").has_value());
}

// Without a reachable Secret Service every call fails with the system's reason, and not as NoEntry:
// callers must not take a broken keyring for "nothing stored". Runs in a fresh process, before the
// bus connection is made.
TEST(SecretServiceUnreachable, FailuresCarryTheSystemMessageAndNoSecret) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tt-bus", 1);
            SecretServiceCredentialStore store;
            const std::string prefix = "Couldn't access platform storage: ";
            bool ok = true;
            auto check = [&](const CredentialError& e) {
                ok = ok && e.kind == Kind::PlatformFailure && e.message.starts_with(prefix) &&
                     e.message.size() > prefix.size() && e.message.find("s3cret-value") == std::string::npos;
                std::fprintf(stderr, "%s\n", e.message.c_str());
            };
            auto read = store.read("xero-tokens");
            if (read) ok = false; else check(read.error());
            auto write = store.write("xero-tokens", "s3cret-value");
            if (write) ok = false; else check(write.error());
            auto remove = store.remove("xero-tokens");
            if (remove) ok = false; else check(remove.error());
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Couldn't access platform storage: ");
}

}  // namespace
}  // namespace tt
