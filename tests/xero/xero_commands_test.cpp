#include <gtest/gtest.h>

#include "support/test_app.h"

namespace tt {
namespace {

TEST(XeroCommands, ForcedRefreshWithoutASignInSaysSo) {
    test::TestApp app;
    EXPECT_EQ(app.error("spike_xero_force_refresh"), "Not signed in to Xero.");
}

}  // namespace
}  // namespace tt
