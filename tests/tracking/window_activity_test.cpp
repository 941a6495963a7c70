// What the activity tracker saw during one or more windows: the apps, the titles and the first hint.
#include <gtest/gtest.h>

#include "support/test_app.h"
#include "tracking/window_activity.h"

namespace tt::test {
namespace {

constexpr std::int64_t kNine = 1'781'600'400'000;  // a morning, epoch ms
constexpr std::int64_t kMinute = 60'000;

// A store with stretches of activity written straight into it, as the sampler leaves them.
struct ActivityWorld {
    Store& store() { return *app.store; }
    void add_activity(const std::string& app_name, const std::string& title, std::int64_t from, std::int64_t to) {
        ASSERT_TRUE(store().with([&](Db& db) {
            db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)", app_name, title,
                   from, to);
        }));
    }
    TestApp app;
};

TEST(WindowActivityTest, AppsOnceTitlesInOrderIgnoredAppsLeftOut) {
    ActivityWorld w;
    w.add_activity("Code", "cart.rs \u2014 shop-api", kNine, kNine + kMinute);
    w.add_activity(" Finder ", "Downloads", kNine + kMinute, kNine + 2 * kMinute);
    w.add_activity("Firefox", "", kNine + 2 * kMinute, kNine + 3 * kMinute);
    w.add_activity("Code", "lib.rs \u2014 other-repo", kNine + 3 * kMinute, kNine + 4 * kMinute);
    w.add_activity("Code", "outside", kNine + 4 * kMinute, kNine + 5 * kMinute);

    auto seen = collect_window_activity(w.store(), {{kNine, kNine + 4 * kMinute}});
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->apps, (std::vector<std::string>{"Code", "Firefox"}));
    EXPECT_EQ(seen->titles, (std::vector<std::string>{"cart.rs \u2014 shop-api", "lib.rs \u2014 other-repo"}));
    EXPECT_EQ(seen->hint, "shop-api");  // the first hint stops the lookups
}

TEST(WindowActivityTest, OverlappingWindowsCountARowInEach) {
    ActivityWorld w;
    w.add_activity("Code", "cart.rs \u2014 shop", kNine, kNine + 10 * kMinute);
    auto seen = collect_window_activity(w.store(), {{kNine, kNine + kMinute}, {kNine + 2 * kMinute, kNine + 3 * kMinute}});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->apps.size(), 1u);
    EXPECT_EQ(seen->titles.size(), 2u);
}

TEST(WindowActivityTest, HintKeepsTheLastFolderOfAPath) {
    struct Case {
        const char* app;
        const char* title;
        std::string hint;
    } cases[] = {
        {"Terminal", "me@mac: ~/code/app/ (main)", "app"},
        {"Terminal", "/Users/me/code/shop \u2014 -zsh \u2014 80\u00D724", "shop"},
        {"Terminal", "/// \u2014 zsh", ""},  // only slashes: an empty hint, which still counts as found
        {"Safari", "Docs", "later"},  // no hint here: the next row is asked
    };
    for (const auto& c : cases) {
        ActivityWorld w;
        w.add_activity(c.app, c.title, kNine, kNine + kMinute);
        w.add_activity("Code", "cart.rs \u2014 later", kNine + kMinute, kNine + 2 * kMinute);
        auto seen = collect_window_activity(w.store(), {{kNine, kNine + 2 * kMinute}});
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->hint, c.hint) << c.title;
    }
}

TEST(WindowActivityTest, StoreFailureIsTheEnginesMessage) {
    ActivityWorld w;
    ASSERT_TRUE(w.store().with([](Db& db) { db.exec("DROP TABLE activity"); }));
    auto seen = collect_window_activity(w.store(), {{kNine, kNine + kMinute}});
    ASSERT_FALSE(seen);
    EXPECT_NE(seen.error().find("no such table: activity"), std::string::npos) << seen.error();
}

}  // namespace
}  // namespace tt::test
