#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "util/paths.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AppDataDir, FollowsXdgDataHomeElseHome) {
    test::ScopedEnv env;
    env.set("HOME", "/home/someone");
    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    };
    const Case cases[] = {
        {"/data/xdg", "/data/xdg/hk.fernbrook.ticktally"},
        {"relative/data", "/home/someone/.local/share/hk.fernbrook.ticktally"},  // only an absolute folder counts
        {"", "/home/someone/.local/share/hk.fernbrook.ticktally"},
        {std::nullopt, "/home/someone/.local/share/hk.fernbrook.ticktally"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        env.set("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(app_data_dir().value(), c.expected);
    }

    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(app_data_dir().has_value());
    // An absolute XDG_DATA_HOME needs no home folder.
    env.set("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(app_data_dir().value(), "/data/xdg/hk.fernbrook.ticktally");
}

TEST(EnsurePrivateDir, CreatesOrTightensTheFolderTo0700) {
    test::TempDir tmp;

    const fs::path nested = tmp / "a" / "b" / "hk.fernbrook.ticktally";
    ASSERT_TRUE(ensure_private_dir(nested).has_value());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(mode_of(nested), 0700u);

    // A folder that already exists, open to everyone, is made private; its contents stay.
    const fs::path open_dir = tmp / "open";
    fs::create_directories(open_dir);
    std::ofstream(open_dir / "ticktally.sqlite") << "x";
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    ASSERT_TRUE(ensure_private_dir(open_dir).has_value());
    EXPECT_EQ(mode_of(open_dir), 0700u);
    EXPECT_TRUE(fs::exists(open_dir / "ticktally.sqlite"));
}

TEST(EnsurePrivateDir, FailsWhenAFileStandsInTheWay) {
    test::TempDir tmp;
    std::ofstream(tmp / "file") << "x";
    for (const fs::path& dir : {tmp / "file", tmp / "file" / "below"}) {
        SCOPED_TRACE(dir.string());
        auto made = ensure_private_dir(dir);
        ASSERT_FALSE(made.has_value());
        EXPECT_FALSE(made.error().empty());
    }
}

}  // namespace
}  // namespace tt
