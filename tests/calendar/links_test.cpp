/*
 * Checks how a calendar link is added, named, stored and refused, by calling the add_calendar_link
 * command against a local HTTP server. The server's handler picks a reply by path: good feeds, a
 * web page, feeds around the size limit, an endless stream and redirects. Most tests compare the
 * command's answer as one string and then look at the stored list. The remaining tests call the
 * address helpers and the list's load and save functions without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "calendar/links.h"
#include "fakes/fake_server.h"
#include "support/test_app.h"

namespace tt {
namespace {

const std::string kTeamFeed =
    "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Team\r\nBEGIN:VEVENT\r\nSUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The total is exactly the given size: the body is filled to two bytes less, then the line break
// is added. That precision lets the tests sit on the limit and one byte above it. The size must be
// larger than the prefix, which would otherwise be cut.
std::string calendar_of_size(std::size_t size) {
    std::string body = "BEGIN:VCALENDAR\r\nX-PAD:";
    body.resize(size - 2, 'x');
    return body + "\r\n";
}

class AddCalendarLink : public ::testing::Test {
protected:
    // The feed cache outlives a single test, so it is emptied to keep an earlier download from
    // answering for this test's server.
    void SetUp() override { clear_feed_cache(); }

    // A success body is JSON, hence the quotes in expectations such as ok "Team"; an error body is
    // plain text.
    std::string add(const std::string& url) {
        Json args{{"url", url}};
        auto answer = app.call("add_calendar_link", dump_json(args));
        return (answer.ok ? "ok " : "error ") + answer.body;
    }
    std::string stored() {
        auto text = app.credentials.read(kCalendarLinksAccount);
        return text ? *text : "(none)";
    }
    std::string url(const std::string& path) const { return server.base_url() + path; }

    test::TestApp app;
    // The handler does not run on the test's own thread, so the counters are atomic. These members
    // stand before the server because members are built in order and destroyed in reverse: the
    // handler must not outlive what it uses.
    std::atomic<int> requests{0};
    std::atomic<std::size_t> streamed{0};
    std::string accept;
    test::FakeHttpServer server{[this](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        accept = req.get_header_value("Accept");
        const std::string& p = req.path;
        if (p == "/team.ics") res.set_content(kTeamFeed, "text/calendar");
        else if (p == "/plain.ics") res.set_content("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "text/calendar");
        else if (p == "/blank.ics") res.set_content("BEGIN:VCALENDAR\r\nX-WR-CALNAME:  \r\n", "text/calendar");
        else if (p == "/page") res.set_content("<html><body>Sign in</body></html>", "text/html");
        else if (p == "/exact.ics") res.set_content(calendar_of_size(kMaxFeedBytes), "text/calendar");
        else if (p == "/big.ics") res.set_content(calendar_of_size(kMaxFeedBytes + 1), "text/calendar");
        else if (p == "/endless.ics")
            res.set_chunked_content_provider("text/calendar", [this](std::size_t, httplib::DataSink& sink) {
                static const std::string chunk = "X-PAD:" + std::string(64 * 1024, 'x') + "\r\n";
                // Ends the stream after 200 MiB, so a reader without a limit fails the test
                // instead of running for ever.
                if (streamed > 200u * 1024 * 1024) return false;
                // A failed write means the client has gone; returning false ends the reply, and
                // the chunk is not counted.
                if (!sink.write(chunk.data(), chunk.size())) return false;
                streamed += chunk.size();
                return true;
            });
        else if (p == "/to-file") res.set_redirect("file:///etc/passwd");
        else if (p == "/to-team") res.set_redirect(url("/team.ics"));
        else res.status = 404;
    }};
};

TEST(CalendarLinkUrl, WebcalBecomesHttpsAndOnlyInLowerCase) {
    EXPECT_EQ(calendar_link_url("  webcal://cal.example.com/u/feed.ics \n"), "https://cal.example.com/u/feed.ics");
    EXPECT_EQ(calendar_link_url("WEBCAL://cal.example.com/feed.ics"), "WEBCAL://cal.example.com/feed.ics");
    EXPECT_EQ(calendar_link_url("webcal:/"), "webcal:/");
}

TEST(UrlHost, HostsAsTheyAreShown) {
    // User-visible hosts lose scheme, port, path, query and fragment, and are lower-cased. An IPv6
    // address keeps its brackets.
    EXPECT_EQ(url_host("https://Cal.Example.COM:8443/a?b#c"), "cal.example.com");
    EXPECT_EQ(url_host("http://[::1]:80/x"), "[::1]");
    EXPECT_EQ(url_host("webcal://feeds.example.org/x"), "feeds.example.org");
    EXPECT_EQ(url_host("no link at all"), "");
    EXPECT_EQ(url_host(""), "");
}

TEST_F(AddCalendarLink, StoresTheLinkNamedByTheFeedAndRefusesItTwice) {
    // The link's id is built from the clock, so a fixed time makes the stored JSON predictable
    // down to the last character.
    app.clock.set(1'741'600'000'123);
    EXPECT_EQ(add("  " + url("/team.ics") + " "), "ok \"Team\"");
    EXPECT_EQ(accept, "text/calendar");
    EXPECT_EQ(stored(), R"([{"id":"link-1741600000123","name":"Team","url":")" + url("/team.ics") + R"("}])");
    // The first call had blanks around the address, so this also shows that the trimmed form was
    // stored and is what gets compared.
    EXPECT_EQ(add(url("/team.ics")), "error That calendar is already added.");
    // Another spelling of the address is another link.
    EXPECT_EQ(add(url("/team.ics?")), "ok \"Team\"");
    auto links = load_calendar_links(&app.credentials);
    ASSERT_TRUE(links);
    EXPECT_EQ(links->size(), 2u);
}

TEST_F(AddCalendarLink, NamesTheFeedAfterItsHostWithoutAName) {
    EXPECT_EQ(add(url("/plain.ics")), "ok \"127.0.0.1\"");
    // A name made of blanks counts as no name, and the fallback is the host without its port.
    EXPECT_EQ(add(url("/blank.ics")), "ok \"127.0.0.1\"");
}

TEST_F(AddCalendarLink, RefusalsAndFailures) {
    struct Case {
        std::string url;
        std::string answer;
    };
    const Case cases[] = {
        {"calendar", "error That doesn't look like a link."},
        {"", "error That doesn't look like a link."},
        {"https://", "error That doesn't look like a link."},
        {"ftp://example.com/feed.ics", "error Calendar links start with https:// or webcal://."},
        {"mailto:me@example.com", "error Calendar links start with https:// or webcal://."},
        {"WEBCAL://example.com/feed.ics", "error Calendar links start with https:// or webcal://."},
        {url("/missing?token=s3cret"), "error it answered 404 Not Found"},
        {url("/page"), "error That link isn't a calendar (no BEGIN:VCALENDAR)."},
        {url("/big.ics"), "error it's too big to read"},
    };
    for (const auto& c : cases) EXPECT_EQ(add(c.url), c.answer) << c.url;
    // A refusal must leave nothing behind, not even an empty list.
    EXPECT_EQ(stored(), "(none)");
}

TEST_F(AddCalendarLink, UnreachableFeedsNeverShowTheirAddress) {
    // Port 1 is expected to have no listener, so the connection fails. The reason in brackets
    // varies by system, hence the check of the beginning alone.
    const std::string answer = add("http://127.0.0.1:1/private/feed.ics?token=s3cret");
    EXPECT_TRUE(answer.starts_with("error couldn't reach it (")) << answer;
    EXPECT_EQ(answer.find("s3cret"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("/private"), std::string::npos) << answer;
    // webcal is read as https: against a plain http server the TLS handshake fails, and no request arrives.
    const std::string webcal = add("webcal://127.0.0.1:" + std::to_string(server.port()) + "/team.ics");
    EXPECT_TRUE(webcal.starts_with("error couldn't reach it (")) << webcal;
    EXPECT_EQ(requests, 0);
}

TEST_F(AddCalendarLink, SizeCapIsEnforcedWhileReading) {
    EXPECT_EQ(add(url("/exact.ics")), "ok \"127.0.0.1\"");  // exactly the cap is accepted
    EXPECT_EQ(add(url("/endless.ics")), "error it's too big to read");
    // Counts what the server wrote, which can run ahead of what the client read because of buffers
    // in between; twice the limit leaves room for that.
    EXPECT_LT(streamed.load(), 2 * kMaxFeedBytes);  // the download stopped near the cap
}

TEST_F(AddCalendarLink, RedirectsAreFollowedOnlyToHttpAndHttps) {
    // The redirect to a file address is reported as a failure to reach the feed, so no local file
    // is read as one.
    EXPECT_TRUE(add(url("/to-file")).starts_with("error couldn't reach it (")) << add(url("/to-file"));
    EXPECT_EQ(add(url("/to-team")), "ok \"Team\"");
}

TEST(CalendarLinks, UnreadableListsLoadEmptyAndTheLastRemovalDeletesTheItem) {
    MemoryCredentialStore store;
    // A lone object, text that is not JSON, an entry without its url, and a valid list with text
    // after it. Each loads as an empty list, not as an error.
    for (const char* text : {R"({"id":"a","name":"b","url":"c"})", "not json", R"([{"id":"a","name":"b"}])",
                             R"([{"id":"a","name":"b","url":"c"}] x)"}) {
        ASSERT_TRUE(store.write(kCalendarLinksAccount, text));
        auto links = load_calendar_links(&store);
        ASSERT_TRUE(links);
        EXPECT_TRUE(links->empty()) << text;
    }
    ASSERT_TRUE(store.write(kCalendarLinksAccount, R"( [ {"url":"c", "x":1, "name":"b","id":"a"} ] )"));
    auto links = load_calendar_links(&store);
    ASSERT_TRUE(links);
    // Key order, spacing and unknown keys do not matter when the list is read.
    EXPECT_EQ(*links, (std::vector<Link>{{"a", "b", "c"}}));
    ASSERT_TRUE(save_calendar_links(&store, {}));
    // Saving an empty list removes the item rather than storing "[]", so reading it fails
    // afterwards.
    EXPECT_FALSE(store.read(kCalendarLinksAccount));
    EXPECT_TRUE(save_calendar_links(&store, {}));  // no item is fine too
    EXPECT_FALSE(load_calendar_links(nullptr));     // no keychain at all is an error
}

}  // namespace
}  // namespace tt
