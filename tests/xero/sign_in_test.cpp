// Connecting Xero: PKCE and state, the authorize address, the token claims and the organisation
// choice; and the whole `xero_connect` with the fake Xero, the test playing the browser.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "net/http.h"
#include "store/push_schedule.h"
#include "store/xero_cache.h"
#include "support/test_app.h"
#include "xero/browser_shell.h"
#include "xero/loopback_client.h"
#include "xero/sign_in.h"
#include "xero/tokens.h"
#include "xero/xero_fixture.h"

namespace tt {
namespace {

// 32 bytes are 256 bits, and at 6 bits a character they need 43 characters without padding. The
// cast is needed because std::isalnum is undefined for negative char values.
bool is_base64url_43(const std::string& text) {
    if (text.size() != 43) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// The payload is encoded as given, valid JSON or not, so a test can put a broken one inside a
// well-formed token. The third segment is fixed and signs nothing.
std::string jwt(const std::string& payload_json) {
    return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(payload_json) + ".c2ln";
}

TEST(Pkce, ChallengeIsTheUnpaddedS256OfTheVerifier) {
    // The example pair of the PKCE standard.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two pairs are drawn because one alone could not show that verifiers are fresh. The state
    // must be a draw of its own: it travels in the authorize address, where the verifier must not
    // appear.
    const PkcePair a = make_pkce_pair();
    const PkcePair b = make_pkce_pair();
    const std::string state = random_token();
    EXPECT_TRUE(is_base64url_43(a.code_verifier));
    EXPECT_TRUE(is_base64url_43(a.code_challenge));
    EXPECT_EQ(a.code_challenge, pkce_challenge(a.code_verifier));
    EXPECT_NE(a.code_verifier, b.code_verifier);
    EXPECT_NE(state, a.code_verifier);
    EXPECT_TRUE(is_base64url_43(state));
}

TEST(Base64Url, DecodingIsStrict) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // "YQ" holds 12 bits, 8 for "a" and 4 spare zeros; "YR" has a spare bit set and is refused, so
    // each byte string has one accepted spelling. "Y" has too few bits for a byte. Padding and the
    // "+" of the ordinary alphabet are refused too.
    const std::vector<Case> cases{
        {"", ""},           {"YQ", "a"},          {"YWI", "ab"},        {"YWJj", "abc"},
        {"_-8", "\xff\xef"}, {"YR", std::nullopt}, {"Y", std::nullopt}, {"YQ==", std::nullopt},
        {"Y+8", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64url_decode(c.text), c.bytes);
    }
    EXPECT_EQ(base64url_encode("\xff\xef"), "_-8");
}

TEST(TokenClaims, PayloadsAreReadWithoutSignaturesAndFaultsGiveNoClaims) {
    // A null claim reads like an absent one, and an unknown member of another type does no harm.
    EXPECT_EQ(read_id_claims(jwt(R"({"email":"a@b.c","given_name":"Sam","family_name":null,"x":[1]})")),
              (IdClaims{"a@b.c", std::nullopt, "Sam", std::nullopt}));
    // Only the second segment is read: the signature may be anything.
    EXPECT_EQ(read_id_claims(jwt(R"({"preferred_username":"p@q.r"})") + "==").preferred_username, "p@q.r");
    // Trailing "=" on the payload segment itself is removed.
    const std::string padded = base64url_encode(R"({"alg":"none"})") + "." +
                               base64url_encode(R"({"preferred_username":"p@q.r"})") + "==.sig";
    EXPECT_EQ(read_id_claims(padded).preferred_username, "p@q.r");
    // Faults covered: no segments, a repeated member, a wrong type, an array for an object,
    // characters outside the alphabet, and text after the JSON.
    for (const std::string& bad : {std::string("no-dots"), jwt(R"({"email":"a","email":"b"})"), jwt(R"({"email":3})"),
                                  jwt(R"(["email"])"), std::string("a.!!!.c"), jwt(R"({"email":"a"} x)")}) {
        SCOPED_TRACE(bad);
        // It is all or nothing: the last payload starts with a good email, yet none of it is kept.
        EXPECT_EQ(read_id_claims(bad), IdClaims{});
    }
    EXPECT_EQ(read_access_claims(jwt(R"({"authentication_event_id":"ev-1"})")).authentication_event_id, "ev-1");
}

TEST(ChooseConnection, ThisSignInsEventFirstThenTheLatestUpdate) {
    auto org = [](std::string id, std::optional<std::string> event, std::optional<std::string> updated,
                  std::string type = "ORGANISATION") {
        return XeroConnection{id, "Name " + id, type, std::move(event), std::move(updated)};
    };
    // "d" has the newest date but is no organisation, so it must never be chosen. "a" and "e"
    // share a date to give a tie, and "b" has the oldest date, so only its event can make it win.
    const std::vector<XeroConnection> list{
        org("a", "ev-old", "2026-01-03T00:00:00"), org("b", "ev-new", "2026-01-01T00:00:00"),
        org("c", "ev-new", std::nullopt), org("d", "ev-new", "2026-01-09", "PRACTICE"),
        org("e", "ev-old", "2026-01-03T00:00:00"),
    };
    // "b", "c" and "d" carry the event. "d" drops out by type, and "b" beats "c" because "c" has
    // no date.
    EXPECT_EQ(choose_connection(list, AccessClaims{"ev-new"})->tenant_id, "b");
    // Without the claim, or with one that matches nothing: the greatest text, the later one on a tie.
    EXPECT_EQ(choose_connection(list, AccessClaims{})->tenant_id, "e");
    // An unmatched event falls back to the whole list, where "a" and "e" tie on 2026-01-03 and the
    // later entry is taken.
    EXPECT_EQ(choose_connection(list, AccessClaims{"ev-none"})->tenant_id, "e");
    // Dates are compared as text and not parsed: "2026-01" is greater than "2026" because it
    // continues the same prefix.
    EXPECT_EQ(choose_connection({org("x", std::nullopt, "2026"), org("y", std::nullopt, "2026-01")}, {})->tenant_id,
              "y");
    // A matching event does not make up for the wrong type; with no organisation in the list there
    // is no choice.
    EXPECT_FALSE(choose_connection({org("p", "ev-new", "2026", "PRACTICE")}, AccessClaims{"ev-new"}));
}

TEST(AuthorizeUrl, PairsInOrderFormEncoded) {
    test::ScopedEnv env;
    // The trailing slash must not be doubled when the path is added. In the query, spaces between
    // scopes become "+" and the redirect address is percent-encoded.
    env.set("TICKTALLY_XERO_LOGIN_URL", "https://login.example/");
    EXPECT_EQ(xero_authorize_url(read_service_addresses().xero_login, "", "http://localhost:47615/callback", "st-ate", "ch_al"),
              "https://login.example/identity/connect/authorize?response_type=code&client_id=&redirect_uri=http%3A%2F%2F"
              "localhost%3A47615%2Fcallback&scope=openid+profile+email+offline_access+projects&state=st-ate&"
              "code_challenge=ch_al&code_challenge_method=S256");
    // A plain http address for this host gives no authorize address at all, so the caller has
    // nothing to open.
    env.set("TICKTALLY_XERO_LOGIN_URL", "http://login.example");
    EXPECT_FALSE(xero_authorize_url(read_service_addresses().xero_login, "id", "r", "s", "c"));
}

using test::BrowserShell;

// Each test runs the real command against its own fake Xero, which is the base class, with its own
// app and a scripted browser. As a base, the fake and the environment it sets up exist before the
// app member is built.
class XeroConnectTest : public ::testing::Test, protected test::XeroFixture {
protected:
    XeroConnectTest() {
        // The same port has to appear in three places: where the browser calls back, the variable
        // the app reads for its listener, and the redirect address the fake Xero accepts. If one
        // differs, the sign-in cannot complete.
        browser.port = test::free_loopback_port();
        env.set("TICKTALLY_CALLBACK_PORT", std::to_string(browser.port));
        xero.redirect_uris = {"http://localhost:" + std::to_string(browser.port) + "/callback"};
        // With this pointer set, opening a browser lands in BrowserShell, which records the
        // address and plays the user's part. The app does not own it.
        app.context.shell = &browser;
    }

    // The browser acts while xero_connect is still waiting, so it is joined before a test looks at
    // the page, the location or anything a hook captured.
    Answer connect() {
        Answer answer = app.call("xero_connect");
        browser.join();
        return answer;
    }

    // The outer result tells whether the store could be read, the inner one whether a row exists.
    // A failed read is reported as a test failure here and then looks like no connection.
    std::optional<ConnectionRow> connection() {
        auto row = load_connection(*app.store);
        EXPECT_TRUE(row);
        return row ? *row : std::nullopt;
    }

    // A query value of the opened authorize address.
    std::string authorize_param(const std::string& name) {
        const std::string& url = browser.opened.at(0);
        // The leading "&" means the first parameter, which follows "?", is not found. The "="
        // keeps code_challenge apart from code_challenge_method.
        const auto start = url.find("&" + name + "=");
        if (start == std::string::npos) return {};
        // The 2 stands for "&" and "=": for "state" the value starts 7 characters after the match.
        // The value is returned still encoded.
        const auto from = start + name.size() + 2;
        // For the last parameter find gives npos, and the huge length that results makes substr
        // take the rest of the text.
        return url.substr(from, url.find('&', from) - from);
    }

    test::TestApp app;
    BrowserShell browser;
};

TEST_F(XeroConnectTest, SignsInConnectsTheOrganisationAndSyncs) {
    {
        // The wakeup is shared by the whole process, so an earlier test may have left kicked set.
        // It is cleared to let the check at the end prove that this sign-in set it. The block
        // releases the mutex before connect(), so the app can take it.
        std::lock_guard lock(push_queue_wakeup().mutex);
        push_queue_wakeup().kicked = false;
    }
    const Answer answer = connect();
    ASSERT_TRUE(answer.ok) << answer.body;

    ASSERT_EQ(browser.opened.size(), 1u);
    const std::string state = authorize_param("state");
    const std::string challenge = authorize_param("code_challenge");
    // rfind with position 0 only tries the start of the text, so a result of 0 means the address
    // begins with this prefix.
    EXPECT_EQ(browser.opened[0].rfind(xero.base_url() + "/identity/connect/authorize?response_type=code&client_id=" +
                                          xero.client_id + "&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                                          std::to_string(browser.port) +
                                          "%2Fcallback&scope=openid+profile+email+offline_access+projects&state=",
                                      0),
              0u)
        << browser.opened[0];
    EXPECT_TRUE(is_base64url_43(state));
    EXPECT_NE(browser.location.find("&state=" + state), std::string::npos) << "Xero hands the state back";

    // The code exchange sent the verifier whose S256 challenge the authorize address carried.
    const auto exchanges = xero.requests_to("POST", "/connect/token");
    ASSERT_EQ(exchanges.size(), 1u);
    const std::string& form = exchanges[0].body;
    const auto verifier_at = form.find("code_verifier=");
    ASSERT_NE(verifier_at, std::string::npos);
    // "code_verifier=" is 14 characters and a verifier 43. Its alphabet needs no percent-encoding,
    // so it can be cut from the form as it stands.
    const std::string verifier = form.substr(verifier_at + 14, 43);
    EXPECT_EQ(pkce_challenge(verifier), challenge);
    EXPECT_NE(verifier, state);

    // The page is the raw response, status line and headers included, which is why the checks
    // begin with "HTTP/1.1".
    ASSERT_TRUE(browser.page);
    EXPECT_EQ(browser.page->rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
    EXPECT_NE(browser.page->find("You're connected."), std::string::npos);
    EXPECT_NE(browser.page->find("<strong>Fernbrook Ltd</strong>"), std::string::npos);

    const auto row = connection();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tenant_id, test::kTenant);
    EXPECT_EQ(row->org_name, "Fernbrook Ltd");
    EXPECT_EQ(row->xero_user_id, test::kUser);
    EXPECT_EQ(row->user_name, "Sam Carter");
    EXPECT_EQ(row->email, "sam@example.com");
    EXPECT_TRUE(row->last_synced_at) << "the first sync ran";
    EXPECT_NE(answer.body.find("\"orgName\":\"Fernbrook Ltd\""), std::string::npos) << answer.body;
    EXPECT_NE(app.ok("list_projects").find("Website"), std::string::npos);
    // value_or turns a failed read into "no tokens", so this passes only if the read worked and
    // tokens are there.
    EXPECT_TRUE(load_xero_tokens(&app.credentials).value_or(std::nullopt));
    // The count must be back at 0 once the command has ended, whether it succeeded or failed; the
    // failing tests below check the same.
    EXPECT_EQ(push_busy_count.load(), 0u);
    std::lock_guard lock(push_queue_wakeup().mutex);
    EXPECT_TRUE(push_queue_wakeup().kicked) << "what fell due while signed out goes out now";
}

// Another account of the machine reads the authorize address from the browser's command line and calls
// the callback first with a code of its own: the app never sees that code and the user's sign-in goes on.
TEST_F(XeroConnectTest, AnotherAccountsCallbackNeverReachesTheSignIn) {
    if (!test::can_run_as_other_user()) GTEST_SKIP() << "cannot run a process as another account here";
    std::optional<std::string> attacker_saw;
    // The hook gets the callback address before the browser goes there, so the other account's
    // request arrives first. The address is returned unchanged so that the real callback still
    // works.
    browser.tamper = [&](std::string location) {
        // The state is the last parameter of the callback address, so everything after the 7
        // characters of "&state=" belongs to it.
        const std::string state = location.substr(location.find("&state=") + 7);
        attacker_saw = test::request_as_other_user(
            browser.port, "GET /callback?code=stolen-code&state=" + state + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        return location;
    };
    const Answer answer = connect();
    ASSERT_TRUE(answer.ok) << answer.body;
    // Empty text means the request ran and got no bytes back. Had the hook not run, the optional
    // would be unset and this would fail.
    EXPECT_EQ(attacker_saw, "") << "the other account's connection is closed without an answer";
    const auto exchanges = xero.requests_to("POST", "/connect/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].body.find("stolen-code"), std::string::npos);
    EXPECT_EQ(connection().value_or(ConnectionRow{}).org_name, "Fernbrook Ltd");
}

// No Secret Service (or a locked keyring): the grant just obtained is handed back, so none is left
// live at Xero that this computer could neither use nor end.
TEST_F(XeroConnectTest, TokensThatCannotBeSavedAreRevoked) {
    // Without a credential store the sign-in still gets through the code exchange, and fails only
    // when it comes to saving the tokens.
    app.context.credentials = nullptr;
    const Answer answer = connect();
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.body.find(no_storage_error().message), std::string::npos) << answer.body;
    const auto revocations = xero.requests_to("POST", "/connect/revocation");
    ASSERT_EQ(revocations.size(), 1u);
    const std::string& form = revocations[0].body;
    const auto token_at = form.find("token=");
    ASSERT_NE(token_at, std::string::npos) << form;
    // 6 is the length of "token=". The value ends at the next "&", or at the end of the form if
    // there is none.
    const std::string token = form.substr(token_at + 6, form.find('&', token_at) - token_at - 6);
    // An empty token would be no proof, since the check below asks the fake whether it still
    // accepts this very text.
    EXPECT_FALSE(token.empty());
    EXPECT_FALSE(xero.refresh_token_valid(token));
    EXPECT_NE(form.find("client_id=" + xero.client_id), std::string::npos);
    EXPECT_FALSE(connection());
}

TEST_F(XeroConnectTest, ThisSignInsOrganisationIsChosenAndAPracticeBesideItIsNoObstacle) {
    // Harbour was connected at an earlier sign-in and updated later; this sign-in ticks Fernbrook only.
    test::FakeXeroTenant harbour{test::kOtherTenantId, "Harbour Projects", {}, {}, true};
    harbour.users.push_back(test::FakeXeroUser{test::kUser, "Sam Carter", "sam@example.com"});
    // The earlier event and the later date pull apart on purpose: choosing by date alone would
    // pick Harbour, so only the match on this sign-in's event leads to Fernbrook.
    harbour.auth_event_id = "auth-event-earlier";
    harbour.updated_date_utc = "2026-06-01T00:00:00.0000000";
    xero.add_tenant(harbour);
    // A Practice Manager connection without a name, of no use to the app.
    test::FakeXeroTenant practice{"77777777-7777-4777-8777-777777777777", "", {}, {}, true};
    practice.tenant_type = "PRACTICEMANAGER";
    xero.add_tenant(practice);
    xero.consent_tenants = std::vector<std::string>{test::kTenant};

    const Answer answer = connect();
    ASSERT_TRUE(answer.ok) << answer.body;
    const auto row = connection();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->tenant_id, test::kTenant);
    EXPECT_EQ(row->org_name, "Fernbrook Ltd");
    // The search text includes the closing bracket, so the list must end after the two
    // organisations and the practice cannot be in it. Harbour is offered although it was not
    // chosen.
    EXPECT_NE(answer.body.find(R"("organisations":[{"tenantId":")" + std::string(test::kTenant) +
                               R"(","name":"Fernbrook Ltd"},{"tenantId":")" + test::kOtherTenantId +
                               R"(","name":"Harbour Projects"}])"),
              std::string::npos)
        << answer.body;
    // And every sync after it reads the list as well.
    EXPECT_TRUE(app.call("xero_sync").ok);
}

TEST_F(XeroConnectTest, AForeignCallbackGetsTheExpiredPageAndTheSignInGoesOn) {
    // Another local page calls the listener first, with a state of its own: it must not end the sign-in.
    std::optional<std::string> foreign;
    // This runs before the browser's own callback, so the listener has to answer a wrong state and
    // then keep accepting.
    browser.before_callback = [&] {
        test::LoopbackClient other(browser.port);
        other.send("GET /callback?code=stolen&state=not-this-sign-in HTTP/1.1\r\nHost: localhost\r\n\r\n");
        foreign = other.read_until_closed(60'000);
    };
    const Answer answer = connect();
    ASSERT_TRUE(answer.ok) << answer.body;
    ASSERT_TRUE(foreign);
    // A refused callback is still answered with 200; the page text alone tells the outcome.
    EXPECT_EQ(foreign->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(foreign->find("This sign-in link has expired."), std::string::npos);
    EXPECT_NE(foreign->find("error: invalid_state"), std::string::npos);
    ASSERT_TRUE(browser.page);
    EXPECT_NE(browser.page->find("You're connected."), std::string::npos);
    EXPECT_EQ(xero.requests_to("POST", "/connect/token").size(), 1u) << "only the browser's code was exchanged";
}

TEST_F(XeroConnectTest, CallbackFailuresEndWithTheirPageAndText) {
    // tokens_stored marks how far a sign-in got. The first three cases fail before any tokens are
    // issued. The last one fails after they were saved, at the first look at Projects, so they
    // stay although nothing is connected.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<std::string(std::string)> tamper;
        std::string message_prefix;
        std::string page_text;
        bool tokens_stored;
    };
    // The texts are captured by copy because the returned function outlives this call. If the text
    // to replace is missing, the address goes on unchanged.
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string location) {
            const auto at = location.find(from);
            if (at != std::string::npos) location.replace(at, from.size(), to);
            return location;
        };
    };
    auto keep = [](std::string location) { return location; };
    // Renaming "code" leaves a callback without one, while "?code=x" puts an extra character in
    // front of the real code so that the exchange is refused. The case that stores tokens comes
    // last, since all cases share one credential store and the others expect it empty.
    const std::vector<Case> cases{
        {"Xero error", [this] { xero.deny_next_authorization("access_denied"); }, keep,
         "Xero sign-in failed: access_denied", "Xero access wasn’t allowed.", false},
        {"missing code", [] {}, replace("?code=", "?nocode="), "Xero did not return an authorisation code.",
         "Something went wrong connecting to Xero.", false},
        {"refused code", [] {}, replace("?code=", "?code=x"), "Xero token request failed (400",
         "This sign-in link has expired.", false},
        {"no Projects", [this] {
             test::CannedAnswer forbidden;
             forbidden.status = 403;
             forbidden.body = "{}";
             // The 403 comes from the Projects users list, after the sign-in itself has worked,
             // and turns into a message that names the organisation.
             xero.fail_next("GET", "/projects.xro/2.0/projectsusers", forbidden);
         },
         keep, "Fernbrook Ltd doesn't have Xero Projects, or your Xero user can't use it. (GET ",
         "XERO PROJECTS NEEDED", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        browser.tamper = c.tamper;
        // The browser is shared by all cases: without the reset a page left by the previous case
        // could satisfy the checks of this one.
        browser.opened.clear();
        browser.page.reset();
        const Answer answer = connect();
        EXPECT_FALSE(answer.ok);
        // Only the start is compared, as some messages go on with details of the failed request.
        EXPECT_EQ(answer.body.rfind(c.message_prefix, 0), 0u) << answer.body;
        ASSERT_TRUE(browser.page);
        EXPECT_NE(browser.page->find(c.page_text), std::string::npos);
        EXPECT_NE(browser.page->find("<body class=\"failed\">"), std::string::npos);
        EXPECT_FALSE(connection()) << "nothing is connected";
        EXPECT_EQ(load_xero_tokens(&app.credentials).value_or(std::nullopt).has_value(), c.tokens_stored);
    }
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(XeroConnectTest, QuittingEndsASignInThatWaitsForTheBrowser) {
    // The browser takes the address but never calls back, so only the stop can end the wait.
    browser.follow = false;
    // The command blocks, so it runs on its own thread and this one is free to stop it. A jthread
    // also joins by itself if the test leaves early.
    std::jthread command([this] {
        const Answer answer = app.call("xero_connect");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, "Xero sign-in was stopped.");
    });
    // Once the listener takes connections the sign-in waits; a silent client holds it in its read.
    test::LoopbackClient* waiting = nullptr;
    // Connecting is retried until the listener is bound. The clients are kept so that the
    // connected one stays open, and behind unique_ptr so that the pointer to it stays valid when
    // the vector grows.
    std::vector<std::unique_ptr<test::LoopbackClient>> tries;
    while (!waiting) {
        tries.push_back(std::make_unique<test::LoopbackClient>(browser.port));
        if (tries.back()->connected()) waiting = tries.back().get();
    }
    stop_xero_sign_ins();
    command.join();
    // The held connection is closed without a byte, so stopping does not wait for a silent client
    // to finish its request.
    EXPECT_EQ(waiting->read_until_closed(5000), "");
    EXPECT_EQ(push_busy_count.load(), 0u);
}

TEST_F(XeroConnectTest, OnATeamNothingIsOpened) {
    // The row has the status signed_out: belonging to a team is enough to refuse, even when its
    // member is not signed in.
    ASSERT_TRUE(app.store->with([](Db& db) {
        db.run("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
               "VALUES ('t1', 'Team', 'signed_out', 'Sam', NULL, 0, 0)");
    }));
    EXPECT_EQ(app.error("xero_connect"),
              "You're on a team: your admin connects Xero for everyone. Leave the team in Settings to connect your "
              "own.");
    EXPECT_TRUE(browser.opened.empty());
    // No listener was bound.
    EXPECT_FALSE(test::LoopbackClient(browser.port).connected());
}

TEST_F(XeroConnectTest, WithoutAClientIdItSaysSoAndOpensNothing) {
    // A variable set to empty text must count as no id, even in a build that has one. Unsetting it
    // is tried only in a build without an id, since the built-in one would apply otherwise.
    std::vector<std::optional<std::string>> unset{std::string()};
    // A build without a built-in id and nothing set for the run.
    if (std::string_view(TT_XERO_CLIENT_ID).empty()) unset.push_back(std::nullopt);
    for (const auto& value : unset) {
        env.set("TICKTALLY_XERO_CLIENT_ID", value);
        const std::string text = app.error("xero_connect");
        EXPECT_EQ(text, kNoXeroClientIdMessage);
        // The text must name both the build setting and the run variable, so a reader learns
        // either way to supply the id.
        EXPECT_NE(text.find("TT_XERO_CLIENT_ID"), std::string::npos);
        EXPECT_NE(text.find("TICKTALLY_XERO_CLIENT_ID"), std::string::npos);
        EXPECT_TRUE(browser.opened.empty());
        EXPECT_FALSE(test::LoopbackClient(browser.port).connected()) << "no listener was bound";
    }
    // The refusal comes before any network use, not only before the browser opens.
    EXPECT_TRUE(xero.requests().empty());
    EXPECT_EQ(push_busy_count.load(), 0u);
}

// Clicking Connect again while the browser still has the first sign-in open: the second says so and
// opens nothing, and the first one still completes.
TEST_F(XeroConnectTest, ASecondSignInWhileOneWaitsPointsToTheOpenOne) {
    std::optional<Answer> second;
    // The second call is made from the browser's side while the first is still blocked in
    // connect(). The loop waits at most 1000 times 5 ms, so about 5 seconds, for the first to
    // reach its wait.
    browser.tamper = [&](std::string location) {
        // The first one goes on from opening the browser to its wait.
        for (int i = 0; i < 1000 && !waiting_for_browser(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        second = app.call("xero_connect");
        return location;
    };
    const Answer first = connect();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ok);
    EXPECT_EQ(second->body,
              "A Xero sign-in is already open in your browser. Finish it there, or try again after 5 minutes.");
    // One address in all: the second call added none, and the first was not restarted.
    EXPECT_EQ(browser.opened.size(), 1u);
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(connection().value_or(ConnectionRow{}).org_name, "Fernbrook Ltd");
}

TEST_F(XeroConnectTest, APortInUseIsReportedAndNoBrowserOpens) {
    // The port is taken with the app's own bind function. The result must live to the end of the
    // test, as it is what keeps the port in use.
    auto taken = bind_callback_listener(browser.port);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(app.error("xero_connect"), fmt::format("Could not listen on port {}: {} (os error {})", browser.port,
                                                     std::strerror(EADDRINUSE), EADDRINUSE));
    EXPECT_TRUE(browser.opened.empty());
}

// A program that holds [::1] on the port, where a browser goes first for localhost, would be handed
// the code and the state: the sign-in refuses with the port's text before the browser opens.
TEST_F(XeroConnectTest, AProgramOnTheIpv6LoopbackKeepsTheSignInFromStarting) {
    if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    // Only [::1] is held and the IPv4 loopback stays free, so a sign-in that looked at IPv4 alone
    // would start here.
    test::Ipv6PortHolder other(browser.port);
    ASSERT_TRUE(other.held());
    // Should the sign-in wait for the browser all the same, it is stopped once the browser comes back.
    browser.before_callback = [] { stop_xero_sign_ins(); };
    const Answer answer = app.call("xero_connect");
    const std::vector<std::string> other_saw = other.taken();
    browser.join();
    EXPECT_FALSE(answer.ok);
    // The text is the same as for a port taken on IPv4; the user is told of the port, not of the
    // address family.
    EXPECT_EQ(answer.body, fmt::format("Could not listen on port {}: {} (os error {})", browser.port,
                                       std::strerror(EADDRINUSE), EADDRINUSE));
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_EQ(other_saw, std::vector<std::string>{}) << "the other program was handed the callback";
    EXPECT_TRUE(xero.requests_to("POST", "/connect/token").empty());
}

// While the sign-in waits, no other program can bind [::1] beside it, and another account's callback
// over ::1 is closed unanswered: the browser lands on the app's own listener there.
TEST_F(XeroConnectTest, WhileTheSignInWaitsTheIpv6LoopbackIsTheAppsAlone) {
    if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    // Unset means the attempt was never made. Comparing with false below therefore fails both when
    // the bind succeeded and when the hook did not run.
    std::optional<bool> other_bound;
    std::optional<std::string> other_account_saw;
    // Where no second account can be used, that part is left out and the bind check still runs.
    const bool other_account = test::can_run_as_other_user();
    browser.tamper = [&](std::string location) {
        // The holder is a temporary that ends with this statement, so even a successful bind would
        // be released before the browser goes on.
        other_bound = test::Ipv6PortHolder(browser.port, true).held();
        if (other_account) {
            const std::string state = location.substr(location.find("&state=") + 7);
            other_account_saw = test::request_as_other_user(
                browser.port, "GET /callback?code=stolen-code&state=" + state + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
                test::Loopback::V6);
        }
        return location;
    };
    const Answer answer = connect();
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(other_bound, false) << "another program bound [::1] during the sign-in";
    if (other_account) {
        EXPECT_EQ(other_account_saw, "") << "the other account's connection is closed unanswered";
    }
    // Without this the test could pass over IPv4 and say nothing about who answers on [::1].
    EXPECT_TRUE(browser.reached_over_ipv6);
    ASSERT_TRUE(browser.page);
    EXPECT_NE(browser.page->find("You're connected."), std::string::npos);
    const auto exchanges = xero.requests_to("POST", "/connect/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].body.find("stolen-code"), std::string::npos);
    EXPECT_EQ(connection().value_or(ConnectionRow{}).org_name, "Fernbrook Ltd");
}

}  // namespace
}  // namespace tt
