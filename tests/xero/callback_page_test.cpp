// The sign-in result page: the texts of each kind, escaping of everything that comes from outside,
// and a template filled in one pass.
#include <gtest/gtest.h>

#include <string>

#include "net/services.h"
#include "support/scoped_env.h"
#include "xero/callback_page.h"

namespace tt {
namespace {

// The page as a sign-in renders it, with the site the app reads at start-up.
std::string render_page(const CallbackOutcome& outcome, bool team_sign_in, const LocalMoment& now) {
    // The addresses are read again on every call, so a test that sets TICKTALLY_SITE_URL first
    // sees it in the next page it renders.
    return render_callback_page(outcome, team_sign_in, now, read_service_addresses().site);
}

// 5 March 2026 09:41:07 at +11:00.
const LocalMoment kNow{1772664067, 11 * 3600};

// Counts matches that don't overlap, since each search resumes after the whole previous match. The
// needle must not be empty: the search moves forward by its length.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

// The code and description are fixed because the details test compares the page with exactly these
// two strings. Without an organisation the field stays empty, which the page words and lists
// differently.
CallbackFailure failure(CallbackPageKind kind, std::optional<std::string> organisation = std::nullopt) {
    return CallbackFailure{"some_code", "Something happened.", std::move(organisation), kind};
}

TEST(CallbackPage, EachKindHasItsTitlesStampAndStatus) {
    // The team flag is kept apart from the outcome because a successful outcome is just a name:
    // the same kind of value gives the connected page or the joined page depending on the flag.
    struct Case {
        CallbackOutcome outcome;
        bool team;
        std::string status, page_title, kicker, title, stamp;
        bool tip_shown;
    };
    // A plain string is a success holding the name, and a CallbackFailure is a failure whose kind
    // picks the wording. Among the failures, Cancelled is the one without a tip.
    const std::vector<Case> cases{
        {std::string("Org"), false, "ok", "Connected to Xero", "XERO CONNECTION", "You're connected.", "CONNECTED", false},
        {std::string("Team"), true, "ok", "Joined your team", "TEAM SIGN-IN", "You're on the team.", "JOINED", false},
        {failure(CallbackPageKind::Cancelled), false, "failed", "Couldn't connect to Xero", "CONNECTION CANCELLED",
         "Xero access wasn’t allowed.", "VOID", false},
        {failure(CallbackPageKind::LinkExpired), false, "failed", "Couldn't connect to Xero", "LINK EXPIRED",
         "This sign-in link has expired.", "VOID", true},
        {failure(CallbackPageKind::ProjectsNeeded), false, "failed", "Couldn't connect to Xero", "XERO PROJECTS NEEDED",
         "This organisation doesn’t have Xero Projects.", "VOID", true},
        {failure(CallbackPageKind::PermissionNeeded), false, "failed", "Couldn't connect to Xero", "PERMISSION NEEDED",
         "Your Xero user can’t connect apps.", "VOID", true},
        // A team sign-in that failed shows the same page as any failure.
        {failure(CallbackPageKind::Failed), true, "failed", "Couldn't connect to Xero", "CONNECTION FAILED",
         "Something went wrong connecting to Xero.", "VOID", true},
    };
    for (const auto& c : cases) {
        // The kicker differs in every row, so it is enough to tell which case failed.
        SCOPED_TRACE(c.kicker);
        const std::string page = render_page(c.outcome, c.team, kNow);
        EXPECT_NE(page.find("<body class=\"" + c.status + "\">"), std::string::npos);
        EXPECT_NE(page.find("<title>" + c.page_title + " · Ticktally</title>"), std::string::npos);
        // The surrounding angle brackets make this match the whole text of an element, not a
        // phrase inside a longer sentence.
        EXPECT_NE(page.find(">" + c.kicker + "<"), std::string::npos);
        EXPECT_NE(page.find("<h1 id=\"title\">" + c.title + "</h1>"), std::string::npos);
        EXPECT_NE(page.find("<div class=\"stamp\">" + c.stamp + "</div>"), std::string::npos);
        // The visible time is cut to the minute and the day has no leading zero: 09:41:07 on the
        // 5th shows as "5 Mar 2026 · 09:41". The details block keeps the seconds.
        EXPECT_NE(page.find("<span class=\"when\">5 Mar 2026 · 09:41</span>"), std::string::npos);
        // Both sides are booleans. Not finding the hidden form of the tip means it is shown, so
        // for Cancelled the marker is found, the left side is false and it equals tip_shown.
        EXPECT_EQ(page.find("<div class=\"tip only-failed\" hidden>") == std::string::npos, c.tip_shown);
        EXPECT_EQ(count_of(page, "<span class=\"ticked\"></span>"), c.status == "ok" ? 7u : 6u);
        // This works because none of the names or descriptions above contain braces. Text from
        // outside may legitimately leave "{{" in a page, as the placeholder test below shows.
        EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder was left unfilled";
        // Only the Projects page shows the help link.
        EXPECT_EQ(page.find("\" hidden>How to add Xero Projects") != std::string::npos,
                  c.kicker != "XERO PROJECTS NEEDED");
    }
}

TEST(CallbackPage, NamesAreEscapedInTheBodyAndApostrophesStay) {
    // The name holds all four characters that are escaped plus an apostrophe, which must come
    // through unchanged.
    const std::string page = render_page(std::string("Tom & Jerry's <b>Ltd</b> \"Co\""), true, kNow);
    EXPECT_NE(page.find("You've joined <strong>Tom &amp; Jerry's &lt;b&gt;Ltd&lt;/b&gt; &quot;Co&quot;</strong>."),
              std::string::npos);
    // The escaped form above could be present while another spot on the page repeats the name raw,
    // so the raw tag is ruled out separately.
    EXPECT_EQ(page.find("<b>Ltd"), std::string::npos);
}

TEST(CallbackPage, InsertedTextIsNeverReadAsAnotherPlaceholder) {
    // {{BODY}} is filled last, and {{DETAILS}} before it: a one-pass fill shows both names as written.
    const std::string page = render_page(std::string("{{TIP}} {{STAMP}} {{ICON}}"), false, kNow);
    // Braces are not escaped, so the name must appear exactly as given.
    EXPECT_NE(page.find("<strong>{{TIP}} {{STAMP}} {{ICON}}</strong>"), std::string::npos);

    // The two texts land in different places: the description in the details block, the
    // organisation in the body sentence.
    CallbackFailure f{"x", "said {{BODY}} and {{TITLE}}", std::string("{{KICKER}}"), CallbackPageKind::ProjectsNeeded};
    const std::string failed = render_page(f, false, kNow);
    EXPECT_NE(failed.find("error_description: said {{BODY}} and {{TITLE}}"), std::string::npos);
    EXPECT_NE(failed.find("and {{KICKER}} doesn’t have it turned on"), std::string::npos);
    // Had {{KICKER}} in the organisation name been filled in, this heading would appear a second
    // time.
    EXPECT_EQ(count_of(failed, "XERO PROJECTS NEEDED"), 1u);
}

TEST(CallbackPage, ProjectsPageNamesTheOrganisationOrThisOrganisation) {
    const std::string named =
        render_page(failure(CallbackPageKind::ProjectsNeeded, "Acme <Pty>"), false, kNow);
    EXPECT_NE(named.find("Ticktally sends time to Xero Projects, and Acme &lt;Pty&gt; doesn’t have it turned on."),
              std::string::npos);
    // With no organisation given, the sentence falls back to "this organisation" instead of
    // leaving a gap.
    const std::string unnamed = render_page(failure(CallbackPageKind::ProjectsNeeded), false, kNow);
    EXPECT_NE(unnamed.find("and this organisation doesn’t have it turned on."), std::string::npos);
}

TEST(CallbackPage, DetailsListTheFailureWithOffsetTimeAndVersion) {
    const std::string without = render_page(failure(CallbackPageKind::Cancelled), false, kNow);
    // Without an organisation its line is left out entirely. The line breaks are real ones inside
    // the pre element, and TT_VERSION is joined to the literals around it at compile time.
    EXPECT_NE(without.find("<pre id=\"details\">error: some_code\nerror_description: Something happened.\n"
                           "when: 2026-03-05T09:41:07+11:00\napp: Ticktally " TT_VERSION "</pre>"),
              std::string::npos);

    // The same instant as kNow, seen from a negative half-hour offset. It is 22:41:07 UTC on 4
    // March, so 3 h 30 min earlier gives 19:11:07 on the 4th, and the offset must read -03:30.
    const LocalMoment west{1772664067, -(3 * 3600 + 30 * 60)};
    CallbackFailure f{"a&b", "x < y", std::string("O\"rg"), CallbackPageKind::Cancelled};
    const std::string with = render_page(f, false, west);
    EXPECT_NE(with.find("<pre id=\"details\">error: a&amp;b\nerror_description: x &lt; y\norganisation: O&quot;rg\n"
                        "when: 2026-03-04T19:11:07-03:30\napp: Ticktally " TT_VERSION "</pre>"),
              std::string::npos);

    // A zero offset is written as +00:00, not as Z.
    EXPECT_EQ(rfc3339_local(LocalMoment{0, 0}), "1970-01-01T00:00:00+00:00");
}

TEST(CallbackPage, SuccessPagesHaveNoDetails) {
    const std::string page = render_page(std::string("Org"), false, kNow);
    // The element stays in the page with its id, but empty.
    EXPECT_NE(page.find("<pre id=\"details\"></pre>"), std::string::npos);
}

TEST(CallbackPage, SupportLinkCarriesTheDetailsFormEncodedAndEscaped) {
    test::ScopedEnv env;
    // This has to be set before rendering, because the link is built from the address read during
    // that call.
    env.set("TICKTALLY_SITE_URL", "https://site.example");
    CallbackFailure f{"boom", "a \"quoted\" <tag>", std::nullopt, CallbackPageKind::Failed};
    const std::string page = render_page(f, false, LocalMoment{0, 0});
    // Two encodings are stacked. The details are form-encoded from their raw text, so a space
    // becomes +, a line break %0A and the plus of the offset %2B, which keeps it from being read
    // back as a space. The finished address is then HTML-escaped, which turns the & between the
    // parameters into &amp;.
    const std::string href =
        "https://site.example/support?topic=xero&amp;details=error%3A+boom%0Aerror_description%3A+a+%22quoted%22+"
        "%3Ctag%3E%0Awhen%3A+1970-01-01T00%3A00%3A00%2B00%3A00%0Aapp%3A+Ticktally+" TT_VERSION;
    EXPECT_NE(page.find("If it keeps happening, <a href=\"" + href +
                        "\">contact support</a>. The error details below come with your message."),
              std::string::npos)
        << page.substr(page.find("If it keeps"), 400);

    // An address that can't be used gives no link at all; the sentence asks the user to copy the
    // details instead.
    env.set("TICKTALLY_SITE_URL", "not an address");
    const std::string fallback = render_page(f, false, LocalMoment{0, 0});
    EXPECT_NE(fallback.find("If it keeps happening, copy the error details below and send them to us."),
              std::string::npos);
}

TEST(CallbackPage, HtmlEscapeReplacesOnlyFourCharacters) {
    // Text that already looks escaped is escaped again, so "&amp;" becomes "&amp;amp;". The
    // ampersands that the function itself writes, as in "&lt;", are not escaped a second time.
    EXPECT_EQ(html_escape("&amp; <a href=\"x\">it's</a>"), "&amp;amp; &lt;a href=&quot;x&quot;&gt;it's&lt;/a&gt;");
}

TEST(CallbackPage, ResponseCarriesTheLengthInBytes) {
    // "héllo" has five characters but six bytes, as é takes two in UTF-8. A length of 5 would make
    // the browser drop the last byte.
    EXPECT_EQ(callback_page_response("héllo"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\nConnection: "
              "close\r\n\r\nhéllo");
}

}  // namespace
}  // namespace tt

namespace tt {
namespace {

// The page must stand alone: the app's listener answers nothing but the callback.
TEST(CallbackPage, CarriesItsFontsAndIconInline) {
    const std::string page = render_page(std::string("Org"), false, kNow);
    // The start of the data is matched along with the prefix, so a data address with nothing in it
    // would not count.
    EXPECT_EQ(count_of(page, "url(data:font/woff2;base64,d09GMg"), 4u) << "four WOFF2 faces";
    EXPECT_NE(page.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos) << "the icon as a PNG";
}

}  // namespace
}  // namespace tt
