#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <set>
#include <string>
#include <vector>

#include "platform/linux/invoke_bridge.h"

namespace tt {
namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

TEST(InvokeBridge, DispatchesOnlyFromAppPagesOfKnownWindowsWithTheKey) {
    const BridgeMessage good{kKey, "timer_state", "{}"};
    EXPECT_EQ(check_bridge_message("app://localhost/index.html", "main", kKey, good), std::nullopt);
    EXPECT_EQ(check_bridge_message("app://localhost/index.html?window=workspace", "workspace", kKey, good),
              std::nullopt);
    EXPECT_EQ(check_bridge_message("app://localhost/index.html?window=about", "about", kKey, good), std::nullopt);

    struct Case {
        const char* page;
        const char* label;
        const char* launch_key;
        std::string message_key;
        const char* refusal;
    };
    const std::string origin = "invoke refused: the page is not an app page";
    const std::string window = "invoke refused: unknown window";
    const std::string key = "invoke refused: wrong key";
    const Case cases[] = {
        {"https://example.com/", "main", kKey, kKey, origin.c_str()},
        {"app://localhost.example.com/index.html", "main", kKey, kKey, origin.c_str()},
        {"app://localhost", "main", kKey, kKey, origin.c_str()},
        {"about:blank", "main", kKey, kKey, origin.c_str()},
        {"", "main", kKey, kKey, origin.c_str()},
        {"app://localhost/index.html", "popup", kKey, kKey, window.c_str()},
        {"app://localhost/index.html", "Main", kKey, kKey, window.c_str()},
        {"app://localhost/index.html", "", kKey, kKey, window.c_str()},
        {"app://localhost/index.html", "main", kKey, "", key.c_str()},
        {"app://localhost/index.html", "main", kKey, "00112233445566778899aabbccddeefe", key.c_str()},
        {"app://localhost/index.html", "main", kKey, std::string(kKey).substr(0, 31), key.c_str()},
        {"app://localhost/index.html", "main", kKey, std::string(kKey) + "0", key.c_str()},
        {"app://localhost/index.html", "main", kKey, std::string(kKey, 16) + std::string(1, '\0') + "x", key.c_str()},
        // Without a launch key nothing gets through, not even an empty key.
        {"app://localhost/index.html", "main", "", "", key.c_str()},
    };
    for (const auto& c : cases) {
        BridgeMessage message{c.message_key, "timer_state", "{}"};
        EXPECT_EQ(check_bridge_message(c.page, c.label, c.launch_key, message), std::optional<std::string>(c.refusal))
            << c.page << " / " << c.label << " / " << c.message_key;
    }
}

TEST(InvokeBridge, ANameWithANulIsRefusedWhole) {
    using namespace std::string_literals;
    for (const std::string& name : {"stop_timer\0"s, "stop_timer\0x"s, "\0stop_timer"s, "\0"s}) {
        const BridgeMessage message{kKey, name, "{}"};
        EXPECT_EQ(check_bridge_message("app://localhost/index.html", "main", kKey, message),
                  std::optional<std::string>("invoke refused: malformed message"))
            << name.size();
    }
}

TEST(InvokeBridge, KeysAreFreshHexOfSixteenBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto key = make_invoke_key();
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->size(), 32u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
        seen.insert(*key);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(hex_encode(std::vector<unsigned char>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(InvokeBridge, KeyComparisonIsExact) {
    EXPECT_TRUE(keys_equal("abc", "abc"));
    EXPECT_TRUE(keys_equal("", ""));
    EXPECT_FALSE(keys_equal("abc", "abd"));
    EXPECT_FALSE(keys_equal("abc", "ab"));
    EXPECT_FALSE(keys_equal("ab", "abc"));
    EXPECT_FALSE(keys_equal("abc", std::string_view("abc\0", 4)));
}

TEST(InvokeBridge, RepliesCarrySmallAnswersAsValuesAndLargeOnesAsTickets) {
    EXPECT_EQ(inline_reply_json(R"({"a":[1,2]})"), R"({"v":{"a":[1,2]}})");
    EXPECT_EQ(inline_reply_json("null"), R"({"v":null})");
    // Text that is no JSON goes as the string it is, and cannot break out of the reply.
    EXPECT_EQ(inline_reply_json(R"(1},"t":"x)"), R"({"v":"1},\"t\":\"x"})");
    EXPECT_EQ(ticket_reply_json(kKey), std::string(R"({"t":")") + kKey + "\"}");

    EXPECT_EQ(answer_ticket_of(std::string("/__answer/") + kKey), std::string(kKey));
    for (const std::string& path : {std::string("/__answer/"), std::string("/__answer/") + kKey + "0",
                                   std::string("/__answer/00112233445566778899AABBCCDDEEFF"),
                                   std::string("/__answer/../index.html"), std::string("/index.html"),
                                   std::string("/x/__answer/") + kKey})
        EXPECT_EQ(answer_ticket_of(path), std::nullopt) << path;
}

// The page scripts run in a bare JavaScriptCore context with stand-ins for what WebKit gives a page.
class PageScript : public ::testing::Test {
protected:
    PageScript() : context_(jsc_context_new()) {}
    ~PageScript() override { g_object_unref(context_); }

    // Runs `code`; fails the test on an exception. Promise reactions have run when it returns.
    std::string run(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << "\nin: " << code;
            jsc_context_clear_exception(context_);
        }
        std::string out;
        if (value && !jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_string(value);
            out = text ? text : "";
            g_free(text);
        }
        if (value) g_object_unref(value);
        return out;
    }

    // A page at `origin` whose message handler answers with `answer` (a JS expression giving a promise)
    // and whose fetch answers from `served` (address to JSON text; anything else is not found, with the
    // text `notFound` as its body).
    void page(const std::string& protocol, const std::string& answer) {
        run("var window = globalThis; var posted = []; var fetched = []; var served = {}; var notFound = '';"
            "var location = { protocol: '" + protocol + "', host: 'localhost' };"
            "window.webkit = { messageHandlers: { tt: { postMessage(m) { posted.push(m); return " + answer +
            "; } } } };"
            "window.fetch = function (url, init) { fetched.push([this === window, url, init.cache]);"
            "  const text = served[url];"
            "  return Promise.resolve({ ok: text !== undefined, json: () => Promise.resolve(JSON.parse(text)),"
            "    text: () => Promise.resolve(text === undefined ? notFound : text) }); };");
    }

    JSCContext* context_;
};

TEST_F(PageScript, InvokeResolvesWithTheAnswersValue) {
    // The app hands over the value read from the command's JSON: the page takes it as it is.
    page("app:", "Promise.resolve({ v: { running: true, entry: { id: 7 } } })");
    run(bridge_script(kKey));
    run("var result; __TT_INVOKE__('timer_state', { day: '2025-01-02' }).then((r) => { result = r; });");
    EXPECT_EQ(run("JSON.stringify(result)"), R"({"running":true,"entry":{"id":7}})");
    EXPECT_EQ(run("JSON.stringify(posted)"),
              std::string(R"([{"key":")") + kKey + R"(","name":"timer_state","args":"{\"day\":\"2025-01-02\"}"}])");
    // No arguments are an empty object.
    run("__TT_INVOKE__('quit');");
    EXPECT_EQ(run("posted[1].args"), "{}");
    EXPECT_EQ(run("String(fetched.length)"), "0");
}

TEST_F(PageScript, ALargeAnswerIsFetchedByItsTicketAndAMissingOneRejects) {
    page("app:", "Promise.resolve({ t: m.name === 'week' ? 'aa' : 'bb' })");
    run(bridge_script(kKey));
    // The page swapping fetch afterwards does not reach the bridge.
    run("served['app://localhost/__answer/aa'] = '{\"entries\":[1,2,3]}';"
        "var ours = window.fetch; window.fetch = () => Promise.reject(new Error('swapped'));");
    run("var result; __TT_INVOKE__('week').then((r) => { result = r; });");
    EXPECT_EQ(run("JSON.stringify(result)"), R"({"entries":[1,2,3]})");
    EXPECT_EQ(run("JSON.stringify(fetched)"), R"([[true,"app://localhost/__answer/aa","no-store"]])");

    run("var failure; __TT_INVOKE__('gone').catch((e) => { failure = e; });");
    EXPECT_EQ(run("typeof failure"), "string");
    EXPECT_EQ(run("failure"), "The command's answer could not be read.");
    // Where the app says why it has no answer, the page is told that.
    run("notFound = 'Kept no longer; try again.'; var why; __TT_INVOKE__('gone').catch((e) => { why = e; });");
    EXPECT_EQ(run("why"), "Kept no longer; try again.");
}

TEST_F(PageScript, InvokeRejectsWithTheMessageText) {
    page("app:", "Promise.reject(new Error('Command nope not found'))");
    run(bridge_script(kKey));
    run("var failure; __TT_INVOKE__('nope').catch((e) => { failure = e; });");
    EXPECT_EQ(run("typeof failure"), "string");
    EXPECT_EQ(run("failure"), "Command nope not found");
    // Arguments that cannot be written as JSON fail in the page; nothing is posted.
    run("var bad; __TT_INVOKE__('x', { n: 1n }).catch((e) => { bad = e; });");
    EXPECT_EQ(run("typeof bad"), "string");
    EXPECT_EQ(run("String(posted.length)"), "1");
}

TEST_F(PageScript, TheKeyStaysOutOfReachOfThePage) {
    page("app:", "Promise.resolve({ v: null })");
    run(bridge_script(kKey));
    EXPECT_EQ(run("String(__TT_INVOKE__.toString().includes('" + std::string(kKey) + "'))"), "false");
    // The page cannot swap the function for one of its own.
    run("try { window.__TT_INVOKE__ = () => 1; } catch (e) {}");
    EXPECT_EQ(run("String(__TT_INVOKE__('x') instanceof Promise)"), "true");
}

TEST_F(PageScript, OtherPagesGetNoBridge) {
    page("https:", "Promise.resolve('null')");
    run(bridge_script(kKey));
    EXPECT_EQ(run("typeof window.__TT_INVOKE__"), "undefined");
}

TEST_F(PageScript, EventsArriveAsCustomEventsWithTheirPayload) {
    run("var window = globalThis; var got = [];"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
        "window.dispatchEvent = (e) => got.push(e);");
    // U+2028 and U+2029 end a line in older script parsers; a quote and </script> must not end anything.
    const std::string payload = "{\"text\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c \\\"q\\\" </script> \xC3\xA9\",\"n\":[1,2]}";
    const std::string script = event_script("timer-changed", payload);
    for (unsigned char c : script) ASSERT_LT(c, 0x80) << script;
    run(script);
    EXPECT_EQ(run("got[0].type"), "tt:event");
    EXPECT_EQ(run("got[0].detail.event"), "timer-changed");
    EXPECT_EQ(run("got[0].detail.payload.text"), "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c \"q\" </script> \xC3\xA9");
    EXPECT_EQ(run("JSON.stringify(got[0].detail.payload.n)"), "[1,2]");

    // No payload, or text that is not JSON, arrives as null.
    run(event_script("update-changed", ""));
    run(event_script("update-changed", "{not json"));
    EXPECT_EQ(run("String(got[1].detail.payload === null && got[2].detail.payload === null)"), "true");
    run(event_script("odd\"name\xE2\x80\xA8", "1"));
    EXPECT_EQ(run("got[3].detail.event"), "odd\"name\xE2\x80\xA8");
}

TEST_F(PageScript, TheRootIsMarkedWhileTheScreenHasNoCompositorFromTheStartOfThePageAndOnAChange) {
    // A document at its start, before parsing made the root element; then parsing ends.
    run("var window = globalThis; var location = { protocol: 'app:', host: 'localhost' };"
        "var marks = new Set(); var listeners = [];"
        "var root = { classList: { toggle(name, on) { if (on) marks.add(name); else marks.delete(name); } } };"
        "var document = { documentElement: null, addEventListener(type, f) { listeners.push([type, f]); } };");
    run(screen_class_script(false));
    EXPECT_EQ(run("String(marks.size)"), "0");
    run("document.documentElement = root; for (const [type, f] of listeners) if (type === 'readystatechange') f();");
    EXPECT_EQ(run("[...marks].join()"), "tt-uncomposited");

    // Run again on the loaded page when the screen starts or stops compositing.
    run(screen_class_script(true));
    EXPECT_EQ(run("String(marks.size)"), "0");
    run(screen_class_script(false));
    EXPECT_EQ(run("[...marks].join()"), "tt-uncomposited");

    // Other pages are left alone.
    run("marks.clear(); location.protocol = 'https:';");
    run(screen_class_script(false));
    EXPECT_EQ(run("String(marks.size)"), "0");
}

}  // namespace
}  // namespace tt
