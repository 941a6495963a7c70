// The AI commands through the dispatcher, against the fake services: an entry's description written
// and its push re-armed, groups of drafts described, and each failure's message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/ai_world.h"
#include "commands/ai_commands.h"
#include "store/entries.h"
#include "tracking/drafts.h"

namespace tt::test {
namespace {

constexpr std::int64_t kNine = 1'781'600'400'000;
constexpr std::int64_t kMinute = 60'000;

std::string args_id(std::int64_t id) { return R"({"localId":)" + std::to_string(id) + "}"; }

// An entry of ten minutes from nine with two distinct titles seen.
std::int64_t describable_entry(AiWorld& w, const std::string& description = "") {
    const auto id = w.add_entry(kNine, 600, description);
    w.add_activity("Code", "cart.rs \u2014 shop-api", kNine, kNine + 5 * kMinute);
    w.add_activity("Code", "lib.rs \u2014 shop-api", kNine + 5 * kMinute, kNine + 10 * kMinute);
    return id;
}

std::optional<Entry> entry(AiWorld& w, std::int64_t id) {
    auto loaded = load_entry(w.store(), id);
    return loaded ? *loaded : std::nullopt;
}

TEST(WriteEntryDescription, FillsTheEntryAndRearmsItsPush) {
    AiWorld w;
    w.use_own_key();
    w.anthropic.set_reply("\u201CFixed the cart total in shop-api\u201D\nExtra line");
    const auto id = describable_entry(w, "");
    ASSERT_TRUE(w.store().with([&](Db& db) { db.run("UPDATE entry SET sync_status = 'synced' WHERE local_id = ?1", id); }));
    w.app.clock.set(kNine + 20 * kMinute);

    EXPECT_EQ(w.app.ok("write_entry_description", args_id(id)), "\"Fixed the cart total in shop-api\"");
    auto stored = entry(w, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->description, "Fixed the cart total in shop-api");
    EXPECT_EQ(stored->sync_status, "pending");
    EXPECT_EQ(stored->next_push_at, kNine + 22 * kMinute);
    // The prompt carried what was seen.
    const auto body = nlohmann::json::parse(w.anthropic.requests().at(0).body);
    const std::string prompt = body["messages"][0]["content"];
    EXPECT_NE(prompt.find("Duration: 0h 10m\nApps: Code\nCode repository: shop-api\n"), std::string::npos) << prompt;
}

TEST(WriteEntryDescription, TheSameTextChangesNothingButIsAnswered) {
    AiWorld w;
    w.use_own_key();
    w.anthropic.set_reply("Fixed the cart");
    const auto id = describable_entry(w, "Fixed the cart");
    ASSERT_TRUE(w.store().with([&](Db& db) { db.run("UPDATE entry SET sync_status = 'synced', updated_at = 7 WHERE local_id = ?1", id); }));
    EXPECT_EQ(w.app.ok("write_entry_description", args_id(id)), "\"Fixed the cart\"");
    auto stored = entry(w, id);
    EXPECT_EQ(stored->sync_status, "synced");
    EXPECT_EQ(stored->next_push_at, std::nullopt);
}

TEST(WriteEntryDescription, ThroughTheDescribingService) {
    AiWorld w;
    w.use_service();
    w.service.set_description("Reviewed the cart code");
    const auto id = describable_entry(w);
    EXPECT_EQ(w.app.ok("write_entry_description", args_id(id)), "\"Reviewed the cart code\"");
    EXPECT_EQ(w.entry_description(id), "Reviewed the cart code");
    const auto body = nlohmann::json::parse(w.service.requests().at(0).body);
    EXPECT_EQ(body["minutes"], 10);
    EXPECT_EQ(body["repo"], "shop-api");
}

TEST(WriteEntryDescription, EachFailureAnswersItsMessage) {
    {
        AiWorld w;  // AI off: even a missing entry answers that first
        EXPECT_EQ(w.app.error("write_entry_description", args_id(404)), "Turn on AI descriptions in Settings first.");
    }
    {
        AiWorld w;
        w.use_own_key();
        EXPECT_EQ(w.app.error("write_entry_description", args_id(404)), "That entry no longer exists.");
        const auto id = describable_entry(w);
        w.anthropic.set_reply("  \n\"\"");
        EXPECT_EQ(w.app.error("write_entry_description", args_id(id)), "The AI didn't write a description.");
        w.anthropic.fail_next(FakeAnthropic::overloaded());
        EXPECT_EQ(w.app.error("write_entry_description", args_id(id)), "Anthropic: Overloaded");
        EXPECT_EQ(w.entry_description(id), "");
    }
    {
        AiWorld w;
        w.set_ai(true, true);
        EXPECT_EQ(w.app.error("write_entry_description", args_id(1)), "Add your Anthropic API key in Settings.");
    }
}

TEST(EntryDescribable, ThresholdThenActivity) {
    AiWorld w;
    w.set_rounding(6);
    const auto short_id = w.add_entry(kNine, 239);
    const auto long_id = w.add_entry(kNine, 240);
    w.add_activity("Code", "cart.rs", kNine, kNine + kMinute);
    w.add_activity("Code", "lib.rs", kNine + kMinute, kNine + 2 * kMinute);
    EXPECT_EQ(w.app.ok("entry_describable", args_id(short_id)), "false");
    EXPECT_EQ(w.app.ok("entry_describable", args_id(long_id)), "true");
    EXPECT_EQ(w.app.ok("entry_describable", args_id(999)), "false");
    const auto quiet = w.add_entry(kNine + 60 * kMinute, 600);
    EXPECT_EQ(w.app.ok("entry_describable", args_id(quiet)), "false");
    const auto no_start = w.add_entry(std::nullopt, 600);
    EXPECT_EQ(w.app.ok("entry_describable", args_id(no_start)), "false");
    EXPECT_TRUE(w.anthropic.requests().empty());

    ASSERT_TRUE(w.store().with([](Db& db) { db.exec("DROP TABLE entry"); }));
    EXPECT_NE(w.app.error("entry_describable", args_id(long_id)).find("no such table: entry"), std::string::npos);
}

std::string groups_arg(const std::vector<std::vector<std::int64_t>>& groups) {
    return nlohmann::json{{"groups", groups}}.dump();
}

std::string draft_description(AiWorld& w, std::int64_t id) {
    auto draft = query_draft_by_id(w.store(), id);
    return draft && *draft ? (*draft)->description : "<missing>";
}

TEST(DescribeDrafts, FillsEachGroupAndMarksItsOpenDraftsEdited) {
    AiWorld w;
    w.use_own_key();
    w.anthropic.set_reply("Planned the sprint and fixed the cart");
    const auto meeting = w.add_draft(kNine, kNine + 30 * kMinute, "Sprint planning", "calendar");
    const auto coding = w.add_draft(kNine + 30 * kMinute, kNine + 75 * kMinute, "", "activity", "open",
                                    R"(["Fix the cart total"])");
    const auto accepted = w.add_draft(kNine + 75 * kMinute, kNine + 80 * kMinute, "Kept", "activity", "accepted");
    w.add_activity("Zoom", "Sprint planning", kNine, kNine + 30 * kMinute);
    w.add_activity("Code", "cart.rs \u2014 shop-api", kNine + 30 * kMinute, kNine + 75 * kMinute);

    EXPECT_EQ(w.app.ok("describe_drafts", groups_arg({{meeting, coding, accepted, 999}})), "1");
    EXPECT_EQ(draft_description(w, meeting), "Planned the sprint and fixed the cart");
    EXPECT_EQ(draft_description(w, coding), "Planned the sprint and fixed the cart");
    EXPECT_EQ(draft_description(w, accepted), "Kept");
    auto edited = w.store().with([&](Db& db) {
        auto q = db.prepare("SELECT SUM(edited) FROM draft");
        q.step();
        return q.i64(0);
    });
    EXPECT_EQ(*edited, 2);

    const std::string prompt = nlohmann::json::parse(w.anthropic.requests().at(0).body)["messages"][0]["content"];
    EXPECT_NE(prompt.find("Duration: 1h 15m\nCalendar event: Sprint planning\nApps: Zoom, Code\n"), std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("Commits made during this time:\n- Fix the cart total\n"), std::string::npos);
}

TEST(DescribeDrafts, GroupsPassedOverAndFailures) {
    AiWorld w;
    w.use_own_key();
    w.anthropic.set_reply("Fixed the cart");
    // First group: one title only; second: enough; third: only a closed draft.
    const auto thin = w.add_draft(kNine, kNine + 10 * kMinute);
    w.add_activity("Code", "cart.rs", kNine, kNine + 10 * kMinute);
    const auto rich = w.add_draft(kNine + 20 * kMinute, kNine + 30 * kMinute);
    w.add_activity("Code", "a.rs", kNine + 20 * kMinute, kNine + 25 * kMinute);
    w.add_activity("Code", "b.rs", kNine + 25 * kMinute, kNine + 30 * kMinute);
    const auto dismissed = w.add_draft(kNine + 40 * kMinute, kNine + 50 * kMinute, "", "activity", "dismissed");

    EXPECT_EQ(w.app.ok("describe_drafts", groups_arg({{thin}, {rich}, {dismissed}})), "1");
    EXPECT_EQ(draft_description(w, thin), "");
    EXPECT_EQ(draft_description(w, rich), "Fixed the cart");
    EXPECT_EQ(w.anthropic.requests().size(), 1u);

    // One group alone: its refusal is the answer; closed drafts only: 0 without a request.
    EXPECT_EQ(w.app.error("describe_drafts", groups_arg({{thin}})),
              "Only app names were seen, so there's nothing specific to describe. Allow window titles in Settings, or "
              "write it yourself.");
    EXPECT_EQ(w.app.ok("describe_drafts", groups_arg({{dismissed}})), "0");
    EXPECT_EQ(w.anthropic.requests().size(), 1u);

}

TEST(DescribeDrafts, ASecondGroupFailingKeepsTheFirstGroupsDescription) {
    AiWorld w;
    w.use_service();
    w.service.add_member(kMemberToken, 1);  // one description left this month
    w.service.set_description("Fixed the cart");
    const auto first = w.add_draft(kNine, kNine + 10 * kMinute);
    const auto second = w.add_draft(kNine + 10 * kMinute, kNine + 20 * kMinute);
    const auto third = w.add_draft(kNine + 20 * kMinute, kNine + 30 * kMinute);
    w.add_activity("Code", "a.rs", kNine, kNine + 30 * kMinute);
    w.add_activity("Code", "b.rs", kNine, kNine + 30 * kMinute);
    EXPECT_EQ(w.app.error("describe_drafts", groups_arg({{first}, {second}, {third}})),
              "You've used this month's AI descriptions.");
    EXPECT_EQ(draft_description(w, first), "Fixed the cart");
    EXPECT_EQ(draft_description(w, second), "");
    EXPECT_EQ(draft_description(w, third), "");
}

TEST(DescribeDrafts, BackendRefusalEvenForNoGroups) {
    AiWorld w;
    EXPECT_EQ(w.app.error("describe_drafts", groups_arg({})), "Turn on AI descriptions in Settings first.");
    w.use_own_key();
    EXPECT_EQ(w.app.ok("describe_drafts", groups_arg({})), "0");
}

}  // namespace
}  // namespace tt::test
