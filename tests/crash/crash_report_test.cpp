#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "crash/crash_event.h"
#include "crash/crash_reporter.h"
#include "crash/redact.h"
#include "util/ascii.h"
#include "fakes/fake_sentry.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Puts the switch back as the other tests expect it.
struct SwitchGuard {
    ~SwitchGuard() { crash_reports_enabled.store(true); }
};

TEST(ScrubCrashEventTest, IdentifyingBlocksGoAndEveryTextIsScrubbed) {
    SwitchGuard guard;
    crash_reports_enabled.store(true);
    const Json frame = {{"function", "main"},
                        {"abs_path", "/home/ann/src/app.cpp"},
                        {"filename", "/home/ann/src/app.cpp"},
                        {"package", "/home/ann/.local/lib/ticktally/ticktally"},
                        {"lineno", 12},
                        {"vars", {{"token", "sk-ant-secret"}}}};
    const Json event = {
        {"event_id", "e1"},
        {"server_name", "anns-laptop"},
        {"user", {{"email", "ann@example.com"}}},
        {"request", {{"url", "https://x"}}},
        {"breadcrumbs", {{"values", {{{"message", "clicked"}}}}}},
        {"message", {{"formatted", "failed for ann@example.com"}, {"params", {"x"}}}},
        {"logentry", {{"message", "open \"/home/ann/notes.txt\""}, {"params", {"a", "b"}}}},
        {"exception", {{"values", {{{"type", "Error"},
                                    {"value", "Bearer abcdef"},
                                    {"stacktrace", {{"frames", {frame}}}},
                                    {"raw_stacktrace", {{"frames", {frame}}}}}}}}},
        {"stacktrace", {{"frames", {frame}}}},
        {"threads", {{"values", {{{"id", 1}, {"stacktrace", {{"frames", {frame}}}}}}}}},
        {"debug_meta", {{"images", {{{"code_file", "/home/ann/lib.so"}}}}}},
        {"extra", {{"note", "mail ann@example.com"}, {"count", 3}, {"nested", {{"deep", {"sk-ant-x", 1}}}}}},
        {"contexts", {{"os", {{"name", "Linux"}}}}},
        {"release", "ticktally@0.2.0"},
    };
    auto out = scrub_crash_event(event);
    ASSERT_TRUE(out);
    const json e = json::parse(dump_json(*out));
    for (const char* gone : {"server_name", "user", "request", "threads", "debug_meta"}) EXPECT_FALSE(e.contains(gone)) << gone;
    EXPECT_EQ(e["breadcrumbs"]["values"], json::array());
    EXPECT_EQ(e["message"]["formatted"], "failed for [redacted]");
    EXPECT_EQ(e["message"]["params"], json::array());
    EXPECT_EQ(e["logentry"]["message"], "open \"\xE2\x80\xA6\"");
    EXPECT_EQ(e["logentry"]["params"], json::array());
    const json& ex = e["exception"]["values"][0];
    EXPECT_EQ(ex["value"], "[redacted] [redacted]");
    for (const json* st : {&ex["stacktrace"], &ex["raw_stacktrace"], &e["stacktrace"]}) {
        const json& f = (*st)["frames"][0];
        EXPECT_EQ(f["abs_path"], "~/src/app.cpp");
        EXPECT_EQ(f["filename"], "~/src/app.cpp");
        EXPECT_EQ(f["package"], "~/.local/lib/ticktally/ticktally");
        EXPECT_EQ(f["vars"], json::object());
        EXPECT_EQ(f["function"], "main");
        EXPECT_EQ(f["lineno"], 12);
    }
    EXPECT_EQ(e["extra"]["note"], "mail [redacted]");
    EXPECT_EQ(e["extra"]["count"], 3);
    EXPECT_EQ(e["extra"]["nested"]["deep"][0], "[redacted]");
    EXPECT_EQ(e["contexts"]["os"]["name"], "Linux");

    crash_reports_enabled.store(false);
    EXPECT_FALSE(scrub_crash_event(event));
}

TEST(SentryDsnTest, ReadsTheDsnAndRefusesOthers) {
    auto dsn = parse_sentry_dsn("https://0123abcd@o1.ingest.example.com/prefix/77");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->public_key, "0123abcd");
    EXPECT_EQ(dsn->envelope_url, "https://o1.ingest.example.com/prefix/api/77/envelope/");
    EXPECT_EQ(parse_sentry_dsn("http://ab@127.0.0.1:9000/3")->envelope_url, "http://127.0.0.1:9000/api/3/envelope/");
    for (const char* bad : {"", "https://host/1", "http://ab@example.com/1", "https://ab@host/x", "https://zz@host/1",
                            "https://ab@ho st/1", "ftp://ab@host/1"})
        EXPECT_FALSE(parse_sentry_dsn(bad)) << bad;
}

// Reports this far apart are never held back by the rate of a window's reports.
constexpr std::int64_t kReportSpacingMs = 60'000 / 5;

// A text a window reports, the texts that must not arrive and those that must arrive as written.
struct ScrubCase {
    std::string text;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
};

struct CrashReportTest : ::testing::Test {
    CrashReportTest() { env.set("TICKTALLY_SENTRY_DSN", sentry.dsn()); }
    ~CrashReportTest() override {
        // The signal handlers of init_crash_reporting stay in this process: give the defaults back.
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(sig, SIG_DFL);
    }

    // Sends each case's text through the command as the message and as the stack; what arrives holds
    // none of its `gone` texts (in any case) and each of its `kept` texts exactly as the window wrote it.
    void expect_each_arrives_scrubbed(const std::vector<ScrubCase>& cases) {
        auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
        for (const auto& c : cases) {
            EXPECT_EQ(app.ok("report_ui_error", dump_json(Json{{"message", c.text}, {"stack", c.text}})), "null");
            app.clock.advance(kReportSpacingMs);
        }
        reporter->flush();

        const auto events = sentry.events();
        ASSERT_EQ(events.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string message = events[i]["message"]["formatted"].get<std::string>();
            const std::string stack = events[i]["extra"]["stack"].get<std::string>();
            for (const std::string& text : {message, stack}) {
                for (const auto& gone : cases[i].gone)
                    EXPECT_EQ(ascii_lower(text).find(ascii_lower(gone)), std::string::npos) << gone << " in " << text;
                for (const auto& kept : cases[i].kept)
                    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
            }
        }
    }

    SwitchGuard guard;
    test::FakeSentry sentry;
    test::ScopedEnv env;
    test::TestApp app;
};

TEST_F(CrashReportTest, UiErrorsArriveScrubbedAndNothingWhileReportsAreOff) {
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"Cannot read \"/home/ann/x\" of ann@example.com","stack":"at /home/ann/app.js:3"})"),
              "null");
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"no stack","stack":null})"), "null");
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"empty stack","stack":""})"), "null");
    app.ok("set_crash_reports", R"({"on":false})");
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"while off"})"), "null");
    app.ok("set_crash_reports", R"({"on":true})");
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"on again"})"), "null");
    reporter->flush();

    const auto events = sentry.events();
    EXPECT_TRUE(sentry.refusals().empty());
    ASSERT_EQ(events.size(), 4u);
    const json& first = events[0];
    EXPECT_EQ(first["message"]["formatted"], "Cannot read \"\xE2\x80\xA6\" of [redacted]");
    EXPECT_EQ(first["extra"]["stack"], "at ~/app.js:3");
    EXPECT_EQ(first["tags"]["source"], "window");
    EXPECT_EQ(first["level"], "error");
    EXPECT_EQ(first["release"], "ticktally@0.2.0");
    EXPECT_EQ(first["environment"], "production");
    EXPECT_TRUE(first["contexts"].contains("os"));
    for (const char* gone : {"server_name", "user", "request"}) EXPECT_FALSE(first.contains(gone));
    EXPECT_FALSE(events[1].contains("extra"));
    EXPECT_EQ(events[2]["extra"]["stack"], "");
    EXPECT_EQ(events[3]["message"]["formatted"], "on again");
}

// Window errors that carried secrets, addresses and the user's names to the service, beside the forms
// that were already caught: each is sent as the message and as the stack, and what arrives may hold
// none of the listed texts, in any case.
TEST_F(CrashReportTest, UiErrorsArriveWithoutSecretsAddressesOrNames) {
    const ReportIdentity& me = current_report_identity();
    ASSERT_FALSE(me.login.empty());
    struct Case {
        std::string text;
        std::vector<std::string> gone;
    };
    const std::vector<Case> cases = {
        // Values after secret names, whatever their shape, in addresses, forms and literals.
        {"callback https://app.example.com/cb#access_token=ya29.a0AfH6SMBx/Zk3Lq9+Wt8pQ/rS7uV0wXyZ1AbC&expires_in=3599",
         {"ya29", "a0AfH6SMBx", "Zk3Lq9", "Wt8pQ", "rS7uV0wXyZ1AbC"}},
        {"body grant_type=refresh_token&refresh_token=1%2F%2F0gAbCdEfGh%2BIjKlMn%3D%3D", {"0gAbCdEfGh", "IjKlMn"}},
        {"redirect http://localhost:47615/callback?code=Zx81bQ7mPq2LrT4v&state=Q1w2E3r4", {"Zx81bQ7mPq2LrT4v", "Q1w2E3r4"}},
        {"form client_secret=Q7w9E2r4T6y8&client_id=app", {"Q7w9E2r4T6y8"}},
        {"token answer {'client_secret': 'Q7w9E2r4T6y8', 'code': 'Zx81bQ7mPq2LrT4v'}", {"Q7w9E2r4T6y8", "Zx81bQ7mPq2LrT4v"}},
        {"Authorization: Basic YW5uOmh1bnRlcjI=", {"YW5uOmh1bnRlcjI"}},
        {"Authorization: Token 9f8e7d6c5b4a39281706", {"9f8e7d6c5b4a39281706"}},
        // An escape inside a token.
        {"token ya29.a0AfH6SMBxZk3Lq9Wt8pQrS7uV%2Bxy end", {"a0AfH6SMBx", "%2Bxy", "+xy"}},
        {"key sk%2Dant%2Dapi03%2DAbCdEf012345", {"AbCdEf012345", "api03"}},
        {"key x?key=sk-ant-api03-AbCdEf/GhIj", {"AbCdEf", "GhIj"}},
        // Escaped addresses.
        {"mail ann.smith\\u0040example.com", {"ann.smith", "example.com"}},
        {"mail ann.smith&#64;example.com or ann.smith&#x40;example.com", {"ann.smith", "example.com"}},
        {"mail ann.smith\xEF\xBC\xA0" "example.com", {"ann.smith", "example.com"}},
        {"mail ann.smith%2525252540example.com", {"ann.smith", "example.com"}},
        // Home folders, escaped or in another case, and the login name in another case.
        {"open %2Fhome%2Fannsmith%2Fnotes.txt", {"annsmith"}},
        {"open file%3A%2F%2F%2Fhome%2Fannsmith%2Fnotes.txt", {"annsmith"}},
        {"open C:/USERS/ANNSMITH/notes.txt", {"annsmith"}},
        {"open C:\\\\Users\\\\Ann Smith\\\\AppData\\\\x.log", {"ann", "smith"}},
        {"user " + ascii_upper(me.login) + " signed in", {me.login}},
        // What was already caught.
        {"mail ann@example.com ann%40example.com ann%2540example.com ann%252540example.com", {"ann", "example"}},
        {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         {"eyJ", "dozjgNryP4J3jVmNHl0w5N"}},
        {"Bearer abc123 / Authorization:Bearer def456 / authorization: bearer  ghi789.", {"abc123", "def456", "ghi789"}},
        {"key x?key=sk-ant-api03-AbCdEf and sk-ant-api03-KlMn:OpQr", {"AbCdEf", "KlMn", "OpQr"}},
        {"open /home/annsmith/x and file:///home/annsmith/z", {"annsmith"}},
        {"open /home/" + me.login + "/x ~" + me.login + "/y", {me.login}},
    };
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    for (const auto& c : cases) {
        EXPECT_EQ(app.ok("report_ui_error", dump_json(Json{{"message", c.text}, {"stack", c.text}})), "null");
        app.clock.advance(kReportSpacingMs);
    }
    // Prose keeps its words.
    const std::string prose = "exit code: 1, the code is fine, state: running, token expired";
    app.ok("report_ui_error", dump_json(Json{{"message", prose}}));
    reporter->flush();

    const auto events = sentry.events();
    ASSERT_EQ(events.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string message = events[i]["message"]["formatted"].get<std::string>();
        const std::string stack = events[i]["extra"]["stack"].get<std::string>();
        for (const auto& gone : cases[i].gone) {
            EXPECT_EQ(ascii_lower(message).find(ascii_lower(gone)), std::string::npos) << gone << " in " << message;
            EXPECT_EQ(ascii_lower(stack).find(ascii_lower(gone)), std::string::npos) << gone << " in " << stack;
        }
    }
    EXPECT_EQ(events.back()["message"]["formatted"], prose);
}

// The forms that leaked once the escapes were decoded, and the forms that arrived changed although they
// held no secret: each is sent as the message and as the stack; what arrives holds none of the `gone`
// texts (in any case) and each of the `kept` texts exactly as the window wrote it.
TEST_F(CrashReportTest, UiErrorsArriveWithoutSecretsAndOtherwiseAsWritten) {
    const std::vector<ScrubCase> cases = {
        // Values with escaped spaces, redacted to their real end.
        {"POST body password=correct%20horse%20battery%20staple&user=x",
         {"correct", "horse", "battery", "staple"},
         {"password=[redacted]&user=x"}},
        {"form password=correct&nbsp;horse&nbsp;battery&user=x", {"correct", "horse", "battery"}, {"&user=x"}},
        {"token access_token=AbC12%20DeF34 expired", {"AbC12", "DeF34"}, {"access_token=[redacted] expired"}},
        {"fetch https://ann:correct%20horse@api.example.com/v1 failed",
         {"ann:", "correct", "horse"},
         {"https://[redacted]@api.example.com/v1 failed"}},
        // Credentials on the line after their header, keys holding "/", command lines, short values.
        {"request headers\nAuthorization: Basic\nYW5uOmh1bnRlcjI=\nAccept: */*",
         {"YW5uOmh1bnRlcjI"},
         {"Authorization: Basic\n", "\nAccept: */*"}},
        {"request headers\nCookie:\n  sid=Q1w2E3r4; theme=dark\nAccept: */*", {"Q1w2E3r4", "dark"}, {"\nAccept: */*"}},
        {"Cookie: zz=Q1w2", {"Q1w2"}, {"Cookie: [redacted]"}},
        {"creds=AKIAIOSFODNN7EXAMPLE:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI", "K7MDENG", "bPxRfiCYEXAMPLEKEY"},
         {}},
        {"secret:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {"wJalrXUtnFEMI", "K7MDENG", "bPxRfiCYEXAMPLEKEY"}, {}},
        {"ran curl -u ann:hunter2 https://api.example.com", {"ann:", "hunter2"},
         {"curl -u [redacted] https://api.example.com"}},
        {"login passcode=4711 refused", {"4711"}, {"passcode=[redacted] refused"}},
        // At signs in other escapes, and a home path with JSON's escaped slashes.
        {"mail ann.smith\\u{40}example.com ann.smith&#x40gmail.com ann.smith%u0040example.com",
         {"ann.smith", "example.com", "gmail.com"},
         {}},
        {"open \\/home\\/annsmith\\/notes.txt", {"annsmith"}, {"open ~\\/notes.txt"}},
        // WebKit's and V8's stack frames keep their names and places; a real address still goes.
        {"renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n"
         "@app://localhost/assets/index-4f9a2c1e.js:12:7\n"
         "load@file:///home/annsmith/app/index.js:3:1\n"
         "    at renderTaskList (app://localhost/assets/index-4f9a2c1e.js:40:19512)\n"
         "notify@app://localhost/assets/index-4f9a2c1e.js:9:1 for ann.smith@example.com",
         {"annsmith", "ann.smith", "example.com"},
         {"renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n",
          "\n@app://localhost/assets/index-4f9a2c1e.js:12:7\n", "\nload@file://~/app/index.js:3:1\n",
          "    at renderTaskList (app://localhost/assets/index-4f9a2c1e.js:40:19512)\n",
          "notify@app://localhost/assets/index-4f9a2c1e.js:9:1 for [redacted]"}},
        // Words the token rules judge whole, and formats and escapes that are no secret.
        {"TypeError: net::ERR_INTERNET_DISCONNECTED loading app://localhost/assets/AutoTrackSettings-Dk3lPq9z.js",
         {},
         {"TypeError: net::ERR_INTERNET_DISCONNECTED loading app://localhost/assets/AutoTrackSettings-Dk3lPq9z.js"}},
        {"format %2d/%3d/%5d at 100%25 in C:\\x64\\bin for x\xC2\xB2 &amp;lt;",
         {},
         {"format %2d/%3d/%5d at 100%25 in C:\\x64\\bin for x\xC2\xB2 &amp;lt;"}},
    };
    expect_each_arrives_scrubbed(cases);
}

// An 8 MiB message and a 64 KiB stack: the command answers while the scrub has not even begun (the
// sender thread waits in the scrub hook until the answer is in), the main thread is free to answer
// other commands meanwhile, and the report arrives cut where a word ends, saying how long it was.
TEST_F(CrashReportTest, ALongReportIsAnsweredAtOnceScrubbedElsewhereAndArrivesCut) {
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    std::promise<void> answered;
    std::shared_future<void> answered_future = answered.get_future().share();
    std::atomic<int> scrubs{0};
    std::promise<std::thread::id> scrub_thread;
    reporter->set_scrub_hook([&] {
        if (scrubs++ == 0) scrub_thread.set_value(std::this_thread::get_id());
        answered_future.wait_for(std::chrono::seconds(60));
    });
    // A thumbs-up with a skin tone is one character of 8 bytes.
    const std::string word = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ";
    std::string message = "password=hunter2 ";
    while (message.size() < 8 * 1024 * 1024) message += word;
    std::string stack;
    while (stack.size() < 64 * 1024 + 100) stack += "renderTaskList@app://localhost/assets/index-4f9a2c1e.js:40:19512\n";

    EXPECT_EQ(app.ok("report_ui_error", dump_json(Json{{"message", message}, {"stack", stack}})), "null");
    // The main thread answers the tray while the report waits for its scrub.
    EXPECT_TRUE(app.call("timer_state", R"({"since":"2026-12-14"})").ok);
    EXPECT_TRUE(sentry.events().empty());
    answered.set_value();
    reporter->flush();

    EXPECT_NE(scrub_thread.get_future().get(), std::this_thread::get_id());
    const auto events = sentry.events();
    ASSERT_EQ(events.size(), 1u);
    const std::string sent = events[0]["message"]["formatted"].get<std::string>();
    const std::string head = "password=[redacted] ";
    ASSERT_TRUE(sent.starts_with(head)) << sent.substr(0, 40);
    EXPECT_LE(sent.size(), 16u * 1024);
    EXPECT_GT(sent.size(), 16u * 1024 - 2 * word.size());
    EXPECT_EQ((sent.size() - head.size()) % word.size(), 0u) << "cut inside a word";
    EXPECT_EQ(events[0]["extra"]["cut"]["message"], message.size());
    const std::string sent_stack = events[0]["extra"]["stack"].get<std::string>();
    EXPECT_LE(sent_stack.size(), 64u * 1024);
    // Whole frames arrive as written.
    EXPECT_GT(sent_stack.size(), 64u * 1024 - 200);
    EXPECT_TRUE(sent_stack.ends_with('\n'));
    EXPECT_TRUE(stack.starts_with(sent_stack));
    EXPECT_EQ(events[0]["extra"]["cut"]["stack"], stack.size());
}

// The forms that were lost, cut open or left in a report by the rules before: each is sent through the
// command as the message and as the stack, and what arrives holds none of the `gone` texts (in any
// case) and each of the `kept` texts exactly as the window wrote it.
TEST_F(CrashReportTest, SecretsOfEveryFamilyGoAndFramesStayFrames) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJpYXQiOjE3MDAwMDAwMDB9.Qz8mNbcO5B2tXwLq9Pe7Rk3sYvH1aJdF";
    const std::string jwt2 = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJib2IifQ.Zk3Lq9Wt8pQrS7uV0wXyZ1AbC";
    const std::vector<ScrubCase> cases = {
        // Values end where they end as written, whatever their escapes decode to.
        {"POST password=correct%23horse&remember=1", {"correct", "horse"}, {"password=[redacted]&remember=1"}},
        {"POST password=correct%3Bhorse&remember=1", {"correct", "horse"}, {"password=[redacted]&remember=1"}},
        // Names of secrets by the words they hold, in any case and any joining.
        {"form session[password]=hunter2&x=1 password_confirmation=hunter3 new_password1=hunter4",
         {"hunter2", "hunter3", "hunter4"},
         {"session[password]=[redacted]&x=1", "password_confirmation=[redacted]", "new_password1=[redacted]"}},
        {"otp_code=482913 X-Auth-Key: 9f8e7d6c authKey: Zx81bQ apiKeys=Kq1,Kq2 sessionKey=Wt8pQ PHPSESSID=r2d2c3po",
         {"482913", "9f8e7d6c", "Zx81bQ", "Kq1", "Kq2", "Wt8pQ", "r2d2c3po"},
         {"otp_code=[redacted]", "X-Auth-Key: [redacted]", "PHPSESSID=[redacted]"}},
        {"DefaultEndpointsProtocol=https;AccountName=fernbrook;AccountKey=Q1w2E3r4T5y6+/abc==;EndpointSuffix=core.windows.net",
         {"Q1w2E3r4T5y6"},
         {"AccountName=fernbrook;AccountKey=[redacted];EndpointSuffix=core.windows.net"}},
        {"oauth_verifier=Vq81 verification_code=220517 device_code=GmRhmhcx status_code=502 error_code=E42",
         {"Vq81", "220517", "GmRhmhcx"},
         {"oauth_verifier=[redacted]", "status_code=502 error_code=E42"}},
        {"ran mysql -u app -phunter5 ticktally; then psql --password hunter6 --user ann",
         {"hunter5", "hunter6"},
         {"mysql -u app -p[redacted] ticktally", "--password [redacted] --user ann"}},
        // Private keys whole, also escaped and quoted.
        {"key\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA75f7bSZ1x4ZSw1u1CAQYfHPyTVPQ\nQz+mNbcO5B2t\n-----END RSA PRIVATE KEY-----\nnext",
         {"MIIEpAIBAAKCAQEA", "Qz+mNbcO5B2t"},
         {"-----BEGIN RSA PRIVATE KEY-----\n[redacted]\n[redacted]\n-----END RSA PRIVATE KEY-----\nnext"}},
        {"pem=-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0B\\nQz+mNb=\\n-----END PRIVATE KEY-----\\n done",
         {"MIIEvQIBADANBgkqhkiG9w0B", "Qz+mNb"},
         {"-----END PRIVATE KEY-----\\n done"}},
        {"cfg {'private_key': '-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBYr\nAoGBALq9\n-----END EC PRIVATE KEY-----'}",
         {"MHcCAQEEIBYr", "AoGBALq9"},
         {"'-----BEGIN EC PRIVATE KEY-----\n[redacted]\n[redacted]\n-----END EC PRIVATE KEY-----'}"}},
        // JSON Web Tokens by their shape, wherever they stand.
        {"jwt: " + jwt + " [" + jwt + "," + jwt2 + "] id=" + jwt2 + "; \xE4\xBB\xA4\xE7\x89\x8C" + jwt +
             "\xE5\xA4\xB1\xE6\x95\x88 https://api.example.com/s/" + jwt2 + "/v?t=" + jwt,
         {"eyJ", "Qz8mNbcO5B2t", "Zk3Lq9Wt8pQ"},
         {"jwt: [redacted] [[redacted],[redacted]] id=[redacted]; ", "https://api.example.com/s/[redacted]/v?t=[redacted]"}},
        // Cloud access keys, in a pair and alone.
        {"aws AKIAIOSFODNN7EXAMPLE:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY then AKIAI44QH8DHBEXAMPLE",
         {"AKIAIOSFODNN7", "wJalrXUtnFEMI", "AKIAI44QH8DHB"},
         {"aws [redacted] then [redacted]"}},
        // A frame stays a frame: built-in functions and addresses with "@" in a path.
        {"map@[native code]\npromiseReactionJob@[native code]\n"
         "asyncGeneratorStep@app://localhost/node_modules/@babel/runtime/helpers/asyncToGenerator.js:3:24\n"
         "load@file:///home/annsmith/app/@scope/x.js:1:2 for ann.smith@example.com",
         {"annsmith", "ann.smith", "example.com"},
         {"map@[native code]\npromiseReactionJob@[native code]\n",
          "asyncGeneratorStep@app://localhost/node_modules/@babel/runtime/helpers/asyncToGenerator.js:3:24\n",
          "load@file://~/app/@scope/x.js:1:2 for [redacted]"}},
        // Words that only look like names of secrets stay.
        {"keyboard monkey passed bypass tokenizer Author: Ann authority: x status_code: 404 session ended, keyCode: 13",
         {},
         {"keyboard monkey passed bypass tokenizer Author: Ann authority: x status_code: 404 session ended, keyCode: 13"}},
        // Values after ": " and in quotes the elision would pair wrongly, card numbers; counts of tokens and
        // a worker's frame from a blob stay.
        {"login failed {\"user\":\"ann\",\"password\":73915046} for {token: 'tk9fQ2xLm4'}\nToken: Zr4Wq8Kp2\n"
         "card 4111 1111 1111 1111",
         {"73915046", "tk9fQ2xLm4", "Zr4Wq8Kp2", "4111"},
         {":[redacted]} for {token: '[redacted]'}\nToken: [redacted]\ncard [redacted]"}},
        {"a 27\" screen {\"otp\":\"48291307\"}", {"48291307"}, {"a 27\""}},
        {"onmessage@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:3:15\nusage input_tokens=812 output_tokens=96",
         {},
         {"onmessage@blob:app://localhost/0f8fad5b-d9cb-469f-a165-70867728950e:3:15\nusage input_tokens=812 output_tokens=96"}},
    };
    expect_each_arrives_scrubbed(cases);
}

// Half an emoji in the message or the stack, as JSON.stringify writes it, loses nothing: the report
// arrives with U+FFFD in its place.
TEST_F(CrashReportTest, ALoneSurrogateIsNoReasonToLoseTheReport) {
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"half \ud83d an emoji","stack":"f@app://localhost/a.js:1:2 \ude00\ud83d"})"),
              "null");
    app.clock.advance(kReportSpacingMs);
    // A whole pair and an escaped backslash stay what they are.
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"whole \ud83d\ude00 and \\ud83d"})"), "null");
    reporter->flush();
    const auto events = sentry.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["message"]["formatted"], "half \xEF\xBF\xBD an emoji");
    EXPECT_EQ(events[0]["extra"]["stack"], "f@app://localhost/a.js:1:2 \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(events[1]["message"]["formatted"], "whole \xF0\x9F\x98\x80 and \\ud83d");
}

// A token that the cap falls in goes whole rather than as its first part, and what the scrub puts in
// never takes a report past the caps.
TEST_F(CrashReportTest, TheCutOpensNoSecretAndTheCapsHoldAfterTheScrub) {
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    const std::string token = "ghp_R8xWq2LmT4vZx81bQ7mPq2LrT4vZx81bQ7mP";
    std::string message;
    while (message.size() < 16 * 1024 - 16) message += "word ";
    message += token + " tail";
    // Each "a@b" is an address: it becomes "[redacted]", more than three times as long.
    std::string addresses, stack;
    while (addresses.size() + 4 <= 16 * 1024 - 1) addresses += "a@b ";
    while (stack.size() + 4 <= 64 * 1024 - 1) stack += "a@b\n";
    EXPECT_EQ(app.ok("report_ui_error", dump_json(Json{{"message", message}})), "null");
    app.clock.advance(kReportSpacingMs);
    EXPECT_EQ(app.ok("report_ui_error", dump_json(Json{{"message", addresses}, {"stack", stack}})), "null");
    reporter->flush();
    const auto events = sentry.events();
    ASSERT_EQ(events.size(), 2u);
    const std::string cut = events[0]["message"]["formatted"].get<std::string>();
    EXPECT_EQ(cut.find("ghp_"), std::string::npos) << cut.substr(cut.size() - 40);
    EXPECT_TRUE(cut.ends_with("word ")) << cut.substr(cut.size() - 40);
    EXPECT_EQ(events[0]["extra"]["cut"]["message"], message.size());
    const std::string grown = events[1]["message"]["formatted"].get<std::string>();
    const std::string grown_stack = events[1]["extra"]["stack"].get<std::string>();
    EXPECT_LE(grown.size(), 16u * 1024);
    EXPECT_LE(grown_stack.size(), 64u * 1024);
    EXPECT_TRUE(grown.starts_with("[redacted] [redacted] "));
    EXPECT_TRUE(grown.ends_with("[redacted] ")) << "cut where a word ends";
    EXPECT_TRUE(grown_stack.ends_with("[redacted]\n"));
    EXPECT_EQ(events[1]["extra"]["cut"]["message"], addresses.size());
    EXPECT_EQ(events[1]["extra"]["cut"]["stack"], stack.size());
}

// Front-end errors as the page reports them (React, WebKit's and V8's stacks, failed fetches, the
// app's own messages) hold nothing private: each arrives as it was written.
TEST_F(CrashReportTest, CleanWindowErrorsArriveUnchanged) {
    std::ifstream in(fs::path(TT_TEST_FIXTURES) / "clean-ui-errors.json");
    const json corpus = json::parse(in);
    ASSERT_GT(corpus.size(), 40u);
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    for (const auto& report : corpus) {
        app.ok("report_ui_error", report.dump());
        app.clock.advance(kReportSpacingMs);
    }
    reporter->flush();
    const auto events = sentry.events();
    ASSERT_EQ(events.size(), corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        EXPECT_EQ(events[i]["message"]["formatted"], corpus[i]["message"]);
        if (corpus[i]["stack"].is_string()) {
            EXPECT_EQ(events[i]["extra"]["stack"], corpus[i]["stack"]);
        }
    }
}

// A page that reports in a loop: 300 different errors in 10 seconds send a handful, the same error over
// and over sends it once, and again once ten minutes have passed.
TEST_F(CrashReportTest, AWindowReportingInALoopSendsAFewReports) {
    auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
    for (int i = 0; i < 300; ++i) {
        app.ok("report_ui_error", dump_json(Json{{"message", "render failed " + std::to_string(i)}}));
        app.clock.advance(33);
    }
    reporter->flush();
    const auto looped = sentry.events().size();
    EXPECT_LE(looped, 30u);
    EXPECT_EQ(looped, 5u);

    app.clock.advance(60'000);
    for (int i = 0; i < 300; ++i) {
        app.ok("report_ui_error", R"({"message":"same error","stack":"f@app://localhost/a.js:1:1"})");
        app.clock.advance(1'000);
    }
    reporter->flush();
    EXPECT_EQ(sentry.events().size(), looped + 1);
    app.clock.advance(10 * 60'000);
    app.ok("report_ui_error", R"({"message":"same error","stack":"f@app://localhost/a.js:1:1"})");
    reporter->flush();
    EXPECT_EQ(sentry.events().size(), looped + 2);
}

TEST_F(CrashReportTest, WithoutAClientUiErrorsAnswerNull) {
    EXPECT_EQ(active_crash_reporter(), nullptr);
    EXPECT_EQ(app.ok("report_ui_error", R"({"message":"x"})"), "null");
    EXPECT_EQ(app.error("report_ui_error", R"({"stack":"x"})"), "command report_ui_error missing required key message");
}

// A child that sets up crash reporting as the app does, then writes where it may not.
void crash_in_child(const fs::path& dir) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_crash_handlers(dir / "crash-record", "ticktally@0.1.9");
        // A page that may not be touched: a real fault, not one the sanitizers catch first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(fs::exists(dir / "crash-record"));
}

TEST_F(CrashReportTest, ASegfaultIsReportedAtTheNextStart) {
    crash_in_child(app.dir.path());
    {
        auto reporter = init_crash_reporting(*app.context.http, "0.2.0", true, app.dir.path());
        reporter->flush();
    }
    EXPECT_FALSE(fs::exists(app.dir / "crash-record"));
    const auto events = sentry.events();
    ASSERT_EQ(events.size(), 1u);
    const json& e = events[0];
    EXPECT_EQ(e["level"], "fatal");
    EXPECT_EQ(e["release"], "ticktally@0.1.9") << "the release that crashed";
    EXPECT_EQ(e["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(e["exception"]["values"][0]["mechanism"]["handled"], false);
    EXPECT_FALSE(e.contains("threads"));
}

TEST_F(CrashReportTest, ACrashRecordIsDroppedWhenReportsAreOffAtTheNextStart) {
    crash_in_child(app.dir.path());
    {
        auto reporter = init_crash_reporting(*app.context.http, "0.2.0", false, app.dir.path());
        reporter->flush();
    }
    EXPECT_FALSE(fs::exists(app.dir / "crash-record"));
    EXPECT_TRUE(sentry.events().empty());
}

TEST(CrashRecordTest, OnlyWellFormedRecordsBecomeEvents) {
    EXPECT_TRUE(crash_record_event("ticktally-crash 1\nsignal 11\ncode 1\ntime 1700000000000\nrelease ticktally@0.2.0\n"));
    for (const char* bad : {"", "signal 11\n", "ticktally-crash 1\nsignal x\n", "ticktally-crash 1\nsignal 0\n",
                            "ticktally-crash 1\nsignal 99999999999999999999\n"})
        EXPECT_FALSE(crash_record_event(bad)) << bad;
}

}  // namespace
}  // namespace tt
