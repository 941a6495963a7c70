#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include <fmt/format.h>

#include "store/entries.h"
#include "store/local_days.h"
#include "store/settings.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "store/entry_edits.h"

namespace tt {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;  // the fake clock's start
constexpr std::int64_t kHourMs = 3'600'000;

constexpr const char* kTooShort = "Entries need to be at least a minute long.";
constexpr const char* kTooLong = "One entry can't be longer than 24 hours. Split it into days.";
constexpr const char* kFuture = "That ends in the future. Clock on instead.";
constexpr const char* kOtherProject =
    "Xero can't move a time entry to another project. Pick a task in the same project, or change it in Xero.";

// A stored entry as a test wants it; inserted as a raw row so any state can be set up.
struct Row {
    std::optional<std::int64_t> started_at = kNow - 2 * kHourMs;
    std::int64_t duration_seconds = 3600;
    std::string description = "Work";
    std::string sync_status = "pending";
    std::optional<std::string> project_id = "p1";
    std::optional<std::string> task_id = "t1";
    std::optional<std::string> last_error{};
    std::int64_t push_attempts = 0;
    std::optional<std::int64_t> next_push_at{};
    std::optional<std::string> xero_time_entry_id{};
    std::optional<std::string> xero_project_id{};
    std::optional<std::int64_t> original_started_at{};
    std::optional<std::int64_t> original_duration_seconds{};
};

struct EntryEditsTest : ::testing::Test {
    test::ZoneGuard zone{"UTC"};
    test::TestApp app;
    Store& store = *app.store;

    std::int64_t insert(const Row& r) {
        return *store.with([&](Db& db) {
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, last_error, push_attempts, next_push_at, xero_time_entry_id, xero_project_id,"
                   " original_started_at, original_duration_seconds, created_at, updated_at)"
                   " VALUES ('manual', ?1, ?2, ?3, '2023-11-14', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 5, 5)",
                   r.project_id, r.task_id, r.description, r.started_at, r.duration_seconds, r.sync_status,
                   r.last_error, r.push_attempts, r.next_push_at, r.xero_time_entry_id, r.xero_project_id,
                   r.original_started_at, r.original_duration_seconds);
            return db.last_insert_rowid();
        });
    }
    Entry load(std::int64_t id) {
        auto e = load_entry(store, id);
        EXPECT_TRUE(e && *e) << "entry " << id;
        return e && *e ? **e : Entry{};
    }
    std::int64_t updated_at(std::int64_t id) {
        return *store.with([&](Db& db) {
            auto s = db.prepare("SELECT updated_at FROM entry WHERE local_id = ?1");
            s.bind_all(id);
            s.step();
            return s.i64(0);
        });
    }
    std::int64_t entry_count() {
        return *store.with([](Db& db) {
            auto s = db.prepare("SELECT COUNT(*) FROM entry");
            s.step();
            return s.i64(0);
        });
    }
    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(set_setting(store, key, value)); }

    static std::string add_args(std::int64_t started_at, std::int64_t seconds, const std::string& extra = "") {
        return fmt::format(R"({{"description":"x","startedAt":{},"durationSeconds":{}{}}})", started_at, seconds, extra);
    }
    static std::string retime_args(std::int64_t id, std::int64_t started_at, std::int64_t seconds) {
        return fmt::format(R"({{"localId":{},"startedAt":{},"durationSeconds":{}}})", id, started_at, seconds);
    }
};

// Bounds shared by add_entry and retime_entry; starts are relative to now unless `absolute`.
struct TimingCase {
    const char* name;
    std::int64_t start;
    std::int64_t seconds;
    const char* refusal;  // nullptr: accepted
    bool absolute = false;
};

const TimingCase kTimingCases[] = {
    {"59 s", -kHourMs, 59, kTooShort},
    {"60 s", -kHourMs, 60, nullptr},
    {"24 h exactly", -30 * kHourMs, 86'400, nullptr},
    {"24 h and a second", -30 * kHourMs, 86'401, kTooLong},
    {"ends 60 s after now", 0, 60, nullptr},
    {"ends 61 s after now", 1'000, 60, kFuture},
    {"too short and in the future: the minute check comes first", kHourMs, 30, kTooShort},
    {"negative duration", -kHourMs, -5, kTooShort},
    {"smallest duration", -kHourMs, INT64_MIN, kTooShort},
    {"largest duration (would overflow in ms)", -kHourMs, INT64_MAX, kTooLong},
    {"latest start (end would overflow)", INT64_MAX, 60, kFuture, true},
    {"start just below the overflow edge", INT64_MAX - 70'000, 86'400, kFuture, true},
    {"earliest start is not bounded", INT64_MIN, 60, nullptr, true},
};

TEST_F(EntryEditsTest, AddAndRetimeShareTheTimingBounds) {
    for (const auto& c : kTimingCases) {
        SCOPED_TRACE(c.name);
        const std::int64_t start = c.absolute ? c.start : kNow + c.start;
        const std::int64_t before = entry_count();
        const auto added = app.call("add_entry", add_args(start, c.seconds));
        const auto target = insert({});
        const Entry untouched = load(target);
        const auto retimed = app.call("retime_entry", retime_args(target, start, c.seconds));
        if (c.refusal) {
            EXPECT_EQ(added.body, c.refusal);
            EXPECT_FALSE(added.ok);
            EXPECT_EQ(retimed.body, c.refusal);
            EXPECT_FALSE(retimed.ok);
            EXPECT_EQ(entry_count(), before + 1) << "a refused add writes nothing";
            EXPECT_EQ(load(target), untouched) << "a refused retime writes nothing";
        } else {
            EXPECT_TRUE(added.ok) << added.body;
            EXPECT_EQ(retimed.body, "true");
            EXPECT_EQ(load(target).started_at, start);
            EXPECT_EQ(load(target).duration_seconds, c.seconds);
        }
    }
}

TEST_F(EntryEditsTest, TimingCheckIsExactBeyondTheRangeOfAnInstant) {
    // With the clock at the end of time, now + 60 s and the end lie beyond 64 bits; the comparison
    // must still be the exact one, neither wrapping round nor refusing what fits.
    const std::int64_t now = INT64_MAX - 10;
    EXPECT_EQ(validate_entry_timing(now, 60, now), std::nullopt) << "ends exactly 60 s after now";
    EXPECT_EQ(validate_entry_timing(now + 1, 60, now), kFuture);
    EXPECT_EQ(validate_entry_timing(INT64_MAX, 60, now), kFuture);
    EXPECT_EQ(validate_entry_timing(now - 86'340'000, 86'400, now), std::nullopt);
    EXPECT_EQ(validate_entry_timing(now - 86'339'999, 86'400, now), kFuture);
    // A clock that reads far before 1970 cannot be given by the clock, but must not wrap either.
    EXPECT_EQ(validate_entry_timing(INT64_MIN, 86'400, INT64_MIN), kFuture);
    EXPECT_EQ(validate_entry_timing(INT64_MIN, 86'400, INT64_MIN + 86'340'000), std::nullopt);
}

TEST_F(EntryEditsTest, AddStoresATrimmedPendingManualEntryOnItsLocalDay) {
    test::ZoneGuard sydney("Australia/Sydney");
    // 2023-11-14 22:00 UTC is already 15 November in Sydney.
    const std::int64_t start = 1'699'999'200'000;
    const auto body = app.ok("add_entry", R"({"description":"\u00a0 Design review \t\n","projectId":"p1",)"
                                          R"("taskId":"t1","startedAt":1699999200000,"durationSeconds":600})");
    const auto answer = nlohmann::json::parse(body);
    const Entry stored = load(answer["localId"].get<std::int64_t>());
    // The answer is the row as read back right after the insert, before its push was scheduled.
    Entry as_inserted = stored;
    as_inserted.next_push_at = std::nullopt;
    std::string expected;
    serialize_entry(as_inserted, expected);
    EXPECT_EQ(body, expected);
    EXPECT_EQ(stored.description, "Design review");
    EXPECT_EQ(stored.source, "manual");
    EXPECT_EQ(stored.sync_status, "pending");
    EXPECT_EQ(stored.date, "2023-11-15");
    EXPECT_EQ(stored.started_at, start);
    EXPECT_EQ(stored.duration_seconds, 600);
    EXPECT_EQ(stored.next_push_at, kNow + 120'000) << "a complete entry is queued two minutes after now";
}

TEST_F(EntryEditsTest, AddKeepsProjectAndTaskOnlyAsAPair) {
    struct Case {
        const char* extra;
        std::optional<std::string> project;
        std::optional<std::string> task;
    };
    const Case cases[] = {
        {R"(,"projectId":"p1","taskId":"t1")", "p1", "t1"},
        {R"(,"projectId":"p1","taskId":null)", std::nullopt, std::nullopt},
        {R"(,"projectId":"p1")", std::nullopt, std::nullopt},
        {R"(,"taskId":"t1")", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto answer = nlohmann::json::parse(app.ok("add_entry", add_args(kNow - kHourMs, 600, c.extra)));
        const Entry stored = load(answer["localId"].get<std::int64_t>());
        EXPECT_EQ(stored.project_id, c.project);
        EXPECT_EQ(stored.task_id, c.task);
        EXPECT_EQ(answer["projectId"].is_null(), !c.project);
        // Without both there is nothing to push to.
        EXPECT_EQ(stored.next_push_at.has_value(), c.project.has_value());
    }
}

TEST_F(EntryEditsTest, AddAnswersTheSavedEntryWhenItsPushCannotBeScheduled) {
    // Without the settings table the push rule cannot be read; the entry is saved all the same and a
    // second try by the user would only make a duplicate.
    ASSERT_TRUE(store.with([](Db& db) { db.exec("DROP TABLE setting"); }));
    const auto answer = app.call("add_entry", add_args(kNow - kHourMs, 600, R"(,"projectId":"p","taskId":"t")"));
    ASSERT_TRUE(answer.ok) << answer.body;
    const Entry stored = load(nlohmann::json::parse(answer.body)["localId"].get<std::int64_t>());
    EXPECT_EQ(stored.sync_status, "pending");
    EXPECT_EQ(stored.next_push_at, std::nullopt);
    EXPECT_EQ(entry_count(), 1);
}

TEST_F(EntryEditsTest, AnEditWhosePushCannotBeReArmedAnswersTheFailureButKeepsTheEdit) {
    const auto id = insert({});
    ASSERT_TRUE(store.with([](Db& db) { db.exec("DROP TABLE setting"); }));
    const auto message = app.error("describe_entry", fmt::format(R"({{"localId":{},"description":"New"}})", id));
    EXPECT_NE(message.find("no such table: setting"), std::string::npos) << message;
    EXPECT_EQ(load(id).description, "New");
}

TEST_F(EntryEditsTest, RetimeToTheStoredTimingChangesNothing) {
    const auto id = insert({});
    const Entry before = load(id);
    EXPECT_EQ(app.ok("retime_entry", retime_args(id, *before.started_at, before.duration_seconds)), "false");
    EXPECT_EQ(load(id), before);
    EXPECT_EQ(updated_at(id), 5);
}

TEST_F(EntryEditsTest, RetimesKeepTheTrackedTimingUntilReverted) {
    test::ZoneGuard sydney("Australia/Sydney");
    const std::int64_t tracked = kNow - 2 * kHourMs;
    const auto id = insert({.started_at = tracked, .duration_seconds = 3600});
    // 2023-11-13 13:00 UTC is 14 November in Sydney; the date follows the new start.
    const std::int64_t day_before = 1'699'880'400'000;
    EXPECT_EQ(app.ok("retime_entry", retime_args(id, day_before, 1800)), "true");
    EXPECT_EQ(load(id).date, "2023-11-14");
    EXPECT_EQ(updated_at(id), kNow);
    app.clock.advance(1000);
    EXPECT_EQ(app.ok("retime_entry", retime_args(id, kNow - kHourMs, 900)), "true");
    Entry e = load(id);
    EXPECT_EQ(e.original_started_at, tracked);
    EXPECT_EQ(e.original_duration_seconds, 3600);
    EXPECT_EQ(e.date, "2023-11-15");

    EXPECT_EQ(app.ok("revert_entry_timing", fmt::format(R"({{"localId":{}}})", id)), "true");
    e = load(id);
    EXPECT_EQ(e.started_at, tracked);
    EXPECT_EQ(e.duration_seconds, 3600);
    EXPECT_EQ(e.date, local_date_string(tracked));
    EXPECT_EQ(e.original_started_at, std::nullopt);
    EXPECT_EQ(e.original_duration_seconds, std::nullopt);
    EXPECT_EQ(app.ok("revert_entry_timing", fmt::format(R"({{"localId":{}}})", id)), "false");
}

TEST_F(EntryEditsTest, AnEntryWithoutAStartKeepsOnlyItsDurationAndCannotBeReverted) {
    const auto id = insert({.started_at = std::nullopt, .duration_seconds = 1200});
    const std::int64_t first = kNow - 3 * kHourMs;
    EXPECT_EQ(app.ok("retime_entry", retime_args(id, first, 1200)), "true") << "a start where none was is a change";
    Entry e = load(id);
    EXPECT_EQ(e.original_started_at, std::nullopt);
    EXPECT_EQ(e.original_duration_seconds, 1200);
    EXPECT_EQ(app.ok("revert_entry_timing", fmt::format(R"({{"localId":{}}})", id)), "false");
    EXPECT_EQ(load(id), e);

    EXPECT_EQ(app.ok("retime_entry", retime_args(id, kNow - kHourMs, 600)), "true");
    e = load(id);
    EXPECT_EQ(e.original_started_at, first) << "the start being replaced is kept";
    EXPECT_EQ(e.original_duration_seconds, 1200);
}

TEST_F(EntryEditsTest, EditsOfUnknownEntriesAnswerFalseExceptAssign) {
    EXPECT_EQ(app.ok("retime_entry", retime_args(999, kNow - kHourMs, 600)), "false");
    EXPECT_EQ(app.ok("revert_entry_timing", R"({"localId":999})"), "false");
    EXPECT_EQ(app.ok("describe_entry", R"({"localId":999,"description":"x"})"), "false");
    EXPECT_EQ(app.error("assign_entry", R"({"localId":999,"projectId":"p","taskId":"t"})"),
              "That entry no longer exists.");
}

TEST_F(EntryEditsTest, DescribeTrimsAndTheSameTextChangesNothing) {
    const auto id = insert({.description = "Planning", .sync_status = "synced", .xero_time_entry_id = "x1"});
    EXPECT_EQ(app.ok("describe_entry", fmt::format(R"({{"localId":{},"description":"  Planning \n"}})", id)), "false");
    EXPECT_EQ(updated_at(id), 5);
    EXPECT_EQ(load(id).sync_status, "synced") << "an unchanged entry stays synced";
    EXPECT_EQ(app.ok("describe_entry", fmt::format(R"({{"localId":{},"description":" Planning v2 "}})", id)), "true");
    EXPECT_EQ(load(id).description, "Planning v2");
}

// Each edit applied to entries in each sync state: "synced" goes back to "pending", the others stay,
// and the push bookkeeping and Xero link are left as they were.
TEST_F(EntryEditsTest, EveryEditSendsASyncedEntryBackAndLeavesThePushBookkeeping) {
    struct Edit {
        const char* name;
        std::function<std::string(std::int64_t)> args;
        const char* command;
    };
    const std::int64_t start = kNow - 2 * kHourMs;
    const Edit edits[] = {
        {"retime", [&](std::int64_t id) { return retime_args(id, start - kHourMs, 3600); }, "retime_entry"},
        {"revert", [](std::int64_t id) { return fmt::format(R"({{"localId":{}}})", id); }, "revert_entry_timing"},
        {"describe", [](std::int64_t id) { return fmt::format(R"({{"localId":{},"description":"New"}})", id); },
         "describe_entry"},
        {"assign", [](std::int64_t id) { return fmt::format(R"({{"localId":{},"projectId":"p1","taskId":"t2"}})", id); },
         "assign_entry"},
    };
    struct State {
        const char* before;
        const char* after;
    };
    const State states[] = {{"synced", "pending"}, {"pending", "pending"}, {"failed", "failed"}};
    set("auto_push", "0");
    for (const auto& edit : edits) {
        for (const auto& state : states) {
            SCOPED_TRACE(fmt::format("{} of a {} entry", edit.name, state.before));
            const auto id = insert({.sync_status = state.before,
                                    .last_error = "HTTP 500",
                                    .push_attempts = 3,
                                    .next_push_at = 42,
                                    .xero_time_entry_id = "xte-1",
                                    .xero_project_id = "p1",
                                    .original_started_at = start - 3 * kHourMs,
                                    .original_duration_seconds = 60});
            EXPECT_EQ(app.ok(edit.command, edit.args(id)), "true");
            const Entry e = load(id);
            EXPECT_EQ(e.sync_status, state.after);
            EXPECT_EQ(e.last_error, "HTTP 500");
            EXPECT_EQ(e.push_attempts, 3);
            EXPECT_EQ(e.next_push_at, 42) << "with automatic pushing off nothing is re-armed";
            EXPECT_EQ(e.xero_time_entry_id, "xte-1");
            EXPECT_EQ(e.xero_project_id, "p1");
            EXPECT_EQ(updated_at(id), kNow);
        }
    }
}

TEST_F(EntryEditsTest, AChangeReArmsThePushOnlyWhenAutomaticPushingApplies) {
    struct Case {
        const char* name;
        Row row;
        const char* rounding;
        std::optional<std::int64_t> next_push_at;
    };
    const std::int64_t rearmed = kNow + 5'000 + 120'000;  // the re-arm reads the clock afresh
    const Case cases[] = {
        {"failed entry keeps its back-off count and is retried at the re-armed time",
         {.sync_status = "failed", .push_attempts = 2, .next_push_at = 7}, "off", rearmed},
        {"without a task", {.task_id = std::nullopt}, "off", std::nullopt},
        {"shorter than a minute", {.duration_seconds = 59}, "off", std::nullopt},
        {"shorter than two thirds of the rounding step", {.duration_seconds = 599}, "15", std::nullopt},
        {"two thirds of the rounding step", {.duration_seconds = 600}, "15", rearmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("rounding_minutes", c.rounding);
        const auto id = insert(c.row);
        app.clock.set(kNow);
        // The edit's own now is kNow; the clock moves before the re-arm reads it again.
        auto& clock = app.clock;
        auto changed = set_entry_description(store, id, "Changed", clock.now_ms());
        ASSERT_TRUE(changed && *changed);
        clock.advance(5'000);
        auto answer = rearm_entry_push(store, clock, id, true);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(*answer);
        EXPECT_EQ(load(id).next_push_at, c.next_push_at.has_value() ? c.next_push_at : c.row.next_push_at);
        if (c.row.sync_status == "failed") {
            EXPECT_EQ(load(id).push_attempts, 2);
        }
    }
    // No change: nothing is read or scheduled.
    const auto id = insert({});
    EXPECT_EQ(rearm_entry_push(store, app.clock, id, false), false);
    EXPECT_EQ(load(id).next_push_at, std::nullopt);
}

TEST_F(EntryEditsTest, AssignKeepsAPushedEntryInItsXeroProject) {
    struct Case {
        const char* name;
        Row row;
        const char* project;
        const char* task;
        const char* answer;  // JSON answer, or the refusal text
        bool ok;
    };
    const Row pushed{.sync_status = "synced", .xero_time_entry_id = "xte", .xero_project_id = "P"};
    Row pushed_current = pushed;
    pushed_current.project_id = "P";
    pushed_current.task_id = "T";
    const Case cases[] = {
        {"another task of the same project", pushed, "P", "T2", "true", true},
        {"a task of another project", pushed, "Q", "T", kOtherProject, false},
        {"its current project and task", pushed_current, "P", "T", "false", true},
        {"a never pushed entry may go anywhere", {}, "Q", "T9", "true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = insert(c.row);
        const Entry before = load(id);
        const auto a = app.call("assign_entry",
                                fmt::format(R"({{"localId":{},"projectId":"{}","taskId":"{}"}})", id, c.project, c.task));
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.body, c.answer);
        if (a.body == "true") {
            EXPECT_EQ(load(id).project_id, c.project);
            EXPECT_EQ(load(id).task_id, c.task);
        } else {
            EXPECT_EQ(load(id), before);
            EXPECT_EQ(updated_at(id), 5);
        }
    }
}

TEST_F(EntryEditsTest, AssignLeavesAnEntryInXeroWhoseProjectIsNotKnown) {
    // The read finds no Xero project to compare with, so the write's own guard has to keep an entry
    // that lives in Xero from moving (the same guard covers a push landing between read and write).
    const auto id = insert({.sync_status = "synced", .xero_time_entry_id = "xte"});
    EXPECT_EQ(app.ok("assign_entry", fmt::format(R"({{"localId":{},"projectId":"Q","taskId":"T"}})", id)), "false");
    EXPECT_EQ(load(id).project_id, "p1");
}

}  // namespace
}  // namespace tt
