#include "store/tracking_settings.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "store/settings.h"
#include "support/test_app.h"

namespace tt {
namespace {

class TrackingStore : public ::testing::Test {
protected:
    TrackingStore() {
        auto opened = open_store(dir / "ticktally.sqlite");
        if (!opened) throw std::runtime_error(opened.error().message);
        store = std::move(*opened);
    }
    TrackingSettings load_stored(const std::string& text) {
        auto r = set_setting(*store, "tracking", text);
        EXPECT_TRUE(r) << r.error().message;
        return load_tracking_settings(*store);
    }

    test::TempDir dir;
    std::unique_ptr<Store> store;
};

constexpr const char* kDefaultText =
    R"({"watching":true,"readTitles":true,)"
    R"("schedule":{"on":false,"days":[true,true,true,true,true,false,false],"startMinute":540,"endMinute":1050},)"
    R"("ai":{"on":false,"ownKey":false,"model":"haiku","onClockOff":false},)"
    R"("useGit":true,"neverTrack":[],"macCalendar":false,"skipCalendars":[]})";

TEST_F(TrackingStore, NoRowGivesTheDefaults) {
    const TrackingSettings t = load_tracking_settings(*store);
    EXPECT_TRUE(t.watching);
    EXPECT_TRUE(t.read_titles);
    EXPECT_FALSE(t.schedule.on);
    EXPECT_EQ(t.schedule.days, (std::array<bool, 7>{true, true, true, true, true, false, false}));
    EXPECT_EQ(t.schedule.start_minute, 540u);
    EXPECT_EQ(t.schedule.end_minute, 1050u);
    EXPECT_FALSE(t.ai.on);
    EXPECT_FALSE(t.ai.own_key);
    EXPECT_EQ(t.ai.model, AiModel::Haiku);
    EXPECT_FALSE(t.ai.on_clock_off);
    EXPECT_TRUE(t.use_git);
    EXPECT_TRUE(t.never_track.empty());
    EXPECT_FALSE(t.mac_calendar);
    EXPECT_TRUE(t.skip_calendars.empty());
    EXPECT_EQ(serialize_tracking_settings(t), kDefaultText);
}

TEST_F(TrackingStore, AbsentMembersTakeTheirOwnDefaultsAndUnknownOnesAreSkipped) {
    struct Case {
        const char* stored;
        TrackingSettings expected;
    };
    auto with = [](auto change) {
        TrackingSettings t;
        change(t);
        return t;
    };
    const std::vector<Case> cases = {
        {R"({"watching":false})", with([](TrackingSettings& t) { t.watching = false; })},
        {R"({"schedule":{"on":true}})", with([](TrackingSettings& t) { t.schedule.on = true; })},
        {R"({"ai":{"model":"opus"}})", with([](TrackingSettings& t) { t.ai.model = AiModel::Opus; })},
        {R"({"ai":{"model":"sonnet","onClockOff":true}})", with([](TrackingSettings& t) {
             t.ai.model = AiModel::Sonnet;
             t.ai.on_clock_off = true;
         })},
        {"{}", TrackingSettings{}},
        {" \n\t{\"useGit\":false}\r\n ", with([](TrackingSettings& t) { t.use_git = false; })},
        // Unknown names are skipped whatever their value, even repeated; names are matched exactly.
        {R"({"extra":[1,{"x":null}],"extra":"again","Watching":false,"schedule":{"mode":7},"useGit":false})",
         with([](TrackingSettings& t) { t.use_git = false; })},
        // No range check beyond the types.
        {R"({"schedule":{"startMinute":5000,"endMinute":4294967295},"neverTrack":["","Finder"],"skipCalendars":["c1"]})",
         with([](TrackingSettings& t) {
             t.schedule.start_minute = 5000;
             t.schedule.end_minute = 4294967295u;
             t.never_track = {"", "Finder"};
             t.skip_calendars = {"c1"};
         })},
    };
    for (const Case& c : cases) EXPECT_EQ(load_stored(c.stored), c.expected) << c.stored;
}

TEST_F(TrackingStore, AnythingUnreadableGivesTheCompleteDefaults) {
    // Each text starts with watching false, so a reader that kept what it read before the fault shows it.
    const std::vector<std::string> cases = {
        R"({"watching":false,"schedule":{"days":[true,true,true,true,true,false]}})",
        R"({"watching":false,"schedule":{"days":[true,true,true,true,true,false,false,false]}})",
        R"({"watching":false,"schedule":{"days":[true,true,true,true,true,false,null]}})",
        R"({"watching":false,"schedule":{"days":[1,1,1,1,1,0,0]}})",
        R"({"watching":false,"ai":{"model":"gpt"}})",
        R"({"watching":false,"ai":{"model":"Haiku"}})",
        R"({"watching":false,"ai":{"model":null}})",
        R"({"watching":false,"readTitles":tr)",
        R"({"watching":false,"watching":false})",
        R"({"watching":false,"schedule":{"on":true,"on":true}})",
        R"({"watching":false,"readTitles":null})",
        R"({"watching":false,"readTitles":"true"})",
        R"({"watching":false,"schedule":{"startMinute":-1}})",
        R"({"watching":false,"schedule":{"startMinute":4294967296}})",
        R"({"watching":false,"schedule":{"startMinute":540.0}})",
        R"({"watching":false,"schedule":null})",
        R"({"watching":false,"ai":[]})",
        R"({"watching":false,"neverTrack":["Finder",1]})",
        R"({"watching":false,"skipCalendars":"c1"})",
        R"({"watching":false} {})",
        R"({"watching":false} x)",
        R"([{"watching":false}])",
        "",
        "null",
        "not json",
        // Nesting deep enough to exhaust the stack is refused rather than read.
        R"({"watching":false,"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const auto& text : cases) EXPECT_EQ(load_stored(text), TrackingSettings{}) << text.substr(0, 120);
    // Nothing repairs or rewrites the stored text.
    EXPECT_EQ(get_setting(*store, "tracking").value(), cases.back());
}

TEST_F(TrackingStore, AFailingStoreGivesTheDefaults) {
    ASSERT_TRUE(set_setting(*store, "tracking", R"({"watching":false})"));
    ASSERT_TRUE(store->with([](Db& db) { db.exec("DROP TABLE setting"); }));
    EXPECT_EQ(load_tracking_settings(*store), TrackingSettings{});
}

TEST_F(TrackingStore, ASavedRecordIsWrittenWholeInOrderAndReadsBackEqual) {
    TrackingSettings t;
    t.watching = false;
    t.read_titles = false;
    t.schedule = Schedule{true, {false, true, false, true, false, true, true}, 1380, 60};
    t.ai = AiSettings{true, true, AiModel::Sonnet, true};
    t.use_git = false;
    t.never_track = {"Slack", "Ünïcode \"quoted\""};
    t.mac_calendar = true;
    t.skip_calendars = {"cal-1"};
    ASSERT_TRUE(save_tracking_settings(*store, t));
    EXPECT_EQ(get_setting(*store, "tracking").value(),
              R"({"watching":false,"readTitles":false,)"
              R"("schedule":{"on":true,"days":[false,true,false,true,false,true,true],"startMinute":1380,"endMinute":60},)"
              R"("ai":{"on":true,"ownKey":true,"model":"sonnet","onClockOff":true},)"
              R"("useGit":false,"neverTrack":["Slack","Ünïcode \"quoted\""],"macCalendar":true,"skipCalendars":["cal-1"]})");
    EXPECT_EQ(load_tracking_settings(*store), t);
}

// The `settings` argument of set_tracking is read by the same rules; a refusal names what was expected.
TEST(TrackingArgument, IsReadStrictlyAndRefusalsNameWhatWasExpected) {
    const CommandSpec* spec = find_command("set_tracking");
    ASSERT_NE(spec, nullptr);
    const std::string prefix = "invalid args `settings` for command `set_tracking`: ";
    struct Case {
        std::string args;
        std::string message;  // after the prefix
    };
    const std::vector<Case> cases = {
        {R"({"settings":{"schedule":{"days":[true,true,true,true,true,false,false,true]}}})",
         "invalid length 8, expected an array of length 7"},
        {R"({"settings":{"schedule":{"days":{}}}})", "invalid type: map, expected an array of length 7"},
        {R"({"settings":{"schedule":"weekdays"}})", R"(invalid type: string "weekdays", expected struct Schedule)"},
        {R"({"settings":{"ai":true}})", "invalid type: boolean `true`, expected struct AiSettings"},
        {R"({"settings":[]})", "invalid type: sequence, expected struct TrackingSettings"},
        {R"({"settings":null})", "invalid type: null, expected struct TrackingSettings"},
        {R"({"settings":{"schedule":{"startMinute":-5}}})", "invalid value: integer `-5`, expected u32"},
        {R"({"settings":{"schedule":{"endMinute":4294967296}}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"settings":{"schedule":{"endMinute":60.5}}})", "invalid type: floating point `60.5`, expected u32"},
        {R"({"settings":{"ai":{"model":"gpt"}}})", "unknown variant `gpt`, expected one of `haiku`, `sonnet`, `opus`"},
        {R"({"settings":{"watching":true,"watching":false}})", "duplicate field `watching`"},
        {R"({"settings":{"neverTrack":[null]}})", "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        auto args = read_args(*spec, c.args);
        ASSERT_FALSE(args) << c.args;
        EXPECT_EQ(args.error(), prefix + c.message) << c.args;
    }
    EXPECT_EQ(read_args(*spec, "{}").error(), "command set_tracking missing required key settings");

    auto ok = read_args(*spec, R"({"settings":{"watching":false,"unknown":1}})");
    ASSERT_TRUE(ok) << ok.error();
    auto parsed = parse_tracking_settings(ok->value("settings"));
    ASSERT_TRUE(parsed);
    TrackingSettings expected;
    expected.watching = false;
    EXPECT_EQ(*parsed, expected);
}

}  // namespace
}  // namespace tt
