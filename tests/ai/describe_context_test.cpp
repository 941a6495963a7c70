// What a description is written from: one entry's context with its commits, and the check that
// refuses to ask when too little was seen.
#include <gtest/gtest.h>

#include "ai/describe_context.h"
#include "ai/ai_world.h"
#include "support/git_repo.h"

namespace tt::test {
namespace {

constexpr std::int64_t kNine = 1'781'600'400'000;  // a morning, epoch ms
constexpr std::int64_t kMinute = 60'000;

TEST(DescribeCheck, RefusesWhenNothingSpecificWasSeen) {
    struct Case {
        const char* name;
        DescribeInput input;
        std::optional<std::string> refusal;
    };
    const std::string only_apps =
        "Only app names were seen, so there's nothing specific to describe. Allow window titles in Settings, or write "
        "it yourself.";
    const std::string nothing = "Ticktally didn't see any activity while this ran. Is watching on?";
    Case cases[] = {
        {"nothing at all", {}, nothing},
        {"apps only", {{"Code"}, {}, {}, 10, std::nullopt, std::nullopt}, only_apps},
        {"one title many times", {{"Code"}, {"a", "a", " a "}, {}, 10, std::nullopt, std::nullopt}, only_apps},
        {"blank titles", {{"Code"}, {" ", ""}, {}, 10, "repo", std::nullopt}, only_apps},
        {"two titles", {{"Code"}, {"a", "b"}, {}, 10, std::nullopt, std::nullopt}, std::nullopt},
        {"commits alone", {{}, {}, {"Fix"}, 10, std::nullopt, std::nullopt}, std::nullopt},
        {"event alone", {{}, {}, {}, 10, std::nullopt, "Stand-up"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check_describable(c.input), c.refusal) << c.name;
}

TEST(EntryContext, GathersTheEntrysWindow) {
    AiWorld w;
    const auto id = w.add_entry(kNine, 59);
    w.add_activity("Code", "cart.rs \u2014 shop", kNine, kNine + 30'000);
    w.add_activity("Code", "lib.rs \u2014 shop", kNine + 58'000, kNine + 90'000);
    w.add_activity("Code", "late.rs \u2014 shop", kNine + 59'000, kNine + 90'000);  // starts as the entry ends
    auto context = gather_entry_context(w.store(), id);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->minutes, 0);
    EXPECT_EQ(context->titles, (std::vector<std::string>{"cart.rs \u2014 shop", "lib.rs \u2014 shop"}));
    const DescribeInput input = context->input();
    EXPECT_EQ(input.repo, "shop");
    EXPECT_FALSE(input.event);
}

TEST(EntryContext, RefusalsAndADeletedEntry) {
    AiWorld w;
    EXPECT_EQ(gather_entry_context(w.store(), 99).error(), "That entry no longer exists.");
    const auto no_start = w.add_entry(std::nullopt, 600);
    EXPECT_EQ(gather_entry_context(w.store(), no_start).error(),
              "This entry has no start time, so there's no activity to describe.");
    const auto quiet = w.add_entry(kNine, 600);
    EXPECT_EQ(gather_entry_context(w.store(), quiet).error(),
              "Ticktally didn't see any activity while this ran. Is watching on?");
    w.add_activity("Code", "cart.rs", kNine, kNine + kMinute);
    w.add_activity("Code", " cart.rs ", kNine + kMinute, kNine + 2 * kMinute);
    EXPECT_EQ(gather_entry_context(w.store(), quiet).error(),
              "Only app names were seen, so there's nothing specific to describe. Allow window titles in Settings, or "
              "write it yourself.");
    w.add_activity("Code", "lib.rs", kNine + 2 * kMinute, kNine + 3 * kMinute);
    ASSERT_TRUE(w.store().with([&](Db& db) { db.run("UPDATE entry SET deleted_at = 1 WHERE local_id = ?1", quiet); }));
    EXPECT_TRUE(gather_entry_context(w.store(), quiet));
}

TEST(EntryContext, CommitsOfEveryWatchedRepositoryInTheWindow) {
    AiWorld w;
    TempDir dir;
    const std::int64_t nine_s = kNine / 1000;
    GitRepo shop(dir / "shop", "me@example.com");
    shop.commit("Before the entry", "Me", "me@example.com", nine_s - 10);
    shop.commit("Fix the cart total", "Me", "me@example.com", nine_s + 60);
    shop.commit("Someone else's", "Sam", "sam@example.com", nine_s + 70);
    GitRepo tools(dir / "tools");
    tools.commit("Add the release script", "Me", "me@example.com", nine_s + 600);  // at the window's end
    ASSERT_TRUE(w.store().with([&](Db& db) {
        db.run("INSERT INTO repo (path, name) VALUES (?1, 'shop'), (?2, 'tools'), (?3, 'gone')", (dir / "shop").string(),
               (dir / "tools").string(), (dir / "gone").string());
    }));
    const auto id = w.add_entry(kNine, 600);  // no activity: commits alone make it describable

    auto context = gather_entry_context(w.store(), id);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->commits, (std::vector<std::string>{"Fix the cart total", "Add the release script"}));
    EXPECT_EQ(context->minutes, 10);

    w.set_use_git(false);
    EXPECT_EQ(gather_entry_context(w.store(), id).error(),
              "Ticktally didn't see any activity while this ran. Is watching on?");
}

}  // namespace
}  // namespace tt::test
