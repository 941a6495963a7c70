// The fake identity service itself: sign-in code exchange with PKCE, rotation and revocation behave as
// Xero documents them, so tests of sign-in and disconnect can rely on it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "xero/sign_in.h"
#include "xero/tokens.h"
#include "xero/xero_records.h"
#include "xero/xero_fixture.h"

namespace tt {
namespace {

std::string s256_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned i = 0; i < length; ++i) {
        bits = (bits << 8) | digest[i];
        count += 8;
        while (count >= 6) {
            out += kAlphabet[(bits >> (count - 6)) & 63];
            count -= 6;
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

class FakeXeroIdentityTest : public ::testing::Test, protected test::XeroFixture {
protected:
    FakeXeroIdentityTest() { xero.redirect_uris = {"http://127.0.0.1:47615/callback", "http://127.0.0.1:1/callback"}; }

    std::string authorize_url(const std::string& challenge, const std::string& redirect, const std::string& scope) {
        return xero.base_url() + "/identity/connect/authorize?response_type=code&client_id=" + xero.client_id +
               "&redirect_uri=" + percent_encode_path_segment(redirect) + "&scope=" + scope +
               "&state=st4te&code_challenge=" + challenge + "&code_challenge_method=S256";
    }
    // The code the authorize page hands back to the redirect address.
    std::string authorize(const std::string& challenge, const std::string& redirect = "http://127.0.0.1:47615/callback",
                          const std::string& scope = "openid%20projects%20offline_access") {
        HttpRequest request{"GET", authorize_url(challenge, redirect, scope), {}, {}, {}};
        auto reply = client.send(request);
        EXPECT_TRUE(reply && reply->status == 302);
        if (!reply) return {};
        const std::string location(reply->header("location").value_or(""));
        EXPECT_EQ(location.rfind(redirect + "?code=", 0), 0u) << location;
        EXPECT_NE(location.find("state=st4te"), std::string::npos);
        const auto start = location.find("code=") + 5;
        return location.substr(start, location.find('&', start) - start);
    }
    std::expected<TokenResponse, std::string> exchange(const std::string& code, const std::string& verifier) {
        return request_xero_token(client, xero.base_url(),
                                  {{"grant_type", "authorization_code"},
                                   {"client_id", xero.client_id},
                                   {"code", code},
                                   {"redirect_uri", "http://127.0.0.1:47615/callback"},
                                   {"code_verifier", verifier}});
    }

    HttpClient client;
};

TEST_F(FakeXeroIdentityTest, CodeExchangeChecksTheVerifierAndIsSingleUse) {
    const std::string verifier = "a-long-random-verifier-of-at-least-43-characters-0123456789";
    const std::string code = authorize(s256_challenge(verifier));
    auto exchanged = exchange(code, verifier);
    ASSERT_TRUE(exchanged) << exchanged.error();
    EXPECT_EQ(exchanged->expires_in, 1800);
    ASSERT_TRUE(exchanged->id_token);
    EXPECT_EQ(std::count(exchanged->id_token->begin(), exchanged->id_token->end(), '.'), 2);

    auto reused = exchange(code, verifier);
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), "Xero token request failed (400 Bad Request): {\"error\":\"invalid_grant\"}");

    const std::string other = authorize(s256_challenge(verifier));
    auto wrong_verifier = exchange(other, verifier + "x");
    ASSERT_FALSE(wrong_verifier);
    EXPECT_NE(wrong_verifier.error().find("invalid_grant"), std::string::npos);
}

TEST_F(FakeXeroIdentityTest, DeniedSignInRedirectsWithTheError) {
    xero.deny_next_authorization("access_denied");
    auto reply = client.send(HttpRequest{"GET",
                                         xero.base_url() + "/identity/connect/authorize?response_type=code&client_id=" +
                                             xero.client_id + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback" +
                                             "&scope=openid&state=s&code_challenge=x&code_challenge_method=S256",
                                         {}, {}, {}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("location"), "http://127.0.0.1:1/callback?error=access_denied&state=s");
}

TEST_F(FakeXeroIdentityTest, TheRegistrationDecidesRedirectScopeAndOfflineAccess) {
    // An address the app did not register ends on Xero's own error page.
    auto foreign = client.send(HttpRequest{"GET", authorize_url("x", "http://127.0.0.1:9/callback", "openid"), {}, {}, {}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 400);
    EXPECT_FALSE(foreign->header("location"));
    auto unknown = client.send(HttpRequest{"GET", authorize_url("x", "http://127.0.0.1:1/callback", "openid%20accounting.transactions"), {}, {}, {}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->header("location"), "http://127.0.0.1:1/callback?error=invalid_scope&state=st4te");

    // Without offline_access there is no refresh token.
    const std::string verifier(43, 'v');
    auto online = exchange(authorize(s256_challenge(verifier), "http://127.0.0.1:47615/callback", "openid%20projects"), verifier);
    ASSERT_FALSE(online);
    EXPECT_EQ(online.error(), kUnreadableTokenReply) << "the app needs the refresh token";
    const auto offline = exchange(authorize(s256_challenge(verifier)), verifier);
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_FALSE(offline->refresh_token.empty());
}

TEST_F(FakeXeroIdentityTest, AccessTokensNameTheSignInThatConnectedTheOrganisations) {
    test::FakeXeroTenant other{"t-other", "Harbour Projects", {}, {}, true};
    other.auth_event_id = "auth-event-earlier";
    xero.add_tenant(other);
    xero.consent_tenants = std::vector<std::string>{test::kTenant};
    const std::string verifier(43, 'w');
    const auto signed_in = exchange(authorize(s256_challenge(verifier)), verifier);
    ASSERT_TRUE(signed_in) << signed_in.error();
    const auto event = read_access_claims(signed_in->access_token).authentication_event_id;
    ASSERT_TRUE(event);

    HttpClient api;
    auto connections = fetch_connections(clock, api, xero.base_url(), signed_in->access_token);
    ASSERT_TRUE(connections) << connections.error();
    ASSERT_EQ(connections->size(), 2u);
    EXPECT_EQ((*connections)[0].auth_event_id, event) << "ticked at this sign-in";
    EXPECT_EQ((*connections)[1].auth_event_id, "auth-event-earlier");
}

TEST_F(FakeXeroIdentityTest, RefreshRotatesAndRevocationEndsTheGrant) {
    auto refreshed = request_xero_token(client, xero.base_url(),
                                        {{"grant_type", "refresh_token"},
                                         {"client_id", xero.client_id},
                                         {"refresh_token", tokens.refresh_token}});
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_FALSE(xero.refresh_token_valid(tokens.refresh_token));
    EXPECT_TRUE(xero.refresh_token_valid(refreshed->refresh_token));

    auto revoked = client.send(HttpRequest{"POST", xero.base_url() + "/connect/revocation", {},
                                           form_urlencode({{"token", refreshed->refresh_token},
                                                           {"client_id", xero.client_id}}),
                                           "application/x-www-form-urlencoded"});
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 200);
    EXPECT_FALSE(xero.refresh_token_valid(refreshed->refresh_token));
    auto connections = client.send(HttpRequest{"GET", xero.base_url() + "/connections",
                                               {{"Authorization", "Bearer " + refreshed->access_token}}, {}, {}});
    ASSERT_TRUE(connections);
    EXPECT_EQ(connections->status, 401) << "the grant's access tokens end with it";
}

}  // namespace
}  // namespace tt
