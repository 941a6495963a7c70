// What a push sends: the rounded minutes, the start as a UTC text, the bodies of both routes, the
// back-off between automatic attempts and the summary the commands answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "queue/push.h"

namespace tt {
namespace {

TEST(PushMinutes, RoundsToWholeMinutesOrTheStepWithAFloorAndACap) {
    struct Case {
        std::int64_t seconds;
        std::optional<std::int64_t> step;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {0, std::nullopt, 1},          {89, std::nullopt, 1},     {90, std::nullopt, 2},
        {150, std::nullopt, 3},        {1'349, 15, 15},           {1'350, 15, 30},
        {539, 6, 6},                   {540, 6, 12},              {0, 30, 30},
        {5'399, 30, 90},               {90, 0, 2},                {90, -15, 2},
        {3'599'999, std::nullopt, 59'940},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt, 59'940},
        {std::numeric_limits<std::int64_t>::max(), 15, 59'940},
        // A step beyond the cap still obeys the cap, and a step too large for seconds does not overflow.
        {60, 100'000, 59'940},
        {60, std::numeric_limits<std::int64_t>::max(), 59'940},
    };
    for (const auto& c : cases)
        EXPECT_EQ(push_minutes(c.seconds, c.step), c.minutes)
            << c.seconds << " s with step " << (c.step ? std::to_string(*c.step) : "none");
}

TEST(DateUtc, TheStartFlooredToSecondsElseNoonOfTheDateElseTheEpoch) {
    struct Case {
        std::optional<std::int64_t> started_at;
        std::string date;
        std::string expected;
    };
    const Case cases[] = {
        {1'714'996'799'999, "2024-05-06", "2024-05-06T11:59:59Z"},
        {-1, "1969-12-31", "1969-12-31T23:59:59Z"},
        {0, "1970-01-01", "1970-01-01T00:00:00Z"},
        {std::nullopt, "2024-05-06", "2024-05-06T12:00:00Z"},
        {std::nullopt, "2024-02-30", "1970-01-01T00:00:00Z"},
        {std::nullopt, "", "1970-01-01T00:00:00Z"},
        // A start the calendar cannot write falls back to the date.
        {std::numeric_limits<std::int64_t>::max(), "2024-05-06", "2024-05-06T12:00:00Z"},
        {std::numeric_limits<std::int64_t>::min(), "nonsense", "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        Entry e;
        e.started_at = c.started_at;
        e.date = c.date;
        EXPECT_EQ(date_utc(e), c.expected) << (c.started_at ? std::to_string(*c.started_at) : "no start") << " "
                                           << c.date;
    }
}

TEST(PushRetryDelay, ThirtySecondsDoublingPerEarlierFailureUpToAnHour) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-3, 30'000},      {0, 30'000},      {1, 60'000},      {2, 120'000},
        {3, 240'000},      {6, 1'920'000},   {7, 3'600'000},   {20, 3'600'000},
        {21, 3'600'000},   {std::numeric_limits<std::int64_t>::max(), 3'600'000},
    };
    for (const auto& [attempts, delay] : cases) EXPECT_EQ(push_retry_delay_ms(attempts), delay) << attempts;
}

TEST(PushBodies, MembersInNameOrderTheTeamsWithoutTheUser) {
    EXPECT_EQ(dump_json(build_xero_time_entry_body("2024-05-06T09:00:00Z", "Fix \"the\" bug", 45, "task-1", "user-1")),
              R"({"dateUtc":"2024-05-06T09:00:00Z","description":"Fix \"the\" bug","duration":45,)"
              R"("taskId":"task-1","userId":"user-1"})");
    EXPECT_EQ(dump_json(build_team_time_entry_body("2024-05-06T09:00:00Z", "", 1, "task-1")),
              R"({"dateUtc":"2024-05-06T09:00:00Z","description":"","duration":1,"taskId":"task-1"})");
}

TEST(PushSummaryJson, ListsInProcessingOrderWithoutWhiteSpace) {
    EXPECT_EQ(serialize_push_summary({}), R"({"pushed":[],"failed":[]})");
    PushSummary s{{7, 3}, {{9, "Pick a Xero task first."}, {2, "POST x failed (500 Internal Server Error): \"oops\"\n"}}};
    EXPECT_EQ(serialize_push_summary(s),
              R"({"pushed":[7,3],"failed":[{"localId":9,"error":"Pick a Xero task first."},)"
              R"({"localId":2,"error":"POST x failed (500 Internal Server Error): \"oops\"\n"}]})");
}

}  // namespace
}  // namespace tt
