// The shortest entry worth describing.
#include <gtest/gtest.h>

#include <optional>

#include "ai/describe.h"

namespace tt::test {
namespace {

TEST(DescribeThreshold, AMinuteOrTwoThirdsOfTheRoundingStep) {
    EXPECT_EQ(describe_threshold_seconds(std::nullopt), 60);
    EXPECT_EQ(describe_threshold_seconds(std::optional<std::int64_t>(0)), 60);
    EXPECT_EQ(describe_threshold_seconds(std::optional<std::int64_t>(6)), 240);
    EXPECT_EQ(describe_threshold_seconds(std::optional<std::int64_t>(15)), 600);
    EXPECT_EQ(describe_threshold_seconds(std::optional<std::int64_t>(30)), 1200);
}

}  // namespace
}  // namespace tt::test
