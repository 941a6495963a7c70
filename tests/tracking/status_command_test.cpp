// The tracking status through the dispatcher: its members and their order, the calendars with their on
// flags, the AI mode and key tail, the 14-day window of the seen apps, and a failed read.
#include <gtest/gtest.h>

#include "ai/backends.h"
#include "calendar/links.h"
#include "platform/fake/fake_system_calendars.h"
#include "support/test_app.h"

namespace tt {
namespace {

struct TrackingStatusTest : ::testing::Test {
    test::TestApp app;
    FakeSystemCalendars calendars;

    Json status() { return Json::parse(app.ok("pro_status")); }
    void exec(const std::string& sql) {
        ASSERT_TRUE(app.store->with([&](Db& db) { db.exec(sql); }));
    }
};

TEST_F(TrackingStatusTest, DefaultsInTheirOrder) {
    const Json s = status();
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "screenRecording", "rules", "repos", "aiKeyTail", "ai",
                                              "aiIncluded", "calendar", "seenApps"}));
    EXPECT_EQ(s["settings"]["watching"], true);
    EXPECT_EQ(s["settings"]["schedule"]["startMinute"], 540);
    EXPECT_EQ(s["screenRecording"], true);  // no window source: nothing gates titles
    EXPECT_EQ(s["rules"], Json::array());
    EXPECT_EQ(s["aiKeyTail"], nullptr);
    EXPECT_EQ(s["ai"], "none");
    EXPECT_EQ(s["aiIncluded"], true);
    EXPECT_EQ(s["calendar"].dump(), R"({"macAccess":"denied","calendars":[]})");
    EXPECT_EQ(s["seenApps"], Json::array());
}

TEST_F(TrackingStatusTest, RulesKeyAndCalendarsAsStored) {
    app.context.calendars = &calendars;
    calendars.calendar_list = {{"c2", "Work", "b@example.com"}, {"c1", "Home", "b@example.com"}, {"c3", "Team", "a@example.com"}};
    ASSERT_TRUE(app.credentials.write(kAnthropicKeyAccount, "sk-ant-1234WXYZ"));
    ASSERT_TRUE(save_calendar_links(&app.credentials, {{"link-1", "Holidays", "https://cal.example.com/h.ics"}}));
    app.ok("set_tracking", R"({"settings":{"watching":false,"readTitles":true,
        "schedule":{"on":false,"days":[true,true,true,true,true,false,false],"startMinute":540,"endMinute":1050},
        "ai":{"on":true,"ownKey":true,"model":"haiku","onClockOff":false},"useGit":true,"neverTrack":[],
        "macCalendar":true,"skipCalendars":["c1","link-1"]}})");
    app.ok("add_rule", R"({"field":"calendar","pattern":"WIP","projectId":"p1","taskId":"t1"})");
    app.ok("add_rule", R"({"field":"repo","pattern":"acme-*","projectId":"p2","taskId":"t2"})");

    const Json s = status();
    EXPECT_EQ(s["settings"]["watching"], false);
    EXPECT_EQ(s["rules"].dump(),
              R"([{"id":1,"field":"calendar","pattern":"WIP","projectId":"p1","taskId":"t1"},)"
              R"({"id":2,"field":"repo","pattern":"acme-*","projectId":"p2","taskId":"t2"}])");
    EXPECT_EQ(s["aiKeyTail"], "WXYZ");
    EXPECT_EQ(s["ai"], "own");
    EXPECT_EQ(s["calendar"]["macAccess"], "granted");
    std::vector<std::tuple<std::string, std::string, bool>> listed;
    for (const auto& c : s["calendar"]["calendars"]) listed.emplace_back(c["id"], c["source"], c["on"]);
    EXPECT_EQ(listed, (std::vector<std::tuple<std::string, std::string, bool>>{
                          {"c3", "mac", true}, {"c1", "mac", false}, {"c2", "mac", true}, {"link-1", "link", false}}));

    calendars.access_value = CalendarAccess::NotAsked;
    EXPECT_EQ(status()["calendar"].dump(),
              R"({"macAccess":"notAsked","calendars":[{"id":"link-1","name":"Holidays","account":"cal.example.com","on":false,"source":"link"}]})");
}

TEST_F(TrackingStatusTest, SeenAppsOfTheLastFourteenDays) {
    const std::int64_t now = app.clock.now_ms();
    const std::int64_t cutoff = now - 1'209'600'000;
    exec("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES "
         "('Figma', '', " + std::to_string(cutoff - 60'000) + ", " + std::to_string(cutoff) + "), "
         "('Code', '', " + std::to_string(cutoff - 60'000) + ", " + std::to_string(cutoff + 1) + "), "
         "('Code', '', " + std::to_string(now - 120'000) + ", " + std::to_string(now) + ")");
    const Json apps = status()["seenApps"];
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["name"], "Code");
}

TEST_F(TrackingStatusTest, AFailedReadAnswersItsTextAlone) {
    exec("DROP TABLE rule");
    EXPECT_NE(app.error("pro_status").find("no such table: rule"), std::string::npos);
}

}  // namespace
}  // namespace tt
