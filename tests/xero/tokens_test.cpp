#include "xero/tokens.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fake/memory_credentials.h"
#include "xero/xero_fixture.h"

namespace tt {
namespace {

using test::CannedAnswer;

// A keychain whose every operation fails with a platform error.
class BrokenCredentialStore final : public CredentialStore {
public:
    std::expected<std::string, CredentialError> read(std::string_view) override {
        return std::unexpected(platform_failure("the keyring is locked"));
    }
    std::expected<void, CredentialError> write(std::string_view, std::string_view) override {
        return std::unexpected(platform_failure("the keyring is locked"));
    }
    std::expected<void, CredentialError> remove(std::string_view) override {
        return std::unexpected(platform_failure("the keyring is locked"));
    }
};

TEST(TokenSetJson, IsCompactWithTheKeysInOrderAndReadsBack) {
    const TokenSet tokens{"acc", "ref", 1'700'000'123'456};
    EXPECT_EQ(token_set_json(tokens),
              R"({"access_token":"acc","refresh_token":"ref","expires_at_ms":1700000123456})");
    EXPECT_EQ(parse_token_set(token_set_json(tokens)), tokens);
    EXPECT_EQ(parse_token_set(R"({"expires_at_ms":5,"extra":[1],"refresh_token":"r","access_token":"a"})"),
              (TokenSet{"a", "r", 5}))
        << "any key order, unknown keys ignored";
}

TEST(TokenSetJson, StoredValuesThatAreNotATokenSetGiveTheReadersText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"access_token":"a","refresh_token":"r"})", "missing field `expires_at_ms`"},
        {R"({"access_token":"a","refresh_token":"r","expires_at_ms":1.0})", "invalid type: floating point `1.0`"},
        {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at_ms":1})", "duplicate field `access_token`"},
        {R"(["a","r",1])", "invalid type"},
        {"not json", "line 1"},
    };
    for (const auto& [stored, expected] : cases) {
        auto read = parse_token_set(stored);
        ASSERT_FALSE(read) << stored;
        EXPECT_NE(read.error().find(expected), std::string::npos) << stored << " -> " << read.error();
    }
}

TEST(TokenSetJson, ABrokenStoredValueIsNeverQuoted) {
    auto read = parse_token_set(R"({"access_token":"SECRET-ACCESS","refresh_token":SECRET-REFRESH})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().find("SECRET"), std::string::npos) << read.error();
}

TEST(LoadXeroTokens, MissingItemIsNoTokensAndKeychainFailuresAreTheirText) {
    MemoryCredentialStore keychain;
    auto none = load_xero_tokens(&keychain);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    BrokenCredentialStore broken;
    auto failed = load_xero_tokens(&broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't access platform storage: the keyring is locked");

    auto no_store = load_xero_tokens(nullptr);
    ASSERT_FALSE(no_store);
    EXPECT_EQ(no_store.error(), "No default store has been set, so cannot search or create entries");
}

TEST(SaveXeroTokens, ExpiryIsNowPlusLifetimeAndFailuresSayTheTokensWereNotSaved) {
    MemoryCredentialStore keychain;
    auto saved = save_xero_tokens(&keychain, TokenResponse{"a2", 1800, "r2", "id"}, 1'000'000);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (TokenSet{"a2", "r2", 1'000'000 + 1'800'000}));
    EXPECT_EQ(keychain.read(kXeroTokensAccount), token_set_json(*saved)) << "the id token is not kept";

    BrokenCredentialStore broken;
    auto failed = save_xero_tokens(&broken, TokenResponse{"a", 1, "r", {}}, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not save rotated Xero tokens: Couldn't access platform storage: the keyring is locked");
}

class XeroTokensTest : public ::testing::Test, protected test::XeroFixture {
protected:
    // Stores the fixture's tokens as expiring `left_ms` from now.
    TokenSet store_tokens(std::int64_t left_ms) {
        TokenSet set{tokens.access_token, tokens.refresh_token, clock.now_ms() + left_ms};
        EXPECT_TRUE(keychain.write(kXeroTokensAccount, token_set_json(set)));
        return set;
    }
    TokenSet stored() {
        auto loaded = load_xero_tokens(&keychain);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : TokenSet{};
    }

    MemoryCredentialStore keychain;
    HttpClient client;
    const ServiceAddress identity{xero.base_url()};
};

TEST_F(XeroTokensTest, RefreshesOnlyWhenLessThanTwoMinutesAreLeft) {
    struct Case {
        std::int64_t left_ms;
        bool refreshed;
    };
    for (const Case c : {Case{120'000, false}, Case{119'999, true}, Case{-3'600'000, true}, Case{3'600'000, false}}) {
        SCOPED_TRACE(c.left_ms);
        tokens = xero.issue_tokens();
        const TokenSet before = store_tokens(c.left_ms);
        const int refreshes = xero.token_refresh_count();
        auto got = get_xero_access_token(clock, &keychain, client, identity);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(xero.token_refresh_count() - refreshes, c.refreshed ? 1 : 0);
        if (c.refreshed) {
            EXPECT_NE(got->access_token, before.access_token);
            EXPECT_NE(got->refresh_token, before.refresh_token) << "the fake rotates refresh tokens";
            EXPECT_EQ(got->expires_at_ms, clock.now_ms() + xero.access_token_lifetime_s * 1000);
            EXPECT_EQ(stored(), *got) << "the new set is saved";
        } else {
            EXPECT_EQ(*got, before);
        }
    }
}

TEST_F(XeroTokensTest, WithoutStoredTokensNothingIsSent) {
    auto got = get_xero_access_token(clock, &keychain, client, identity);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Not signed in to Xero. Connect again from Settings.");

    ASSERT_TRUE(keychain.write(kXeroTokensAccount, R"({"access_token":"a","refresh_token":"r"})"));
    got = get_xero_access_token(clock, &keychain, client, identity);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "missing field `expires_at_ms`");
    EXPECT_TRUE(xero.requests().empty());
}

TEST_F(XeroTokensTest, ARefusedRefreshLeavesTheStoredSetAlone) {
    const TokenSet before = store_tokens(1'000);
    xero.fail_next("POST", "/connect/token", CannedAnswer{400, R"({"error":"invalid_grant"})", {}});
    auto got = get_xero_access_token(clock, &keychain, client, identity);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Xero sign-in has expired. Connect again from Settings. "
                           "(Xero token request failed (400 Bad Request): {\"error\":\"invalid_grant\"})");
    EXPECT_EQ(stored(), before);

    // The same refresh token works on the next try.
    auto retried = get_xero_access_token(clock, &keychain, client, identity);
    ASSERT_TRUE(retried) << retried.error();
}

TEST_F(XeroTokensTest, AnUnreadableTokenReplyIsNeverQuoted) {
    const TokenSet before = store_tokens(1'000);
    for (const std::string& reply : {std::string(R"({"access_token":"LEAKED-TOKEN","expires_in":1800})"),
                                     std::string(R"({"access_token":"LEAKED-TOKEN","expires_in":"1800","refresh_token":"x"})"),
                                     std::string("LEAKED-TOKEN")}) {
        xero.fail_next("POST", "/connect/token", CannedAnswer{200, reply, {}});
        auto got = get_xero_access_token(clock, &keychain, client, identity);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), std::string("Xero sign-in has expired. Connect again from Settings. (") +
                                   std::string(kUnreadableTokenReply) + ")");
        EXPECT_EQ(got.error().find("LEAKED"), std::string::npos);
    }
    EXPECT_EQ(stored(), before);
}

TEST_F(XeroTokensTest, TheRefreshFormCarriesTheClientIdOfTheEnvironment) {
    store_tokens(0);
    ASSERT_TRUE(get_xero_access_token(clock, &keychain, client, identity));
    const auto sent = xero.requests_to("POST", "/connect/token").at(0);
    EXPECT_EQ(sent.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&client_id=" + xero.client_id + "&refresh_token=" +
                             percent_encode_path_segment(tokens.refresh_token));

    env.set("TICKTALLY_XERO_CLIENT_ID", std::nullopt);
    EXPECT_EQ(xero_client_id(), TT_XERO_CLIENT_ID);
    env.set("TICKTALLY_XERO_CLIENT_ID", "");
    EXPECT_EQ(xero_client_id(), "") << "an empty value is used as it is";
}

TEST_F(XeroTokensTest, ConcurrentCallersShareOneRefresh) {
    // Refresh tokens rotate: a second refresh with the same token would be refused and lose the session.
    store_tokens(10'000);
    constexpr int kCallers = 6;
    std::vector<std::expected<TokenSet, std::string>> results(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                HttpClient own;
                results[static_cast<std::size_t>(i)] = get_xero_access_token(clock, &keychain, own, identity);
            });
    }
    EXPECT_EQ(xero.token_refresh_count(), 1);
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, stored());
    }
    EXPECT_TRUE(xero.refresh_token_valid(stored().refresh_token));
}

TEST_F(XeroTokensTest, KeychainFailureOnSaveIsReported) {
    BrokenCredentialStore broken;
    auto refreshed = refresh_xero_tokens(clock, &broken, client, identity, TokenSet{"a", tokens.refresh_token, 0});
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().rfind("Could not save rotated Xero tokens: ", 0), 0u);
}

TEST_F(XeroTokensTest, ForcedRefreshReportsRotationPersistenceAndExpiry) {
    auto none = force_refresh_xero_tokens(clock, &keychain, client, identity);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Not signed in to Xero.");

    const TokenSet old = store_tokens(3'600'000);  // far from expiry: refreshed all the same
    auto report = force_refresh_xero_tokens(clock, &keychain, client, identity);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, (ForceRefreshReport{true, true, clock.now_ms() + xero.access_token_lifetime_s * 1000}));
    EXPECT_NE(stored().refresh_token, old.refresh_token);
    EXPECT_EQ(force_refresh_report_json(*report),
              fmt::format(R"({{"rotated":true,"persisted":true,"expiresAtMs":{}}})", report->expires_at_ms));

    // An identity service that hands back the same refresh token: not rotated.
    const std::string same = stored().refresh_token;
    xero.fail_next("POST", "/connect/token",
                   CannedAnswer{200, fmt::format(R"({{"access_token":"a9","expires_in":60,"refresh_token":"{}"}})", same), {}});
    report = force_refresh_xero_tokens(clock, &keychain, client, identity);
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->rotated);
    EXPECT_TRUE(report->persisted);
    EXPECT_EQ(report->expires_at_ms, clock.now_ms() + 60'000);
}

}  // namespace
}  // namespace tt
