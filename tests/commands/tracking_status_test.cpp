// The tracking status in one answer (settings, rules, repositories, AI mode, calendars, seen apps)
// and the removal of a subscribed feed together with its switched-off mark.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/backends.h"
#include "calendar/links.h"
#include "platform/fake/fake_system_calendars.h"
#include "platform/fake/fake_window_source.h"
#include "store/tracking_settings.h"
#include "support/test_app.h"
#include "tracking/repos.h"
#include "tracking/rules.h"

namespace tt::test {
namespace {

constexpr std::int64_t kNow = 1'781'600'400'000;
constexpr std::int64_t kTwoWeeks = 1'209'600'000;

struct StatusWorld {
    StatusWorld() {
        app.clock.set(kNow);
        app.context.calendars = &calendars;
        app.context.window_source = &windows;
    }
    void settings(const std::function<void(TrackingSettings&)>& change) {
        TrackingSettings s = load_tracking_settings(*app.store);
        change(s);
        ASSERT_TRUE(save_tracking_settings(*app.store, s));
    }
    void links(const std::vector<Link>& list) { ASSERT_TRUE(save_calendar_links(&app.credentials, list)); }
    void activity(const std::string& name, std::int64_t from, std::int64_t to) {
        ASSERT_TRUE(app.store->with([&](Db& db) {
            db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, '', ?2, ?3)", name, from, to);
        }));
    }
    nlohmann::ordered_json status() { return nlohmann::ordered_json::parse(app.ok("pro_status")); }

    TestApp app;
    FakeSystemCalendars calendars;
    FakeWindowSource windows;
};

TEST(ProStatus, EveryMemberInOrderFromItsSource) {
    StatusWorld w;
    w.settings([](TrackingSettings& s) {
        s.mac_calendar = true;
        s.skip_calendars = {"link-2"};
        s.ai.on = true;
        s.ai.own_key = true;
    });
    ASSERT_TRUE(w.app.credentials.write(kAnthropicKeyAccount, "sk-ant-secret-WXYZ"));
    // Sorted by account, then by name, whatever the names of the later account.
    w.calendars.calendar_list = {{"c3", "Alpha", "Work"}, {"c2", "Zulu", "Home"}, {"c1", "Birthdays", "Home"}};
    w.links({{"link-1", "Team days", "https://cal.example.com/a.ics"}, {"link-2", "Holidays", "file.ics"}});
    ASSERT_TRUE(add_rule(*w.app.store, w.app.clock, RuleField::Title, "shop-api", "p-1", "t-1"));
    ASSERT_TRUE(upsert_repo(*w.app.store, "/src/shop-api", "shop-api"));
    w.activity("Code", kNow - 3'600'000, kNow - 1'800'000);
    w.activity("Code", kNow - 600'000, kNow - 300'000);
    w.activity("Terminal", kNow - kTwoWeeks - 60'000, kNow - kTwoWeeks);  // ended exactly 14 days ago: out

    const auto s = w.status();
    std::vector<std::string> members;
    for (const auto& [key, value] : s.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"settings", "screenRecording", "rules", "repos", "aiKeyTail", "ai",
                                                 "aiIncluded", "calendar", "seenApps"}));
    EXPECT_EQ(s["settings"], nlohmann::ordered_json::parse(serialize_tracking_settings(load_tracking_settings(*w.app.store))));
    EXPECT_EQ(s["screenRecording"], true);
    EXPECT_EQ(s["rules"][0]["pattern"], "shop-api");
    EXPECT_EQ(s["repos"], nlohmann::ordered_json::parse(R"([{"path":"/src/shop-api","name":"shop-api"}])"));
    EXPECT_EQ(s["aiKeyTail"], "WXYZ");
    EXPECT_EQ(s["ai"], "own");
    EXPECT_EQ(s["aiIncluded"], true);
    EXPECT_EQ(s["calendar"], nlohmann::ordered_json::parse(R"({"macAccess":"granted","calendars":[
        {"id":"c1","name":"Birthdays","account":"Home","on":true,"source":"mac"},
        {"id":"c2","name":"Zulu","account":"Home","on":true,"source":"mac"},
        {"id":"c3","name":"Alpha","account":"Work","on":true,"source":"mac"},
        {"id":"link-1","name":"Team days","account":"cal.example.com","on":true,"source":"link"},
        {"id":"link-2","name":"Holidays","account":null,"on":false,"source":"link"}]})"));
    EXPECT_EQ(s["seenApps"], nlohmann::ordered_json::parse(R"([{"name":"Code","seconds":2100}])"));
}

TEST(ProStatus, DesktopCalendarsOnlyWhenSwitchedOnAndGranted) {
    struct Case {
        bool mac_calendar;
        CalendarAccess access;
        const char* access_text;
        std::size_t listed;
    };
    for (const auto& c : {Case{false, CalendarAccess::Granted, "granted", 1}, Case{true, CalendarAccess::NotAsked, "notAsked", 1},
                          Case{true, CalendarAccess::Denied, "denied", 1}, Case{true, CalendarAccess::Granted, "granted", 2}}) {
        StatusWorld w;
        w.settings([&](TrackingSettings& s) { s.mac_calendar = c.mac_calendar; });
        w.calendars.access_value = c.access;
        w.calendars.calendar_list = {{"c1", "Work", "Home"}};
        w.links({{"link-1", "Team days", "https://cal.example.com/a.ics"}});
        const auto s = w.status();
        EXPECT_EQ(s["calendar"]["macAccess"], c.access_text);
        EXPECT_EQ(s["calendar"]["calendars"].size(), c.listed) << c.access_text << " " << c.mac_calendar;
        EXPECT_EQ(s["calendar"]["calendars"].back()["id"], "link-1");
    }
}

TEST(ProStatus, AiModeAndKeyTail) {
    struct Case {
        bool on, own_key, key_stored;
        const char* mode;
        bool tail;
    };
    for (const auto& c : {Case{false, true, true, "none", true}, Case{true, true, false, "none", false},
                          Case{true, true, true, "own", true}, Case{true, false, false, "proxy", false}}) {
        StatusWorld w;
        w.settings([&](TrackingSettings& s) {
            s.ai.on = c.on;
            s.ai.own_key = c.own_key;
        });
        if (c.key_stored) {
            ASSERT_TRUE(w.app.credentials.write(kAnthropicKeyAccount, "sk-ant-1234"));
        }
        const auto s = w.status();
        EXPECT_EQ(s["ai"], c.mode);
        EXPECT_EQ(s["aiKeyTail"], c.tail ? nlohmann::ordered_json("1234") : nlohmann::ordered_json(nullptr));
    }
}

TEST(ProStatus, AFailingReadAnswersItsMessageAndNoPartialStatus) {
    StatusWorld w;
    ASSERT_TRUE(w.app.store->with([](Db& db) { db.run("DROP TABLE rule"); }));
    EXPECT_NE(w.app.error("pro_status").find("no such table"), std::string::npos);
}

TEST(RemoveCalendarLink, TakesTheFeedAndItsSwitchedOffMark) {
    StatusWorld w;
    w.links({{"link-1", "Team days", "https://a.example/a.ics"}, {"link-2", "Holidays", "https://b.example/b.ics"}});
    w.settings([](TrackingSettings& s) { s.skip_calendars = {"c1", "link-2", "c2", "link-2"}; });

    EXPECT_EQ(w.app.ok("remove_calendar_link", R"({"id":"link-2"})"), "null");
    EXPECT_EQ(load_calendar_links(&w.app.credentials).value(),
              (std::vector<Link>{{"link-1", "Team days", "https://a.example/a.ics"}}));
    EXPECT_EQ(load_tracking_settings(*w.app.store).skip_calendars, (std::vector<std::string>{"c1", "c2"}));

    // An id no feed has changes nothing and is no error.
    EXPECT_EQ(w.app.ok("remove_calendar_link", R"({"id":"link-9"})"), "null");
    EXPECT_EQ(load_calendar_links(&w.app.credentials)->size(), 1u);
    EXPECT_EQ(load_tracking_settings(*w.app.store).skip_calendars, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_FALSE(w.app.call("remove_calendar_link", "{}").ok);
}

}  // namespace
}  // namespace tt::test
