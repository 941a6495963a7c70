#include "crash/redact.h"
#include "crash/redact_escapes.h"
#include "crash/redact_names.h"
#include "crash/redact_secrets.h"

#include <chrono>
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

// Words that carried personal data out although each rule held on its own: values after secret names
// inside addresses and "name:value" pairs, escaped addresses, short bearer tokens, the login name inside
// a word and another user's folder beside the home folder. A word that holds a character that is no
// token character is judged whole: the ids and file names of an address stay.
TEST(RedactTest, SecretsAndNamesInsideLongerWordsGo) {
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
        {"refresh_token:" + hex + ",", "refresh_token:[redacted],", kNobody},
        {"GET /v1/team?token=" + hex + "#x", "GET /v1/team?token=[redacted]#x", kNobody},
        {"Bearer abc123", "[redacted] [redacted]", kNobody},
        {"authorization: bearer  abc123.", "authorization: bearer  [redacted]", kNobody},
        {"Authorization:Bearer abc", "Authorization:Bearer [redacted]", kNobody},
        {"Authorization=Bearer:abc", "Authorization=Bearer:[redacted]", kNobody},
        {"Bearer : x", "[redacted] : [redacted]", kNobody},
        {"on root-laptop", "on [redacted]-laptop", root},
        {"copy to ann_backup/ann.tar", "copy to [redacted]_backup/[redacted].tar", ann},
        {"~/../ann/x", "~/x", root},
        {"~/../bob", "~/", ann},
        // What stays: the login inside a longer name, and ids, parts of addresses and positions.
        {"annual anne ann2 hannah", "annual anne ann2 hannah", ann},
        {"https://api.xero.com/projects.xro/2.0/projects/" + uuid + "/time",
         "https://api.xero.com/projects.xro/2.0/projects/" + uuid + "/time", kNobody},
        {"Xero-tenant-id:" + uuid, "Xero-tenant-id:" + uuid, kNobody},
        {"https://example.com/docs/page main.cpp:42:7 at 12:30:45", "https://example.com/docs/page main.cpp:42:7 at 12:30:45",
         kNobody},
        {"100%", "100%", kNobody},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_report_text(c.text, c.who), c.expected) << c.text;
        EXPECT_EQ(scrub_report_text(c.expected, c.who), c.expected) << "a second scrub changes nothing: " << c.text;
    }
}

TEST(RedactTest, EscapesAreDecodedUntilNoneIsLeft) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"%40 %2540 %252525252540", "@ @ @"},
        {"\\u0040 \\x40 &#64; &#x40; &#X40; &commat; &#64 x", "@ @ @ @ @ @ @ x"},
        // Escapes of escapes, in any mix, and the fullwidth and mathematical forms of ASCII characters.
        {"&#37;40 %26%2364%3B &amp;#64; \\u0025\\u0034\\u0030", "@ @ @ @"},
        {"\xEF\xBC\xA0 \xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x90 \xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x84\xEF\xBD\x85 "
         "\xF0\x9D\x90\x9A \xE2\x93\x90 &#xFF20;",
         "@ @ code a a @"},
        {"%C3%A9 \\uD83D\\uDE00 &#x1F600; &#128512;", "\xC3\xA9 \xF0\x9F\x98\x80 \xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
        // JSON's escaped slash and braced escapes, JavaScript's "%u", a hexadecimal reference without
        // its semicolon (its digits end where no hexadecimal digit follows).
        {"\\/home\\/x \\u{40} \\u{1F600} %u0040 %uD83D%uDE00 &#x40gmail &#x40", "/home/x @ \xF0\x9F\x98\x80 @ \xF0\x9F\x98\x80 @gmail @"},
        // A reference settled at the end may leave the one before it without its end: it settles too.
        {"&#x39&#x39\xFF &#57&#57", "\xCE\x99\xFF \xC9\x83"},
        // What stays: no escape, escapes of control characters, half sequences, unknown names, and
        // characters whose plain form is more than one ASCII character or white space.
        {"100% 50%off %d %zu &x; &bogus; a & b; &#;", "100% 50%off %d %zu &x; &bogus; a & b; &#;"},
        {"%0A %00 &#10; \\u000a %7F %C2%85", "%0A %00 &#10; \\u000a %7F %C2%85"},
        {"%C3 %A9 %C3%28 \\uD83D \\uDE00 &#xD800; &#1114112;", "%C3 %A9 %C3( \\uD83D \\uDE00 &#xD800; &#1114112;"},
        {"\xC3\xA9 \xE2\x80\xA6 \xEF\xAC\x81 \xE3\x80\x80 \xC2\xA0 a\xFF\xFE", "\xC3\xA9 \xE2\x80\xA6 \xEF\xAC\x81 \xE3\x80\x80 \xC2\xA0 a\xFF\xFE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_report_escapes(c.text), c.expected) << c.text;
        EXPECT_EQ(decode_report_escapes(c.expected), c.expected) << "decoding again changes nothing: " << c.text;
    }
}

// The text that leaves is the text as written with the secrets' spans replaced: escapes and formats
// stay, a secret goes whole to its real end (its parameter's "&", its quote, its header's line or the
// line after it) whatever escapes or spaces it holds, and stack frames keep their names and places.
TEST(RedactTest, OnlySecretSpansChangeAndTheyGoWhole) {
    const ReportIdentity ann{"/home/annsmith", "annsmith"};
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"%2d/%3d/%5d 100%25 C:\\x64\\bin x\xC2\xB2 &amp;lt; \\/api\\/v1", "%2d/%3d/%5d 100%25 C:\\x64\\bin x\xC2\xB2 &amp;lt; \\/api\\/v1"},
        {"net::ERR_INTERNET_DISCONNECTED app://localhost/assets/AutoTrackSettings-Dk3lPq9z.js",
         "net::ERR_INTERNET_DISCONNECTED app://localhost/assets/AutoTrackSettings-Dk3lPq9z.js"},
        {"renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n@app://localhost/a.js:1:2",
         "renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n@app://localhost/a.js:1:2"},
        {"load@file:///home/annsmith/app/index.js:3:1", "load@file://~/app/index.js:3:1"},
        {"f@https://ann:pw@host/x.js:1:2 g@app://localhost/?to=ann@example.com:1:2",
         "f@https://[redacted]@host/x.js:1:2 g@[redacted]"},
        {"password=correct%20horse%20battery%20staple&user=x", "password=[redacted]&user=x"},
        {"password=correct horse battery staple&user=x", "password=[redacted]&user=x"},
        {"password=hunter2 was refused", "password=[redacted] was refused"},
        {"https://ann:correct%20horse@host/x", "https://[redacted]@host/x"},
        {"Authorization: Basic\n  YW5uOmh1bnRlcjI=\nAccept: */*", "Authorization: Basic\n  [redacted]\nAccept: */*"},
        {"Set-Cookie: sid=Q1w2; Path=/\nCookie:\nzz=1", "Set-Cookie: [redacted]\nCookie:\n[redacted]"},
        {"curl -u ann:hunter2 --user=bob:pw -u x", "curl -u [redacted] --user=[redacted] -u x"},
        {"ann.smith\\u{40}example.com ann.smith&#x40gmail.com ann.smith%u0040example.com ann&#x40e",
         "[redacted] [redacted] [redacted] ann&#x40e"},
        {"\\/home\\/annsmith\\/notes.txt", "~\\/notes.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_report_text(c.text, ann), c.expected) << c.text;
        EXPECT_EQ(scrub_report_text(c.expected, ann), c.expected) << "a second scrub changes nothing: " << c.text;
    }
}

// Secrets that left whole because their names were not read, or in parts because they were judged by
// their shape; escaped addresses and home folders; the login name in another case. What a report
// carries is the text as it was written, with what was found in its decoded form replaced.
TEST(RedactTest, SecretValuesEscapesAndNamesInAnyCaseGo) {
    const ReportIdentity ann{"/home/annsmith", "annsmith"};
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"https://app.example.com/cb#access_token=ya29.a0AfH6SMBx/Zk3Lq9+Wt8pQ/rS7uV0wXyZ1AbC&expires_in=3599",
         "https://app.example.com/cb#access_token=[redacted]&expires_in=3599"},
        {"grant_type=refresh_token&refresh_token=1%2F%2F0gAbCdEf%2BgH%3D%3D&client_id=x",
         "grant_type=refresh_token&refresh_token=[redacted]&client_id=x"},
        {"http://localhost:47615/callback?code=Zx81bQ7mPq2LrT4v&state=Q1w2E3",
         "http://localhost:47615/callback?code=[redacted]&state=[redacted]"},
        {"sent client_secret=Q7w9E2r4T6y8 and clientSecret:Q7w9E2r4T6y8;",
         "sent client_secret=[redacted] and clientSecret:[redacted];"},
        {"{'client_secret': 'Q7w9E2r4T6y8', 'code': 'Zx81bQ7mPq2LrT4v', 'n': 3}",
         "{'client_secret': '[redacted]', 'code': '[redacted]', 'n': 3}"},
        {"{'password': 'correct horse battery'}", "{'password': '[redacted]'}"},
        {"{client_secret:Q7w9} api_key = abc x-api-key: abc password => hunter2",
         "{client_secret:[redacted]} api_key = [redacted] x-api-key: [redacted] password => [redacted]"},
        // JSON's double quotes elide the name and the value already.
        {"{\"client_secret\":\"Q7w9E2r4T6y8\"}", "{\"\xE2\x80\xA6\":\"\xE2\x80\xA6\"}"},
        // Every scheme keeps its name and loses its credentials; a lone word is the credentials.
        {"Authorization: Basic YW5uOmh1bnRlcjI=", "Authorization: Basic [redacted]"},
        {"Authorization: Token 9f8e7d6c5b4a", "Authorization: Token [redacted]"},
        {"proxy-authorization=Negotiate:YIIx", "proxy-authorization=Negotiate:[redacted]"},
        {"{'Authorization': 'Basic YW5uOmh1bnRlcjI='}", "{'Authorization': 'Basic [redacted]'}"},
        {"Authorization: Digest username=ann, response=6629fae4\nnext", "Authorization: Digest [redacted]\nnext"},
        {"Authorization: 9f8e7d6c\nAuthorization: abcdef", "Authorization: [redacted]\nAuthorization: [redacted]"},
        // An escape inside a token keeps the token whole.
        {"token ya29.a0AfH6SMBxZk3Lq9Wt8pQ%2Bxy key sk%2Dant%2Dapi03%2DAbC", "token [redacted] key [redacted]"},
        {"ann.smith\\u0040example.com ann.smith&#64;example.com ann.smith\xEF\xBC\xA0" "example.com "
         "ann.smith%2525252540example.com",
         "[redacted] [redacted] [redacted] [redacted]"},
        {"%2Fhome%2Fannsmith%2Fa file%3A%2F%2F%2Fhome%2Fbob%2Fb C:/USERS/ANNSMITH/c /HOME/BOB/d",
         "~%2Fa file%3A%2F%2F~%2Fb C:~/c ~/d"},
        {"C:\\\\Users\\\\Ann Smith\\\\AppData\\\\x.log and C:\\Users\\Ann Marie Smith\\y failed",
         "C:~\\\\AppData\\\\x.log and C:~\\y failed"},
        {"user ANNSMITH on AnnSmith-laptop at /HOME/ANNSMITH/x ~AnnSmith", "user [redacted] on [redacted]-laptop at ~/x ~[redacted]"},
        // Prose stays readable: names without a value, and plain words before a colon.
        {"exit code: 1, error code 500, the code is fine, state: running, token expired, key: F5",
         "exit code: 1, error code 500, the code is fine, state: running, token expired, key: F5"},
        {"/Users/bob is full", "~/ is full"},
        {"50% done, 100%", "50% done, 100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub_report_text(c.text, ann), c.expected) << c.text;
        EXPECT_EQ(scrub_report_text(c.expected, ann), c.expected) << "a second scrub changes nothing: " << c.text;
    }
}

// A secret's value in the shapes it is written in: after ": " or " = ", as an object's member, in
// quotes that the elision would take for the name's and the value's (a JSON number, a stray inch mark),
// in escaped quotes, holding characters that end values elsewhere, and on the lines below its
// "name:"; a cloud key's secret after any separator a tool writes; card numbers by their digits. And
// what stays although it looked like a secret: counts of tokens, a frame from a blob, prose.
TEST(RedactTest, SecretsGoInEveryShapeTheyAreWrittenIn) {
    const std::string e = "\xE2\x80\xA6";
    const std::string aws = "AKIAIOSFODNN7EXAMPLE";
    const std::string aws_secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // Names of plain words ("token", "key", "otp") before a value that looks like a secret, a quoted
        // value or as an object's member; the "name: value" and "name = value" of any name.
        {"login failed for {token: 'tk9fQ2xLm4'}", "login failed for {token: '[redacted]'}"},
        {"proxy settings invalid: auth: dXNlcjpwYXNz", "proxy settings invalid: auth: [redacted]"},
        {"HTTP/1.1 401\nToken: Zr4Wq8Kp2\nAccept: */*", "HTTP/1.1 401\nToken: [redacted]\nAccept: */*"},
        {"config {key:'sk-ant-api03-AbCd'} loaded", "config {key:'[redacted]'} loaded"},
        {"otp = 918273", "otp = [redacted]"},
        {"[auth]\ntoken = Ti1Nn2Ii3", "[auth]\ntoken = [redacted]"},
        {"session: s3ss10nAbQ", "session: [redacted]"},
        // The names are read before the quotes are elided.
        {"{\"username\":\"ann\",\"password\":73915046}", "{\"" + e + "\":\"" + e + "\",\"" + e + "\":[redacted]}"},
        {"{\"otp\":482913}", "{\"" + e + "\":[redacted]}"},
        {"27\" monitor, {\"password\":\"Mq9vL2pX\"}", "27\"" + e + "\"password\"" + e + "\"[redacted]\"" + e},
        {"{\\'password\\': \\'Zx4Cv6Bn\\'}", "{\\'password\\': \\'[redacted]\\'}"},
        {"$params['password'] = 'hunter2';", "$params['password'] = '[redacted]';"},
        {"\xE2\x80\x9Cpassword\xE2\x80\x9D: Mq9vL2pX", "\xE2\x80\x9C" + e + "\xE2\x80\x9D: [redacted]"},
        // A bare value holds what ends values elsewhere, up to white space or what closes a bracket
        // opened before its name.
        {"DB_PASSWORD=Xk7#92mQp", "DB_PASSWORD=[redacted]"},
        {"password=Xk7;92(m)Q[p]{x}<y>z end", "password=[redacted] end"},
        {"(password=Xk7#1) {secret:Q1w2;3}", "(password=[redacted]) {secret:[redacted]}"},
        // The value on the lines below its name.
        {"password: |\n  Hx8qL2mZw\nuser: ann", "password: |\n  [redacted]\nuser: ann"},
        {"db:\n  api_key:\n    ak9Qw2Er7\n    Zt5Yx6\n  user: ann", "db:\n  api_key:\n    [redacted]\n    [redacted]\n  user: ann"},
        // A cloud key's secret after the separators of a credentials file's row, a pair and a path.
        {aws + "," + aws_secret + ",x", "[redacted],x"},
        {aws + "|" + aws_secret, "[redacted]"},
        {"keys/" + aws + "/" + aws_secret, "keys/[redacted]"},
        // Card numbers that pass the Luhn check, whole or in groups.
        {"paid with 4111 1111 1111 1111, 5555-5555-5555-4444 or 378282246310005",
         "paid with [redacted], [redacted] or [redacted]"},
        {"cards 3056 930902 5904 6011000990139424124 4000000000006. 4242424242424242 17",
         "cards [redacted] [redacted] [redacted]. [redacted] 17"},
        // What stays: counts of tokens, a frame from a blob, numbers that fail the check or that begin as
        // no card does (a time in milliseconds), and prose.
        {"usage input_tokens=812 output_tokens=96 prompt_tokens=7 max_tokens=1024",
         "usage input_tokens=812 output_tokens=96 prompt_tokens=7 max_tokens=1024"},
        {"onmessage@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:3:15\n"
         "@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:1:2",
         "onmessage@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:3:15\n"
         "@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:1:2"},
        {"at 1700000000000 id 4111111111111112 1234 5678 9012 3456 v4111111111111111",
         "at 1700000000000 id 4111111111111112 1234 5678 9012 3456 v4111111111111111"},
        {"Unknown key: maxRetries, key: F5, token: expired, session: 42",
         "Unknown key: maxRetries, key: F5, token: expired, session: 42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrub(c.text), c.expected) << c.text;
        EXPECT_EQ(scrub(c.expected), c.expected) << "a second scrub changes nothing: " << c.text;
    }
}

// The scrub runs on the main thread with the window's errors: a long one-word message must not freeze
// the window. Each shape is one that costs a pass per part in a scrub that searches again from every
// place it reaches. The bound is generous on purpose: the benchmark gives the figure.
TEST(RedactTest, LongTextsAreScrubbedInLinearTime) {
    const ReportIdentity ann{"/srv/people/ann", "ann"};
    for (const std::string unit : {"/home/x", "/Users/x", "C:\\Users\\x", "~/../x/", "/srv/people/ann", "%25", "&#",
                                   "a;", "\\u00", "code=", "'code': ", "Authorization: ", "Bearer ", "ann ", "x",
                                   "password=a%20", "Cookie:\n", "https://a@", "-u ", "&#x4", "\\u{4", "f@app://",
                                   "eyJabcdefghijk.", "-----BEGIN ", "mysql -pa ", "apiKeys=a,b,", "AKIAIOSFODNN7EXAMPLE:",
                                   "--password ", "session[", "key:", "key: a", "token: '", "{\\'otp\\': ",
                                   "\"password\":", "27\" ", "(((", ")))", "password=a(", "password: |\n  ", "api_key:\n",
                                   "  a:\n", "\\\\\"", "4111 1111 1111 1111 ", "4111 ", "5-", "AKIAIOSFODNN7EXAMPLE,",
                                   "otp = 9", "'a'", "Authorization: {"}) {
        std::string text;
        while (text.size() + unit.size() <= 140'000) text += unit;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = scrub_report_text(text, ann);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << unit;
        EXPECT_FALSE(out.empty()) << unit;
    }
}

TEST(RedactTest, InvalidUtf8PassesWithoutHarm) {
    const std::string bad = "a\xFF\xFE b \xC3";
    EXPECT_EQ(scrub(bad), bad);
}

// The names family on its own: a name is a secret's by the words it is made of, in any case and any
// joining; a word that only holds a secret's word, or a name whose last word describes the secret or
// counts it, is none.
TEST(RedactNamesTest, NamesOfSecretsByTheirWords) {
    using redact::NameKind;
    struct Case {
        const char* name;
        NameKind kind;
    };
    const Case cases[] = {
        {"session[password]", NameKind::strong}, {"password_confirmation", NameKind::strong},
        {"new_password1", NameKind::strong},     {"otp_code", NameKind::strong},
        {"X-Auth-Key", NameKind::strong},        {"authKey", NameKind::strong},
        {"apiKeys", NameKind::strong},           {"sessionKey", NameKind::strong},
        {"PHPSESSID", NameKind::strong},         {"AccountKey", NameKind::strong},
        {"oauth_verifier", NameKind::strong},    {"verification_code", NameKind::strong},
        {"device_code", NameKind::strong},       {"session_id", NameKind::strong},
        {"--password", NameKind::strong},        {"CLIENT_SECRET", NameKind::strong},
        {"code", NameKind::weak},                {"token", NameKind::weak},
        {"key", NameKind::weak},                 {"Proxy-Authorization", NameKind::authorization},
        {"Set-Cookie", NameKind::cookie},        {"keyboard", NameKind::other},
        {"monkey", NameKind::other},             {"passed", NameKind::other},
        {"bypass", NameKind::other},             {"tokenizer", NameKind::other},
        {"Author", NameKind::other},             {"authority", NameKind::other},
        {"status_code", NameKind::other},        {"error_code", NameKind::other},
        {"keyCode", NameKind::other},            {"token_type", NameKind::other},
        {"session_timeout", NameKind::other},    {"max_tokens", NameKind::other},
        {"client_id", NameKind::other},          {"args[]", NameKind::other},
        {"input_tokens", NameKind::other},       {"cache_read_input_tokens", NameKind::other},
        {"refresh_tokens", NameKind::strong},
    };
    for (const auto& c : cases) EXPECT_EQ(redact::classify_name(c.name), c.kind) << c.name;
}

// The secrets family on its own: spans found by where they stand and by their shape.
TEST(RedactSecretsTest, SpansByPlaceAndByShape) {
    auto scan = [](const std::string& text) {
        const redact::Traced read = redact::decode(text);
        const auto found = redact::scan_secrets(read.view());
        return found ? redact::as_written(text, *found) : text;
    };
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N";
    EXPECT_EQ(scan("a=b&session[password]=x%26y&c=d"), "a=b&session[password]=[redacted]&c=d");
    EXPECT_EQ(scan("apiKeys=k1,k2, then password=a,user=ann"), "apiKeys=[redacted], then password=[redacted],user=ann");
    EXPECT_EQ(scan("[" + jwt + "," + jwt + "]"), "[[redacted],[redacted]]");
    EXPECT_EQ(scan("eyJhbGciOi.eyJzdWIi stays"), "eyJhbGciOi.eyJzdWIi stays");
    EXPECT_EQ(scan("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"),
              "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
    EXPECT_EQ(scan("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n  c2gt\n"),
              "-----BEGIN OPENSSH PRIVATE KEY-----\n[redacted]\n  [redacted]\n");
    EXPECT_EQ(scan("AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLEX xAKIAIOSFODNN7EXAMPLE"),
              "[redacted] AKIAIOSFODNN7EXAMPLEX xAKIAIOSFODNN7EXAMPLE");
    EXPECT_EQ(scan("mysql -u root -phunter2 && ls -pa"), "mysql -u root -p[redacted] && ls -pa");
    EXPECT_EQ(scan("grep -pattern x"), "grep -pattern x");
    EXPECT_EQ(scan("--token abc --api-key=def --verbose --password"),
              "--token [redacted] --api-key=[redacted] --verbose --password");
}

TEST(RedactTest, ACutEndsAfterWhiteSpace) {
    EXPECT_EQ(cut_report_text("short", 16), "short");
    EXPECT_EQ(cut_report_text("one two three", 9), "one two ");
    EXPECT_EQ(cut_report_text("one two three", 8), "one two ");
    EXPECT_EQ(cut_report_text("onetwothree", 8), "");
    // A character the cap tears is no white space: "\xE3\x80\x80" is an ideographic space.
    EXPECT_EQ(cut_report_text("ab \xE3\x80\x80" "cd", 5), "ab ");
    // A number in groups (a card's) goes whole rather than as its first groups; a longer run of numbers
    // is cut where it falls.
    EXPECT_EQ(cut_report_text("paid with 4111 1111 1111 1111 ok", 24), "paid with ");
    EXPECT_EQ(cut_report_text("at 10 11 12 13 14 15 16 17 18 19 20 21 22 23", 40),
              "at 10 11 12 13 14 15 16 17 18 19 20 21 ");
}

}  // namespace
}  // namespace tt
