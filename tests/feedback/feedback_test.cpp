#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_feedback_board.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

using json = nlohmann::ordered_json;

struct FeedbackTest : ::testing::Test {
    FeedbackTest() {
        env.set("TICKTALLY_FEEDBACK_URL", board.base_url());
        // The context read the addresses when it was made, before the board's was set.
        app.context.services = read_service_addresses();
    }

    std::string send(const json& args) { return app.ok("send_feedback", args.dump()); }

    test::FakeFeedbackBoard board{TT_TEST_FEEDBACK_KEY};
    test::ScopedEnv env;
    test::TestApp app;
};

TEST_F(FeedbackTest, TypesComeInTheBoardsOrderAndAPostArrivesWithTheKeyAndTheFooter) {
    EXPECT_EQ(app.ok("feedback_types"), R"([{"slug":"idea","name":"Idea"},{"slug":"problem","name":"Problem"}])");
    EXPECT_EQ(send({{"kind", "problem"}, {"title", "  Timer froze  "}, {"details", " It stopped at 5:00. "},
                    {"email", " ann@example.com "}}),
              "null");
    ASSERT_EQ(board.posts().size(), 1u);
    const json post = board.posts()[0];
    EXPECT_EQ(post["title"], "Timer froze");
    EXPECT_EQ(post["type"], "problem");
    EXPECT_EQ(post["email"], "ann@example.com");
    EXPECT_EQ(post["description"], "It stopped at 5:00.\n\n\xE2\x80\x94 Ticktally " TT_VERSION " \xC2\xB7 linux x86_64");
    const auto request = board.requests().back();
    EXPECT_EQ(request.headers.at("authorization").rfind("Bearer", 0), 0u);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    // Members in byte order of their keys.
    EXPECT_EQ(request.body.find("\"description\""), 1u);
}

TEST_F(FeedbackTest, ChecksComeFirstAndSendNothing) {
    struct Case {
        json args;
        const char* message;
    };
    const Case cases[] = {
        {{{"title", " \t "}, {"details", "short"}}, "Add a short title."},
        {{{"title", "T"}, {"details", "123456789"}}, "Add a little more detail."},
        {{{"title", "T"}, {"details", "  1234567 9  "}}, "Add a little more detail."},
        {{{"title", "T"}, {"details", "0123456789"}, {"email", "ann.example.com"}}, "That email doesn't look right."},
    };
    for (const auto& c : cases) EXPECT_EQ(app.error("send_feedback", c.args.dump()), c.message) << c.args.dump();
    EXPECT_TRUE(board.requests().empty());
}

TEST_F(FeedbackTest, CutsCountCharactersAndEmptyOptionalsSendNothing) {
    std::string title;
    for (int i = 0; i < 250; ++i) title += "\xC3\xA9";  // two bytes each
    const std::string details(6000, 'd');
    EXPECT_EQ(send({{"kind", ""}, {"title", title}, {"details", details}, {"email", "   "}}), "null");
    // Ten characters of several bytes each are enough detail.
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                              "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    EXPECT_EQ(send({{"kind", "idea"}, {"title", "x"}, {"details", euros}}), "null");
    // A kind is sent as given, padding included (this board knows no such slug).
    EXPECT_EQ(app.error("send_feedback", json{{"kind", " idea "}, {"title", "x"}, {"details", euros}}.dump()),
              "The feedback board couldn't take that. Try again later.");
    EXPECT_NE(board.requests().back().body.find("\"type\":\" idea \""), std::string::npos);
    ASSERT_EQ(board.posts().size(), 2u);
    const json first = board.posts()[0];
    EXPECT_EQ(first["title"].get<std::string>().size(), 400u);
    EXPECT_FALSE(first.contains("type"));
    EXPECT_FALSE(first.contains("email"));
    const std::string description = first["description"];
    EXPECT_EQ(description.substr(0, 4800), std::string(4800, 'd'));
    EXPECT_TRUE(description.substr(4800).starts_with("\n\n\xE2\x80\x94 Ticktally"));
}

TEST_F(FeedbackTest, FailuresBecomeTheBoardsMessages) {
    const json post{{"title", "Idea"}, {"details", "Please add a dark tray icon."}};
    struct Case {
        int status;
        const char* message;
    };
    for (const Case c : {Case{401, "The feedback board didn't accept Ticktally's key."},
                         Case{403, "The feedback board didn't accept Ticktally's key."},
                         Case{429, "That's a lot of feedback at once. Try again in a few minutes."},
                         Case{500, "The feedback board couldn't take that. Try again later."}}) {
        board.fail_next("POST", "/api/posts", {c.status, "{}", {}});
        EXPECT_EQ(app.error("send_feedback", post.dump()), c.message) << c.status;
        board.fail_next("GET", "/api/board-config", {c.status, "{}", {}});
        EXPECT_EQ(app.error("feedback_types"), c.message) << c.status;
    }
    board.fail_next("POST", "/api/posts", {204, "", {}});
    EXPECT_EQ(send(post), "null");

    for (const char* body : {R"({"name":"x"})", R"({"postTypes":[{"slug":"a"}]})", R"({"postTypes":[],"postTypes":[]})",
                             R"({"postTypes":[]} x)", "not json"}) {
        board.fail_next("GET", "/api/board-config", {200, body, {}});
        EXPECT_EQ(app.error("feedback_types"), "error decoding response body") << body;
    }
    board.fail_next("GET", "/api/board-config", {200, R"({"postTypes":[],"other":1})", {}});
    EXPECT_EQ(app.ok("feedback_types"), "[]");
}

TEST(FeedbackUnreachableTest, NoBoardIsTheUnreachableMessage) {
    test::ScopedEnv env;
    env.set("TICKTALLY_FEEDBACK_URL", "http://127.0.0.1:9");
    test::TestApp app;
    EXPECT_EQ(app.error("feedback_types"), "Couldn't reach the feedback board.");
    EXPECT_EQ(app.error("send_feedback", R"({"title":"a","details":"0123456789"})"),
              "Couldn't reach the feedback board.");
}

}  // namespace
}  // namespace tt
