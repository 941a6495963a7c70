#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/xss_idle_source.h"

namespace tt {
namespace {

TEST(XssIdleSource, ReadsTheIdleTimeOfTheDisplay) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY is not set)";
    XssIdleSource source;
    auto first = source.idle_seconds();
    ASSERT_TRUE(first) << first.error();
    // The second reading goes through the kept connection; without input in between it cannot drop.
    auto second = source.idle_seconds();
    ASSERT_TRUE(second) << second.error();
    EXPECT_GE(*second, *first);
}

TEST(XssIdleSource, AnswersAFailureWithoutADisplay) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    // A display number no server listens on.
    setenv("DISPLAY", ":9876", 1);
    XssIdleSource source;
    auto reading = source.idle_seconds();
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error(), "can't open the X display \":9876\"");
}

}  // namespace
}  // namespace tt
