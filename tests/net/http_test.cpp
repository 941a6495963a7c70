#include "net/http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_server.h"
#include "support/scoped_env.h"

namespace tt {
namespace {

using test::FakeHttpServer;

// A server that answers every request with what the test set, and counts what arrived.
struct EchoServer {
    std::atomic<int> hits{0};
    std::mutex mutex;
    httplib::Request last;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body = "ok";
    FakeHttpServer server{[this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        ++hits;
        last = request;
        response.status = status;
        for (const auto& [n, v] : headers) response.set_header(n, v);
        response.set_content(body, "text/plain");
    }};
};

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    EchoServer echo;
    echo.status = 201;
    echo.headers = {{"X-Mixed-Case", "Value With Spaces"}};
    echo.body = "created";
    HttpClient client;
    HttpRequest request{"PUT", echo.server.base_url() + "/things/1?x=y", {{"X-Test", "yes"}}, "{\"a\":1}",
                        "application/json"};
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "created");
    EXPECT_EQ(reply->header("x-mixed-case"), "Value With Spaces");
    EXPECT_FALSE(reply->header("X-Mixed-Case")) << "names are stored lower-cased";
    EXPECT_EQ(echo.last.method, "PUT");
    EXPECT_EQ(echo.last.target, "/things/1?x=y");
    EXPECT_EQ(echo.last.get_header_value("X-Test"), "yes");
    EXPECT_EQ(echo.last.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(echo.last.body, "{\"a\":1}");
}

TEST(HttpClient, RequestWithoutBodyCarriesNoContentType) {
    EchoServer echo;
    HttpClient client;
    for (const char* method : {"GET", "DELETE", "POST"}) {
        auto reply = client.send(HttpRequest{method, echo.server.base_url() + "/x", {}, std::nullopt, std::nullopt});
        ASSERT_TRUE(reply) << method << ": " << reply.error().message;
        EXPECT_EQ(echo.last.method, method);
        EXPECT_FALSE(echo.last.has_header("Content-Type")) << method;
        EXPECT_TRUE(echo.last.body.empty()) << method;
    }
    EXPECT_EQ(echo.hits, 3) << "one client serves several requests";
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequestAndSendsNothing) {
    EchoServer echo;
    HttpClient client;
    const std::string nul("tenant\0x", 8);
    for (const std::string& value : {std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"),
                                     std::string("abc\rdef"), nul}) {
        auto reply = client.send(HttpRequest{"GET", echo.server.base_url() + "/", {{"xero-tenant-id", value}}, {}, {}});
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().message.find("xero-tenant-id"), std::string::npos) << reply.error().message;
        EXPECT_EQ(reply.error().message.find("abc"), std::string::npos) << "the value is never quoted";
    }
    auto bad_name = client.send(HttpRequest{"GET", echo.server.base_url() + "/", {{"Bad Name", "v"}}, {}, {}});
    EXPECT_FALSE(bad_name);
    auto bad_type = client.send(HttpRequest{"POST", echo.server.base_url() + "/", {}, "x", "text/plain\r\nX: 1"});
    EXPECT_FALSE(bad_type);
    EXPECT_EQ(echo.hits, 0);
}

TEST(HttpClient, DoesNotFollowRedirects) {
    EchoServer echo;
    echo.status = 302;
    echo.headers = {{"Location", "/elsewhere"}};
    HttpClient client;
    auto reply = client.send(HttpRequest{"GET", echo.server.base_url() + "/start", {}, {}, {}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(reply->header("location"), "/elsewhere");
    EXPECT_EQ(echo.hits, 1);
}

// Redirect routes: /hop/N answers a redirect to /hop/N-1 and /hop/0 the file; /to?url=X redirects to X.
struct RedirectServer {
    std::atomic<int> hits{0};
    FakeHttpServer server{[this](const httplib::Request& request, httplib::Response& response) {
        ++hits;
        if (request.path.starts_with("/hop/")) {
            const int n = std::stoi(request.path.substr(5));
            if (n == 0) response.set_content("the file", "text/plain");
            // Relative and absolute locations, by this machine's two names, 301 to 308.
            else if (n % 2 == 0) response.set_redirect("/hop/" + std::to_string(n - 1), 307);
            else response.set_redirect(localhost() + "/hop/" + std::to_string(n - 1), n % 4 == 1 ? 301 : 308);
        } else if (request.path == "/to") {
            response.status = 302;
            response.set_header("Location", request.get_param_value("url"));
        }
    }};
    std::string localhost() const { return "http://localhost:" + std::to_string(server.port()); }
};

TEST(HttpClient, FollowsRedirectsWhenAskedUpToTheLimitWithinTheScheme) {
    RedirectServer redirects;
    HttpOptions options;
    options.max_redirects = 5;
    HttpClient client(options);
    auto reply = client.send(HttpRequest{"GET", redirects.server.base_url() + "/hop/5", {}, {}, {}});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "the file");
    EXPECT_EQ(redirects.hits, 6);

    auto too_many = client.send(HttpRequest{"GET", redirects.server.base_url() + "/hop/6", {}, {}, {}});
    ASSERT_FALSE(too_many);
    EXPECT_NE(too_many.error().message.find("Maximum (5) redirects"), std::string::npos) << too_many.error().message;

    // Refused before curl connects anywhere: the message is ours, not a failed lookup or handshake.
    const std::string https_here = "https://127.0.0.1:" + std::to_string(redirects.server.port()) + "/hop/0";
    const std::pair<std::string, std::string> refused[] = {
        {https_here, "Refused to follow a redirect from http to https."},
        {"http://example.invalid/hop/0", "Refused to follow a redirect to plain http on another machine."},
        {"file:///etc/passwd", "Refused to follow a redirect from http to file."},
    };
    for (const auto& [target, message] : refused) {
        redirects.hits = 0;
        auto answer = client.send(HttpRequest{
            "GET", redirects.server.base_url() + "/to?url=" + percent_encode_path_segment(target), {}, {}, {}});
        ASSERT_FALSE(answer) << target;
        EXPECT_EQ(answer.error().message, message) << target;
        EXPECT_EQ(redirects.hits, 1) << target;
    }
}

TEST(HttpRedirects, KeepTheSchemeAndPlainHttpStaysOnThisMachine) {
    struct Case {
        const char* from;
        const char* location;
        bool allow_plain_http;
        bool followed;
    };
    const Case cases[] = {
        {"https://updates.example/latest.json", "https://files.example/a.tar.gz", false, true},
        {"https://updates.example/latest.json", "/a.tar.gz", false, true},
        {"https://updates.example/latest.json", "//cdn.example/a.tar.gz", false, true},
        {"https://updates.example/latest.json", "http://files.example/a.tar.gz", false, false},
        {"https://updates.example/latest.json", "HTTP://127.0.0.1/a", false, false},
        {"https://updates.example/latest.json", "ftp://files.example/a", false, false},
        {"https://updates.example/latest.json", "file:///etc/passwd", false, false},
        {"http://127.0.0.1:9/latest.json", "http://localhost:9/a", false, true},
        {"http://127.0.0.1:9/latest.json", "/a", false, true},
        {"http://127.0.0.1:9/latest.json", "http://files.example/a", false, false},
        {"http://127.0.0.1:9/latest.json", "http://127.0.0.1.files.example/a", false, false},
        {"http://127.0.0.1:9/latest.json", "https://127.0.0.1:9/a", false, false},
        // Calendar feeds: any http or https, nothing else.
        {"https://cal.example/feed.ics", "http://cal.example/feed.ics", true, true},
        {"http://cal.example/feed.ics", "https://cal.example/feed.ics", true, true},
        {"http://cal.example/feed.ics", "file:///etc/passwd", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redirect_refusal(c.from, c.location, c.allow_plain_http).empty(), c.followed)
            << c.from << " -> " << c.location;
}

TEST(HttpClient, ABodySinkGetsTheBodyAsItArrivesWithinTheCap) {
    EchoServer echo;
    echo.body = std::string(300'000, 'x');
    HttpOptions options;
    options.max_body_bytes = 300'000;
    HttpClient client(options);
    std::size_t received = 0;
    int pieces = 0;
    auto reply = client.send(HttpRequest{"GET", echo.server.base_url() + "/", {}, {}, {}}, [&](std::string_view piece) {
        received += piece.size();
        ++pieces;
        return true;
    });
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(received, 300'000u);
    EXPECT_GT(pieces, 1);
    EXPECT_TRUE(reply->body.empty());

    auto stopped = client.send(HttpRequest{"GET", echo.server.base_url() + "/", {}, {}, {}},
                               [](std::string_view) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_FALSE(stopped.error().body_too_large);

    echo.body += "y";  // a declared length over the cap: refused before the body is read
    received = 0;
    auto over = client.send(HttpRequest{"GET", echo.server.base_url() + "/", {}, {}, {}}, [&](std::string_view piece) {
        received += piece.size();
        return true;
    });
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().body_too_large);
    EXPECT_EQ(received, 0u);
}

TEST(HttpClient, PlainHttpOnlyToThisMachine) {
    HttpClient client;
    // Refused before any lookup or connection: curl's own text names the protocol.
    for (const char* url : {"http://example.invalid/x", "http://127.0.0.1.example.invalid/", "ftp://127.0.0.1/x",
                            "file:///etc/passwd"}) {
        auto reply = client.send(HttpRequest{"GET", url, {}, {}, {}});
        ASSERT_FALSE(reply) << url;
        EXPECT_NE(reply.error().message.find("rotocol"), std::string::npos) << url << ": " << reply.error().message;
    }
    EchoServer echo;
    const std::string localhost = "http://localhost:" + std::to_string(echo.server.port()) + "/";
    auto reply = client.send(HttpRequest{"GET", localhost, {}, {}, {}});
    ASSERT_TRUE(reply) << reply.error().message;
}

TEST(HttpClient, TransportFailuresAreCurlsOwnText) {
    int port = 0;
    {
        EchoServer gone;
        port = gone.server.port();
    }  // nothing listens there any more
    HttpClient client;
    auto reply = client.send(HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().message.find("127.0.0.1"), std::string::npos) << reply.error().message;

    auto malformed = client.send(HttpRequest{"GET", "not an address", {}, {}, {}});
    ASSERT_FALSE(malformed);
    EXPECT_FALSE(malformed.error().message.empty());
}

// A server that accepts the request and then says nothing: the stall guard must end the wait.
TEST(HttpClient, StalledServerTimesOut) {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    auto server = std::make_unique<FakeHttpServer>([&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        released_cv.wait(lock, [&] { return released; });
        response.set_content("late", "text/plain");
    });
    HttpOptions options;
    options.stall_time = std::chrono::seconds(1);
    HttpClient client(options);
    auto reply = client.send(HttpRequest{"GET", server->base_url() + "/slow", {}, {}, {}});
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().message.find("too slow"), std::string::npos) << reply.error().message;
}

// A transport of a test's own: its clients hand each request to the test, never to the network.
class AnsweringTransport final : public HttpTransport {
public:
    struct Seen {
        std::string method, url;
        std::chrono::milliseconds total_timeout{0};
        bool streamed = false;
    };
    mutable std::vector<Seen> seen;

    HttpClient client(HttpOptions options = {}) const override {
        return HttpClient(options, [this](const HttpRequest& request, const HttpOptions& used,
                                          const HttpClient::BodySink* sink) -> std::expected<HttpResponse, HttpError> {
            seen.push_back({request.method, request.url, used.total_timeout, sink != nullptr});
            if (request.url.ends_with("/gone")) return std::unexpected(HttpError{"refused by the test"});
            HttpResponse response;
            response.status = 200;
            if (sink) {
                if (!(*sink)("pie") || !(*sink)("ce")) return std::unexpected(HttpError{"stopped", true});
            } else {
                response.body = "whole";
            }
            return response;
        });
    }
};

TEST(HttpTransport, AClientOfAnOwnTransportAnswersInPlaceOfTheNetwork) {
    const AnsweringTransport transport;
    HttpOptions options;
    options.total_timeout = std::chrono::milliseconds(1234);
    HttpClient client = transport.client(options);

    HttpRequest request;
    request.method = "POST";
    request.url = "https://nowhere.invalid/a";
    auto whole = client.send(request);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "whole");

    std::string pieces;
    request.url = "https://nowhere.invalid/b";
    auto streamed = client.send(request, [&](std::string_view piece) {
        pieces += piece;
        return true;
    });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(pieces, "piece");
    EXPECT_EQ(streamed->body, "");

    request.url = "https://nowhere.invalid/gone";
    auto refused = client.send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused by the test");

    ASSERT_EQ(transport.seen.size(), 3u);
    EXPECT_EQ(transport.seen[0].method, "POST");
    EXPECT_EQ(transport.seen[0].url, "https://nowhere.invalid/a");
    EXPECT_EQ(transport.seen[0].total_timeout, std::chrono::milliseconds(1234));
    EXPECT_FALSE(transport.seen[0].streamed);
    EXPECT_TRUE(transport.seen[1].streamed);
}

TEST(HttpReasonPhrase, StandardPhrasesAndUnknownCodes) {
    const std::vector<std::pair<int, std::string_view>> cases = {
        {200, "OK"}, {204, "No Content"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {503, "Service Unavailable"},
        {599, "<unknown status code>"}, {299, "<unknown status code>"}, {0, "<unknown status code>"}};
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(HttpEncoding, PathSegmentsKeepOnlyUnreservedCharacters) {
    EXPECT_EQ(percent_encode_path_segment("a1B2-._~"), "a1B2-._~");
    EXPECT_EQ(percent_encode_path_segment("../time/x?y#z"), "..%2Ftime%2Fx%3Fy%23z");
    EXPECT_EQ(percent_encode_path_segment("a b%"), "a%20b%25");
    EXPECT_EQ(percent_encode_path_segment("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c=d&e"}}),
              "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e");
}

TEST(HttpEncoding, LossyUtf8ReplacesEachInvalidSequence) {
    EXPECT_EQ(lossy_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"), "plain \xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("a\xE2\x82"), "a\xEF\xBF\xBD") << "a cut-off sequence is one replacement";
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "surrogates are not UTF-8";
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong forms are not UTF-8";
}

TEST(ServiceBaseUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"https://api.xero.com", true},
        {"https://api.xero.com/base", true},
        {"HTTPS://api.xero.com", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:1", true},
        {"http://localhost", true},
        {"http://api.xero.com", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://localhost:80x", false},
        {"http://10.0.0.1", false},
        {"https://", false},
        {"https://user@host", false},
        {"https://host name", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_base_url(url), ok) << url;
}

TEST(ServiceBaseUrl, EnvironmentOverridesTheBuiltInAndBadOverridesAreRefused) {
    test::ScopedEnv env;
    env.set("TT_TEST_SERVICE_URL", std::nullopt);
    EXPECT_EQ(service_base_url("TT_TEST_SERVICE_URL", "https://built.in"), "https://built.in");
    env.set("TT_TEST_SERVICE_URL", "http://127.0.0.1:4567/");
    EXPECT_EQ(service_base_url("TT_TEST_SERVICE_URL", "https://built.in"), "http://127.0.0.1:4567");
    env.set("TT_TEST_SERVICE_URL", "http://attacker.example");
    auto refused = service_base_url("TT_TEST_SERVICE_URL", "https://built.in");
    ASSERT_FALSE(refused) << "a bad override never falls back to the real service silently";
    EXPECT_NE(refused.error().find("TT_TEST_SERVICE_URL"), std::string::npos);
}

}  // namespace
}  // namespace tt
