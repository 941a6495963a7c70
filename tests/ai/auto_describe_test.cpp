// The description written by itself at clock-off: only when asked for, only for a blank and long
// enough entry, never over what the user saved meanwhile.
#include <gtest/gtest.h>

#include "ai/ai_world.h"
#include "ai/auto_describe.h"
#include "store/entries.h"
#include "store/entry_edits.h"

namespace tt::test {
namespace {

constexpr std::int64_t kNine = 1'781'600'400'000;
constexpr std::int64_t kMinute = 60'000;

class AutoDescribe : public testing::Test {
protected:
    void SetUp() override {
        w.use_own_key();
        w.set_ai(true, true, /*on_clock_off=*/true);
        w.anthropic.set_reply("Fixed the cart total");
        w.add_activity("Code", "cart.rs \u2014 shop-api", kNine, kNine + 2 * kMinute);
        w.add_activity("Code", "lib.rs \u2014 shop-api", kNine + 2 * kMinute, kNine + 10 * kMinute);
        w.app.clock.set(kNine + 10 * kMinute);
    }
    // Starts a timer at nine and stops it `seconds` later through the command, as the popover does.
    std::int64_t clock_off(std::int64_t seconds, const std::string& description = "") {
        w.app.clock.set(kNine);
        w.app.ok("start_timer", nlohmann::json{{"description", description}}.dump());
        w.app.clock.set(kNine + seconds * 1000);
        auto answer = nlohmann::json::parse(w.app.ok("stop_timer"));
        return answer["localId"].get<std::int64_t>();
    }
    Entry stored(std::int64_t id) {
        auto entry = load_entry(w.store(), id);
        return entry && *entry ? **entry : Entry{};
    }

    AiWorld w;
};

TEST_F(AutoDescribe, WritesABlankEntrysDescriptionAndTellsTheWindows) {
    const auto id = clock_off(600, "   ");
    EXPECT_EQ(stored(id).description, "Fixed the cart total");
    EXPECT_EQ(w.app.shell.count("timer-changed"), 1);
    EXPECT_EQ(w.anthropic.requests().size(), 1u);
}

TEST_F(AutoDescribe, NothingUnlessAskedForBlankAndLongEnough) {
    w.set_ai(true, true, /*on_clock_off=*/false);
    EXPECT_EQ(stored(clock_off(600)).description, "");
    w.set_ai(true, true, true);
    EXPECT_EQ(stored(clock_off(59)).description, "");
    EXPECT_EQ(stored(clock_off(600, "Cart work")).description, "Cart work");
    w.set_rounding(6);
    EXPECT_EQ(stored(clock_off(239)).description, "");
    EXPECT_TRUE(w.anthropic.requests().empty());
    EXPECT_EQ(w.app.shell.count("timer-changed"), 0);
    EXPECT_EQ(stored(clock_off(240)).description, "Fixed the cart total");
}

TEST_F(AutoDescribe, AFailureChangesNothingAndShowsNothing) {
    w.anthropic.fail_next(FakeAnthropic::rate_limited());
    const auto id = clock_off(600);
    EXPECT_EQ(stored(id).description, "");
    EXPECT_EQ(w.app.shell.count("timer-changed"), 0);
}

TEST_F(AutoDescribe, TheServicesQuotaChangesNothing) {
    w.use_service();
    w.set_ai(true, false, true);
    w.service.add_member(kMemberToken, 0);
    const auto id = clock_off(600);
    EXPECT_EQ(w.service.requests().size(), 1u);
    EXPECT_EQ(stored(id).description, "");
    EXPECT_EQ(w.app.shell.count("timer-changed"), 0);
}

TEST_F(AutoDescribe, TheUsersSaveWhileTheRequestRunsWins) {
    // The user saves a description in the editor between the request and its answer.
    std::int64_t id = 0;
    w.anthropic.set_before_answer([&] {
        const auto latest = w.store().with([](Db& db) {
            auto q = db.prepare("SELECT MAX(local_id) FROM entry");
            q.step();
            return q.i64(0);
        });
        id = *latest;
        ASSERT_TRUE(describe_entry(w.store(), w.app.clock, id, "Paired with Sam on the cart"));
    });
    EXPECT_EQ(clock_off(600), id);
    EXPECT_EQ(stored(id).description, "Paired with Sam on the cart");
    EXPECT_EQ(w.app.shell.count("timer-changed"), 0);
}

TEST(BlankEntryDescription, WritesOnlyOverBlank) {
    AiWorld w;
    const auto blank = w.add_entry(kNine, 600, " \t", "synced");
    const auto typed = w.add_entry(kNine, 600, "Typed");
    EXPECT_EQ(set_blank_entry_description(w.store(), blank, "AI text", 5).value(), true);
    EXPECT_EQ(w.entry_description(blank), "AI text");
    EXPECT_EQ(set_blank_entry_description(w.store(), blank, "Again", 6).value(), false);
    EXPECT_EQ(set_blank_entry_description(w.store(), typed, "AI text", 5).value(), false);
    EXPECT_EQ(set_blank_entry_description(w.store(), 999, "AI text", 5).value(), false);
    auto entry = load_entry(w.store(), blank);
    EXPECT_EQ((*entry)->sync_status, "pending");
}

}  // namespace
}  // namespace tt::test
