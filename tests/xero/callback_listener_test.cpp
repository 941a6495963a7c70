// The sign-in's loopback listener: what it answers, which clients it drops, its limits and its
// deadline; and the reading of the callback's query.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <vector>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "platform/fake/fake_clock.h"
#include "xero/callback_listener.h"
#include "xero/loopback_client.h"

namespace tt {
namespace {

constexpr std::string_view kState = "expected-state-0123456789-abcdefghijklmnopq";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr int kPatienceMs = 5000;

CallbackUrl url(std::string_view target) {
    auto parsed = parse_callback_target(target);
    EXPECT_TRUE(parsed) << target;
    return parsed.value_or(CallbackUrl{});
}

TEST(CallbackTarget, PathsAreNormalisedLikeABrowserAddress) {
    struct Case {
        std::string target;
        std::optional<std::string> path;
        std::optional<std::string> query;
    };
    const std::vector<Case> cases{
        {"/callback?state=x", "/callback", "state=x"},
        {"", "/", std::nullopt},
        {"/callback/", "/callback/", std::nullopt},
        {"/Callback", "/Callback", std::nullopt},
        {"/a/../callback", "/callback", std::nullopt},
        {"/a/%2E%2e/callback?", "/callback", ""},
        {"/./callback#frag", "/callback", std::nullopt},
        {"/../../callback?a=1#x", "/callback", "a=1"},
        {":8080/callback", "/callback", std::nullopt},
        {":99999/callback", std::nullopt, std::nullopt},
        {":port/callback", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto parsed = parse_callback_target(c.target);
        ASSERT_EQ(parsed.has_value(), c.path.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, *c.path);
        EXPECT_EQ(parsed->query, c.query);
    }
}

TEST(CallbackQuery, ParamsAreFormDecodedAndTheFirstOfANameWins) {
    const auto u = url("/callback?code=a+b%2Fc%zz&&state=one&state=two&flag&bad=%FF");
    EXPECT_EQ(query_param(u, "code"), "a b/c%zz");
    EXPECT_EQ(query_param(u, "state"), "one");
    EXPECT_EQ(query_param(u, "flag"), "");
    EXPECT_EQ(query_param(u, "bad"), "\xEF\xBF\xBD");
    EXPECT_EQ(query_param(u, "missing"), std::nullopt);
    EXPECT_EQ(query_param(url("/callback"), "code"), std::nullopt);
}

TEST(CallbackQuery, StateThenErrorThenCode) {
    const std::string s(kState);
    struct Case {
        std::string query;
        CallbackResult expected;
    };
    auto fail = [](std::string code, std::string message, CallbackPageKind kind) {
        return CallbackResult(std::unexpected(CallbackError{std::move(code), std::move(message), std::nullopt, kind}));
    };
    const auto invalid_state = fail("invalid_state", "Sign-in response did not match this request. Please try again.",
                                    CallbackPageKind::LinkExpired);
    const std::string permission =
        "Your Xero user can't connect apps to this organisation. Ask a Xero admin to tick Connected apps on your "
        "user (Settings → Users), or connect a different organisation.";
    const std::vector<Case> cases{
        {"code=abc&state=" + s, CallbackResult("abc")},
        {"code=a+b%2Fc&state=" + s, CallbackResult("a b/c")},
        {"code=&state=" + s, CallbackResult("")},
        {"code=abc&state=wrong", invalid_state},
        {"code=abc", invalid_state},
        {"code=abc&state=", invalid_state},
        {"state=wrong&error=access_denied", invalid_state},
        {"state=" + s + "&state=wrong&code=abc", CallbackResult("abc")},
        {"state=wrong&state=" + s + "&code=abc", invalid_state},
        {"state=" + s + "&error=access_denied",
         fail("access_denied", "Xero sign-in failed: access_denied", CallbackPageKind::Cancelled)},
        {"state=" + s + "&error=access_denied&error_description=user+said+no&code=abc",
         fail("access_denied", "Xero sign-in failed: access_denied (user said no)", CallbackPageKind::Cancelled)},
        {"state=" + s + "&error=access_denied&error_description=Missing+TenantConsent+right",
         fail("access_denied", permission, CallbackPageKind::PermissionNeeded)},
        {"state=" + s + "&error=server_error&error_description=tenantconsent",
         fail("server_error", "Xero sign-in failed: server_error (tenantconsent)", CallbackPageKind::Failed)},
        {"state=" + s, fail("missing_code", "Xero did not return an authorisation code.", CallbackPageKind::Failed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(read_callback_query(url("/callback?" + c.query), kState), c.expected);
    }
}

class CallbackServerTest : public ::testing::Test {
protected:
    void start(CallbackServerOptions options = {}) {
        auto listener = bind_callback_listener(0);
        ASSERT_TRUE(listener) << listener.error();
        port = listener->port;
        server = std::async(std::launch::async, [this, l = std::move(*listener), options]() mutable {
            return run_callback_server(std::move(l), std::string(kState), clock, stop.get_token(), options);
        });
    }

    bool still_waiting() { return server.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout; }
    ~CallbackServerTest() override {
        stop.request_stop();
        if (server.valid()) server.wait();
    }

    // Sends one request line (and a header) and answers what came back before the server closed.
    std::optional<std::string> ask(std::string_view request) {
        test::LoopbackClient client(port);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.read_until_closed(kPatienceMs);
    }

    // Finishes the wait with a good callback and answers its code.
    std::string finish(test::Loopback on = test::Loopback::V4) {
        test::LoopbackClient client(port, on);
        client.send("GET /callback?code=the-code&state=" + std::string(kState) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        auto accepted = server.get();
        EXPECT_TRUE(accepted) << accepted.error();
        if (!accepted) return {};
        EXPECT_TRUE(accepted->connection.write_all("page"));
        accepted->connection.close();
        EXPECT_EQ(client.read_until_closed(kPatienceMs), "page");
        return accepted->result.value_or("");
    }

    FakeClock clock;
    std::stop_source stop;
    std::future<std::expected<AcceptedCallback, std::string>> server;
    std::uint16_t port = 0;
};

TEST_F(CallbackServerTest, OtherPathsGetA404AndTheWaitGoesOn) {
    start();
    EXPECT_EQ(ask("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"), kNotFound);
    EXPECT_EQ(ask("GET\r\n\r\n"), kNotFound);
    EXPECT_EQ(ask("GET /callback/?state=x HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(ask("GET /Callback HTTP/1.1\r\n\r\n"), kNotFound);
    // The method is not looked at, and ".." reaches the callback path.
    test::LoopbackClient client(port);
    client.send("POST /x/../callback?code=a+b%2Fc&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n");
    auto accepted = server.get();
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->result, CallbackResult("a b/c"));
    // The listener is closed as soon as the callback is read.
    EXPECT_FALSE(test::LoopbackClient(port).connected());
}

TEST_F(CallbackServerTest, AForeignStateGetsTheExpiredPageAndTheWaitGoesOn) {
    start();
    const auto page = ask("GET /callback?code=x&state=not-this-one HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
    EXPECT_NE(page->find("This sign-in link has expired."), std::string::npos);
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(finish(), "the-code");
}

TEST_F(CallbackServerTest, ABadRequestLineIsClosedWithoutAnAnswer) {
    start();
    // 8 KiB without a line feed: dropped, however the client goes on.
    EXPECT_EQ(ask("GET /" + std::string(9000, 'a')), "");
    // Not UTF-8.
    EXPECT_EQ(ask("GET /\xff\xfe HTTP/1.1\r\n\r\n"), "");
    // A target that is no address.
    EXPECT_EQ(ask("GET :99999/callback HTTP/1.1\r\n\r\n"), "");
    // A long line under the limit is read.
    EXPECT_EQ(ask("GET /" + std::string(8000, 'a') + " HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(finish(), "the-code");
}

TEST_F(CallbackServerTest, ASilentClientIsDroppedAndTheCallbackStillLands) {
    start();
    test::LoopbackClient silent(port);
    ASSERT_TRUE(silent.connected());
    std::optional<std::string> answer;
    for (int i = 0; i < 40 && !answer; ++i) {
        clock.advance(500);
        answer = silent.read_until_closed(50);
    }
    ASSERT_EQ(answer, "") << "the silent client was never dropped";
    EXPECT_EQ(finish(), "the-code");
}

TEST_F(CallbackServerTest, AClientThatTricklesBytesIsDroppedAtItsDeadline) {
    start();
    test::LoopbackClient trickle(port);
    ASSERT_TRUE(trickle.connected());
    trickle.send("GET /");
    std::optional<std::string> answer;
    // A byte every fake second keeps each receive inside its 2 s; only the connection's own deadline
    // ends it.
    for (int i = 0; i < 30 && !answer; ++i) {
        trickle.send("a");
        answer = trickle.read_until_closed(100);
        if (!answer) clock.advance(1000);
    }
    ASSERT_EQ(answer, "") << "the trickling client was never dropped";
    EXPECT_EQ(finish(), "the-code");
}

TEST_F(CallbackServerTest, NoCallbackWithinTheWaitTimesOutAndClosesThePort) {
    start();
    std::future_status status = std::future_status::timeout;
    for (int i = 0; i < 200 && status != std::future_status::ready; ++i) {
        clock.advance(60'000);
        status = server.wait_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, std::future_status::ready);
    const auto outcome = server.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Timed out waiting for Xero sign-in.");
    EXPECT_FALSE(test::LoopbackClient(port).connected());
}

// The attack: another account reads the authorize address (state included) from the browser's command
// line, gets a code of its own for it and calls the callback first.
const std::string kAttackerCallback =
    "GET /callback?code=attacker-code&state=" + std::string(kState) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

TEST_F(CallbackServerTest, ACallbackFromAnotherAccountIsClosedAndTheBrowserStillLands) {
    if (!test::can_run_as_other_user()) GTEST_SKIP() << "cannot run a process as another account here";
    start();
    EXPECT_EQ(test::request_as_other_user(port, kAttackerCallback), "");
    EXPECT_TRUE(still_waiting()) << "another account's callback ended the sign-in";
    // The same over the IPv6 loopback, which a browser tries first for localhost.
    if (test::has_ipv6_loopback()) {
        EXPECT_EQ(test::request_as_other_user(port, kAttackerCallback, test::Loopback::V6), "");
        EXPECT_TRUE(still_waiting()) << "another account's callback over ::1 ended the sign-in";
    }
    EXPECT_EQ(finish(test::has_ipv6_loopback() ? test::Loopback::V6 : test::Loopback::V4), "the-code");
}

// Run as root, the app once took a client that had already closed its end for one of its own: a socket
// no process holds any more shows the owner 0.
TEST_F(CallbackServerTest, AClientOfAnotherAccountThatClosesAtOnceIsNotTakenForOurs) {
    if (!test::can_run_as_other_user()) GTEST_SKIP() << "cannot run a process as another account here";
    start();
    ASSERT_TRUE(test::send_and_close_as_other_user(port, kAttackerCallback, 8));
    EXPECT_TRUE(still_waiting()) << "a closed client of another account ended the sign-in";
    EXPECT_EQ(finish(), "the-code");
}

// Another account opens and closes connections from 64 loops at once: each is closed at once at a cost
// that does not grow with the machine's sockets, and the browser's callback still lands within 5 s.
TEST_F(CallbackServerTest, AFloodOfConnectionsFromAnotherAccountCannotKeepTheCallbackOut) {
    if (!test::can_run_as_other_user()) GTEST_SKIP() << "cannot run a process as another account here";
    start();
    test::OtherUserFlood flood(port, 64);
    ASSERT_TRUE(flood.started());
    // Long enough for the flood to be in full swing and the system's tables to fill up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto sent = std::chrono::steady_clock::now();
    test::LoopbackClient browser(port);
    ASSERT_TRUE(browser.connected());
    ASSERT_TRUE(browser.send("GET /callback?code=the-code&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n"));
    const bool landed = server.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(landed) << "the callback was kept out for " << waited.count() << " ms";
    auto accepted = server.get();
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->result, CallbackResult("the-code"));
}

TEST_F(CallbackServerTest, ConnectionsOfOtherAccountsAreNeverRead) {
    // The owner as the system's tables give it, for every connection but the first.
    std::atomic<int> seen{0};
    CallbackServerOptions options;
    options.peer_uid = [&seen](int fd) -> std::optional<uid_t> {
        if (seen++ == 0) return ::geteuid() + 1;
        return loopback_peer_uid(fd);
    };
    start(options);
    EXPECT_EQ(ask(kAttackerCallback), "");
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(finish(), "the-code");
    EXPECT_EQ(seen.load(), 2);
}

TEST(CallbackListener, TheClientsOwnerIsReadFromTheSystemsTables) {
    auto listener = bind_callback_listener(0);
    ASSERT_TRUE(listener) << listener.error();
    test::LoopbackClient client(listener->port);
    ASSERT_TRUE(client.connected());
    Socket connection(::accept(listener->socket.fd(), nullptr, nullptr));
    ASSERT_TRUE(connection.valid());
    EXPECT_EQ(loopback_peer_uid(connection.fd()), ::geteuid());
    if (listener->socket6.valid()) {
        test::LoopbackClient client6(listener->port, test::Loopback::V6);
        ASSERT_TRUE(client6.connected());
        Socket connection6(::accept(listener->socket6.fd(), nullptr, nullptr));
        ASSERT_TRUE(connection6.valid());
        EXPECT_EQ(loopback_peer_uid(connection6.fd()), ::geteuid()) << "the owner of an IPv6 client";
    }

    constexpr std::string_view kTable =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B9FF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0\n"
        "   1: 0100007F:9C40 0100007F:B9FF 06 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n"
        "   2: 0100007F:9C41 0100007F:B9FF 01 00000000:00000000 00:00000000 00000000 65534        0 7 1 0 20 4\n"
        "   3: 0100007F:B9FF 0100007F:9C41 01 00000000:00000000 00:00000000 00000000  1000        0 8 1 0 20 4\n"
        "   4: 0100007F:9C43 0100007F:B9FF 05 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n";
    EXPECT_EQ(socket_owner_in_table(kTable, "0100007F:9C41", "0100007F:B9FF"), uid_t{65534});
    EXPECT_EQ(socket_owner_in_table(kTable, "0100007F:B9FF", "0100007F:9C41"), uid_t{1000});
    // A socket in TIME_WAIT shows no owner; an unknown one is not there.
    EXPECT_EQ(socket_owner_in_table(kTable, "0100007F:9C40", "0100007F:B9FF"), std::nullopt);
    // Nor does one that its process has closed (still waiting for the other end's FIN).
    EXPECT_EQ(socket_owner_in_table(kTable, "0100007F:9C43", "0100007F:B9FF"), std::nullopt);
    EXPECT_EQ(socket_owner_in_table(kTable, "0100007F:9C42", "0100007F:B9FF"), std::nullopt);
    EXPECT_EQ(socket_owner_in_table("", "0100007F:9C41", "0100007F:B9FF"), std::nullopt);
}

TEST_F(CallbackServerTest, SlowClientsCannotKeepTheCallbackOut) {
    start();
    std::vector<std::unique_ptr<test::LoopbackClient>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<test::LoopbackClient>(port));
        ASSERT_TRUE(slow.back()->connected()) << i;
    }
    test::LoopbackClient browser(port);
    ASSERT_TRUE(browser.send("GET /callback?code=the-code&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n"));
    std::int64_t waited_ms = 0;
    while (server.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready && waited_ms < 10'000) {
        clock.advance(250);
        waited_ms += 250;
    }
    ASSERT_EQ(server.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the callback was kept out for 10 s";
    auto accepted = server.get();
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->result, CallbackResult("the-code"));
}

TEST(CallbackListener, ASecondListenerOnThePortIsRefused) {
    auto first = bind_callback_listener(0);
    ASSERT_TRUE(first) << first.error();
    const std::uint16_t port = first->port;
    const auto second = bind_callback_listener(port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), fmt::format("Could not listen on port {}: {} (os error {})", port,
                                          std::strerror(EADDRINUSE), EADDRINUSE));

    // Another process that asks to share the port is refused too: the listener never offers sharing.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The redirect names localhost, which a browser reaches on ::1 first where the machine has it: the
// port is held on both loopback addresses, by the listener alone, or the sign-in does not start.
TEST(CallbackListener, BothLoopbackAddressesAreHeldOrTheListenerIsRefused) {
    if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    auto listener = bind_callback_listener(0);
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(listener->socket6.valid());
    EXPECT_TRUE(test::LoopbackClient(listener->port, test::Loopback::V6).connected());
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "asking to share the port" : "plainly");
        EXPECT_FALSE(test::Ipv6PortHolder(listener->port, share).held()) << "another program bound [::1] beside it";
    }

    // Another program holds [::1] alone: the listener fails with the port's text and leaves 127.0.0.1
    // free, so no half of a sign-in waits.
    const std::uint16_t port = test::free_loopback_port();
    test::Ipv6PortHolder other(port);
    ASSERT_TRUE(other.held());
    const auto refused = bind_callback_listener(port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("Could not listen on port {}: {} (os error {})", port,
                                           std::strerror(EADDRINUSE), EADDRINUSE));
    EXPECT_FALSE(test::LoopbackClient(port).connected()) << "the IPv4 half was left listening";
}

TEST_F(CallbackServerTest, TheCallbackLandsOnTheIpv6LoopbackAndBothCloseAfterIt) {
    if (!test::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    start();
    test::LoopbackClient icon(port, test::Loopback::V6);
    ASSERT_TRUE(icon.send("GET /favicon.ico HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(icon.read_until_closed(kPatienceMs), kNotFound);
    EXPECT_EQ(finish(test::Loopback::V6), "the-code");
    EXPECT_FALSE(test::LoopbackClient(port, test::Loopback::V6).connected());
    EXPECT_FALSE(test::LoopbackClient(port, test::Loopback::V4).connected());
}

TEST(CallbackListener, PortAndRedirect) {
    EXPECT_EQ(callback_redirect_uri(47615), "http://localhost:47615/callback");
    EXPECT_TRUE(is_tenant_consent_error("xx TENANTconsent yy"));
    EXPECT_FALSE(is_tenant_consent_error("tenant consent"));
}

}  // namespace
}  // namespace tt
