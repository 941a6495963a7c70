#include <gtest/gtest.h>

#include "support/test_app.h"
#include "tracking/apps.h"

namespace tt {
namespace {

struct ActivityReadsTest : ::testing::Test {
    test::TestApp app;
    Store& store = *app.store;

    void add(std::string_view app_name, std::string_view title, std::int64_t from, std::int64_t to) {
        ASSERT_TRUE(store.with([&](Db& db) {
            db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)", app_name,
                   title, from, to);
        }));
    }
};

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t k9 = 9 * kHour;
constexpr std::int64_t k10 = 10 * kHour;

TEST_F(ActivityReadsTest, RowsThatOnlyTouchTheWindowAreLeftOut) {
    add("Code", "main.rs — shop", k9, k10);
    EXPECT_TRUE(query_activity_between(store, k10, 11 * kHour)->empty());
    EXPECT_TRUE(query_activity_between(store, 8 * kHour, k9)->empty());
    auto rows = query_activity_between(store, k10 - 1, 11 * kHour);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0], (Activity{"Code", "main.rs — shop", k9, k10}));
}

TEST_F(ActivityReadsTest, RowsComeInStartOrderThenRowOrder) {
    add("B", "", k9 + 5, k10);
    add("A", "", k9, k10);
    add("C", "", k9 + 5, k9 + 6);
    auto rows = query_activity_between(store, 0, k10);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].app_name, "A");
    EXPECT_EQ((*rows)[1].app_name, "B");
    EXPECT_EQ((*rows)[2].app_name, "C");
}

TEST_F(ActivityReadsTest, AValueOfAnotherTypeFailsTheWholeRead) {
    add("A", "", k9, k10);
    ASSERT_TRUE(store.with([](Db& db) {
        db.exec("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES ('B', x'41', 5, 6)");
    }));
    auto rows = query_activity_between(store, 0, k10 * 2);
    EXPECT_FALSE(rows);
}

TEST(IgnoredApps, SystemPartsAndThisAppNeverCount) {
    for (const char* name : {" Finder ", "FINDER", "Ticktally", "dock", "Control Center", "Notification Center",
                             "loginwindow", "Spotlight", "SystemUIServer", "Files", "gnome-shell"})
        EXPECT_TRUE(is_ignored_app(name)) << name;
    for (const char* name : {"Finder 2", "", "Safari", "Code"}) EXPECT_FALSE(is_ignored_app(name)) << name;
}

struct HintCase {
    const char* app;
    const char* title;
    std::optional<std::string> hint;
};

TEST(TitleContextHint, FollowsEachFamilysTitleLayout) {
    const HintCase cases[] = {
        {"Terminal", "/Users/me/code/shop — -zsh — 80×24", "/Users/me/code/shop"},
        {"Terminal", "mac: ~/code/shop-api (main)", "~/code/shop-api"},
        {"iTerm2", "host: /srv/app logs", "/srv/app logs"},
        {"Terminal", "shop — -zsh — 80×24", std::nullopt},
        {"Terminal", "shop — zsh", "zsh"},
        {"Terminal", "~/ — zsh", "zsh"},
        {"kitty", "me@box: ~/código/tienda (main)", "~/código/tienda"},
        {"Terminal", "plain", std::nullopt},
        {"IntelliJ IDEA Ultimate", "shop [~/code/shop] – Cart.kt", "~/code/shop"},
        {"PyCharm CE", "shop – Cart.kt", "shop"},
        {"WebStorm", "[] shop - Cart.kt", "[] shop"},
        {"GoLand", "api — main.go", "api"},
        {"Code", "Welcome", "Welcome"},
        {" code ", "main.rs — shop-api", "shop-api"},
        {"Cursor", "index.ts — shop (Workspace)", "shop"},
        {"Visual Studio Code", "index.ts - shop", "shop"},
        {"Xcode", "Shop — ContentView.swift", "Shop"},
        {"Nova", "notes", "notes"},
        {"Zed", "/Users/me/code/shop", "/Users/me/code/shop"},
        {"Zed", "main.rs — shop", "shop"},
        {"Sublime Text", "cart.py - shop - notes", "notes"},
        {"TextMate", "cart.rb — shop", std::nullopt},
        {"Safari", "~/code/shop", std::nullopt},
        {"Code", "   ", std::nullopt},
        {"Terminal", "", std::nullopt},
        {"Code", "main.rs —  ", "main.rs —"},  // trimmed first: no separator is left
    };
    for (const auto& c : cases) EXPECT_EQ(title_context_hint(c.app, c.title), c.hint) << c.app << " / " << c.title;
}

TEST_F(ActivityReadsTest, SeenAppsSumWholeSecondsPerAppSinceTheCutOff) {
    const std::int64_t cutoff = 1'000'000;
    add("Code", "a", 0, cutoff + 1'000);            // ended after the cut-off: counted whole
    add("Code", "b", cutoff, cutoff + 999);           // 999 ms more: 1,999 ms in all
    add("Safari", "", cutoff - 5'000, cutoff);       // ended exactly at the cut-off: left out
    add("", "untitled", cutoff, cutoff + 50'000);    // no application name: never listed
    add("safari", "", cutoff, cutoff + 3'000);
    add("Zed", "", cutoff, cutoff + 3'000);
    add("Xcode", "", cutoff, cutoff + 3'500);
    auto apps = query_seen_apps(store, cutoff);
    ASSERT_TRUE(apps) << apps.error().message;
    // Code: (1,001,000 + 999) / 1000 = 1001 s; ties by name in byte order (upper case first).
    EXPECT_EQ(*apps, (std::vector<SeenApp>{{"Code", 1001}, {"Xcode", 3}, {"Zed", 3}, {"safari", 3}}));
    Json object = Json::object();
    serialize_seen_apps(object, {{"Code", 5}});
    EXPECT_EQ(dump_json(object), R"({"seenApps":[{"name":"Code","seconds":5}]})");
    EXPECT_EQ(dump_json(seen_apps_json({})), "[]");
}

}  // namespace
}  // namespace tt
