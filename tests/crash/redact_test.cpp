#include "crash/redact.h"

#include <string>

#include <gtest/gtest.h>

namespace tt {
namespace {

const ReportIdentity kNobody{};

std::string scrub(const std::string& text) { return scrub_report_text(text, kNobody); }

TEST(RedactTest, QuotedTextIsElidedWholeAndAnOpenQuoteRunsToTheEnd) {
    EXPECT_EQ(scrub("cannot open \"/Users/ann/secret plan.txt\" now"), "cannot open \"\xE2\x80\xA6\" now");
    EXPECT_EQ(scrub("empty \"\" pair"), "empty \"\xE2\x80\xA6\" pair");
    EXPECT_EQ(scrub("left `open and\nmore"), "left `\xE2\x80\xA6");
    // Typographic pairs; the closing one met outside a quote (an apostrophe) is copied.
    EXPECT_EQ(scrub("a \xE2\x80\x9Cq\xE2\x80\x9D b \xE2\x80\x98x\xE2\x80\x99 it\xE2\x80\x99s"),
              "a \xE2\x80\x9C\xE2\x80\xA6\xE2\x80\x9D b \xE2\x80\x98\xE2\x80\xA6\xE2\x80\x99 it\xE2\x80\x99s");
    // The ASCII apostrophe is no quote; other quote characters inside a quote are dropped with it.
    EXPECT_EQ(scrub("don't \"a `b` c\" end"), "don't \"\xE2\x80\xA6\" end");
}

TEST(RedactTest, HomeFolderPathsLoseTheUsersFolder) {
    struct Case {
        const char* word;
        const char* expected;
    };
    const Case cases[] = {
        {"/Users/name/Projects/app/main.js:10:5", "~/Projects/app/main.js:10:5"},
        {"(/home/name/.config/app),", "(~/.config/app),"},
        {"C:\\USERS\\name\\AppData\\app.log", "C:~\\AppData\\app.log"},
        {"/Users/name", "~/"},
        {"/home/name", "~/"},
        {"C:\\Users\\name", "C:~\\"},
        // Every marker of a word is cut, not only the first.
        {"/home/ann/a:/Users/bob/b", "~/a:~/b"},
        // The token rules still judge the parts of the rest.
        {"/home/ann/app?key=sk-ant-api03-abcdef", "~/app?key=[redacted]"},
        {"/home/ann/mail/ann@example.com", "~/mail/[redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub(c.word), c.expected) << c.word;
}

TEST(RedactTest, TokenRules) {
    struct Case {
        std::string word;
        std::string expected;
    };
    const Case cases[] = {
        {"@", "[redacted]"},
        {"<ann@example.com>,", "<[redacted]>,"},
        {"a@", "[redacted]"},
        {"ab", "ab"},
        {"!?%", "!?%"},
        {"sk-ant-key", "[redacted]"},
        {std::string(TT_FEEDBACK_KEY_PREFIX) + "0123", "[redacted]"},
        {"Bearer", "[redacted]"},
        {"Bearer:", "[redacted]:"},
        {"bearer", "bearer"},
        {std::string(23, 'a'), std::string(23, 'a')},
        {std::string(24, 'a'), "[redacted]"},
        {"(" + std::string(30, 'Z') + ").", "([redacted])."},
        {std::string(12, 'a') + ":" + std::string(11, 'b'), std::string(12, 'a') + ":" + std::string(11, 'b')},
        {std::string(22, 'a') + "==", std::string(22, 'a') + "=="},
        {"abcdefghijklmnopqrstuvwx.yz", "[redacted]"},
        {"\xC3\xA9" + std::string(30, 'a'), "\xC3\xA9" + std::string(30, 'a')},
        {"[redacted]", "[redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub(c.word), c.expected) << c.word;
}

TEST(RedactTest, BearerAndItsTokenGoAndWhiteSpaceStaysInPlace) {
    EXPECT_EQ(scrub("Authorization: Bearer abc"), "Authorization: [redacted] [redacted]");
    EXPECT_EQ(scrub("  a\t\tb \xC2\xA0" "c\n"), "  a\t\tb \xC2\xA0" "c\n");
    EXPECT_EQ(scrub(""), "");
    const std::string once = scrub("token " + std::string(40, 'x') + " from ann@example.com");
    EXPECT_EQ(once, "token [redacted] from [redacted]");
    EXPECT_EQ(scrub(once), once);
}

TEST(RedactTest, TheUsersOwnHomeAndLoginNameGoWhereverTheyStand) {
    const ReportIdentity who{"/srv/people/ann", "ann"};
    EXPECT_EQ(scrub_report_text("at /srv/people/ann/work/app.cpp:3", who), "at ~/work/app.cpp:3");
    EXPECT_EQ(scrub_report_text("/srv/people/anne stays", who), "/srv/people/anne stays");
    EXPECT_EQ(scrub_report_text("user ann, (ann) failed; annual ann_x", who),
              "user [redacted], ([redacted]) failed; annual [redacted]_x");
}

// Words that carried personal data out although each rule held on its own: ids and tokens inside
// addresses and "name:value" pairs, escaped addresses, short bearer tokens, the login name inside a
// word and another user's folder beside the home folder.
TEST(RedactTest, IdsTokensAndNamesInsideLongerWordsGo) {
    const ReportIdentity ann{"/home/ann", "ann"};
    const ReportIdentity root{"/root", "root"};
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string hex(40, 'c');
    struct Case {
        std::string text;
        std::string expected;
        const ReportIdentity& who;
    };
    const Case cases[] = {
        {"ann%40example.com", "[redacted]", kNobody},
        {"to=ann%2540example.com;", "[redacted];", kNobody},
        {"https://api.xero.com/projects.xro/2.0/projects/" + uuid + "/time",
         "https://api.xero.com/projects.xro/2.0/projects/[redacted]/time", kNobody},
        {"Xero-tenant-id:" + uuid, "Xero-tenant-id:[redacted]", kNobody},
        {"refresh_token:" + hex + ",", "refresh_token:[redacted],", kNobody},
        {"GET /v1/team?token=" + hex + "#x", "GET /v1/team?token=[redacted]#x", kNobody},
        {"Bearer abc123", "[redacted] [redacted]", kNobody},
        {"authorization: bearer  abc123.", "authorization: bearer  [redacted].", kNobody},
        {"Authorization:Bearer abc", "Authorization:[redacted] [redacted]", kNobody},
        {"Authorization=Bearer:abc", "Authorization=[redacted]:[redacted]", kNobody},
        {"Bearer : x", "[redacted] : [redacted]", kNobody},
        {"on root-laptop", "on [redacted]-laptop", root},
        {"copy to ann_backup/ann.tar", "copy to [redacted]_backup/[redacted].tar", ann},
        {"~/../ann/x", "~/x", root},
        {"~/../bob", "~/", ann},
        // What stays: the login inside a longer name, and short parts of addresses and positions.
        {"annual anne ann2 hannah", "annual anne ann2 hannah", ann},
        {"https://example.com/docs/page main.cpp:42:7 at 12:30:45", "https://example.com/docs/page main.cpp:42:7 at 12:30:45",
         kNobody},
        {"100%", "100%", kNobody},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_report_text(c.text, c.who), c.expected) << c.text;
        EXPECT_EQ(scrub_report_text(c.expected, c.who), c.expected) << "a second scrub changes nothing: " << c.text;
    }
}

TEST(RedactTest, InvalidUtf8PassesWithoutHarm) {
    const std::string bad = "a\xFF\xFE b \xC3";
    EXPECT_EQ(scrub(bad), bad);
}

}  // namespace
}  // namespace tt
