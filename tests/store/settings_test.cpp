#include "store/settings.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_app.h"

namespace tt {
namespace {

class SettingsStore : public ::testing::Test {
protected:
    SettingsStore() {
        auto opened = open_store(dir / "ticktally.sqlite");
        if (!opened) throw std::runtime_error(opened.error().message);
        store = std::move(*opened);
    }
    void put(std::string_view key, std::string_view value) {
        auto r = set_setting(*store, key, value);
        ASSERT_TRUE(r) << r.error().message;
    }
    Settings load() {
        auto s = load_settings(*store);
        EXPECT_TRUE(s) << s.error().message;
        return s.value_or(Settings{});
    }

    test::TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(SettingsStore, AnEmptyTableLoadsTheDefaults) {
    const Settings s = load();
    EXPECT_EQ(s.shortcut, "CommandOrControl+Alt+Shift+P");
    EXPECT_EQ(s.rounding_minutes, std::nullopt);
    EXPECT_TRUE(s.auto_push);
    EXPECT_EQ(s.idle_minutes, 10);
    EXPECT_TRUE(s.crash_reports);
    EXPECT_TRUE(s.show_elapsed);
    EXPECT_FALSE(s.count_unpushed);
}

TEST_F(SettingsStore, SetSettingCreatesTheRowThenUpdatesIt) {
    EXPECT_EQ(get_setting(*store, "shortcut").value(), std::nullopt);
    put("shortcut", "Alt+T");
    put("shortcut", "Alt+Y");
    EXPECT_EQ(get_setting(*store, "shortcut").value(), "Alt+Y");
    EXPECT_EQ(load().shortcut, "Alt+Y");
    auto rows = store->with([](Db& db) {
        auto stmt = db.prepare("SELECT count(*) FROM setting");
        stmt.step();
        return stmt.i64(0);
    });
    EXPECT_EQ(rows.value(), 1);
    // Keys are exact: another case is another key.
    EXPECT_EQ(get_setting(*store, "Shortcut").value(), std::nullopt);
}

TEST_F(SettingsStore, OnlyAStoredOneReadsAsTrue) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", true}, {"0", false}, {"true", false}, {"yes", false}, {"", false}, {" 1", false}, {"1 ", false},
        {"01", false}, {"2", false},
    };
    // Each boolean key, starting from its default, so a stored text that reads as the default shows nothing.
    for (const auto& [text, expected] : cases) {
        put("auto_push", text);
        put("crash_reports", text);
        put("show_elapsed", text);
        put("count_unpushed", text);
        const Settings s = load();
        EXPECT_EQ(s.auto_push, expected) << '"' << text << '"';
        EXPECT_EQ(s.crash_reports, expected) << '"' << text << '"';
        EXPECT_EQ(s.show_elapsed, expected) << '"' << text << '"';
        EXPECT_EQ(s.count_unpushed, expected) << '"' << text << '"';
    }
}

TEST(SettingNumber, ParsesOnlyAWholeSignedDecimal) {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"15", 15},
        {"+15", 15},
        {"-6", -6},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", Limits::max()},
        {"-9223372036854775808", Limits::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {" 15", std::nullopt},
        {"15 ", std::nullopt},
        {"15.0", std::nullopt},
        {"1e1", std::nullopt},
        {"0x10", std::nullopt},
        {"off", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"1_000", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_setting_number(text), expected) << '"' << text << '"';
}

TEST_F(SettingsStore, StoredNumbersAreReadWithoutARangeCheck) {
    struct Case {
        std::string stored;
        std::optional<std::int64_t> expected;
    };
    for (const Case& c : {Case{"+15", 15}, Case{"7", 7}, Case{"off", std::nullopt}, Case{" 15", std::nullopt},
                          Case{"15.0", std::nullopt}}) {
        put("rounding_minutes", c.stored);
        put("idle_minutes", c.stored);
        const Settings s = load();
        EXPECT_EQ(s.rounding_minutes, c.expected) << c.stored;
        // "off" switches idle detection off; it does not fall back to the 10-minute default.
        EXPECT_EQ(s.idle_minutes, c.expected) << c.stored;
    }
}

TEST_F(SettingsStore, AFailingStoreFailsTheLoadWithTheEnginesMessage) {
    ASSERT_TRUE(store->with([](Db& db) { db.exec("DROP TABLE setting"); }));
    auto loaded = load_settings(*store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "no such table: setting");
    auto written = set_setting(*store, "auto_push", "1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "no such table: setting");
}

}  // namespace
}  // namespace tt
