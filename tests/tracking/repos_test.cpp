#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "support/git_repo.h"
#include "support/scoped_env.h"
#include "support/test_app.h"
#include "tracking/git_commits.h"
#include "tracking/repos.h"

namespace tt {
namespace {

namespace fs = std::filesystem;

// A folder with a ".git" folder, as a scan or add sees a repository (no history needed for those).
void make_checkout(const fs::path& folder) { fs::create_directories(folder / ".git"); }

struct ReposTest : ::testing::Test {
    test::TestApp app;
    test::TempDir home;
    test::ScopedEnv env;

    ReposTest() { env.set("HOME", home.path().string()); }

    std::vector<Repo> repos() {
        auto list = query_repos(*app.store);
        EXPECT_TRUE(list);
        return list ? *list : std::vector<Repo>{};
    }
};

TEST_F(ReposTest, AddRepoTrimsExpandsTheHomeFolderAndNamesTheFolder) {
    make_checkout(home / "code/shop-api");
    EXPECT_EQ(app.ok("add_repo", R"({"path":"  ~/code/shop-api \n"})"), "null");
    const std::string full = (home / "code/shop-api").string();
    EXPECT_EQ(repos(), (std::vector<Repo>{{full, "shop-api"}}));
    // The same path again keeps one row; with a trailing "/" it is another row of the same name.
    app.ok("add_repo", fmt::format(R"({{"path":"{}"}})", full));
    app.ok("add_repo", fmt::format(R"({{"path":"{}/"}})", full));
    EXPECT_EQ(repos().size(), 2u);
    EXPECT_EQ(repos()[1].name, "shop-api");
    // remove_repo takes the text as it is: the trailing "/" differs, so nothing is removed.
    app.ok("remove_repo", fmt::format(R"({{"path":"{}//"}})", full));
    EXPECT_EQ(repos().size(), 2u);
    EXPECT_EQ(app.ok("remove_repo", fmt::format(R"({{"path":"{}/"}})", full)), "null");
    EXPECT_EQ(repos(), (std::vector<Repo>{{full, "shop-api"}}));
}

TEST_F(ReposTest, AddRepoRefusesFoldersThatAreNoRepositoryOrHaveNoName) {
    fs::create_directories(home / "plain");
    EXPECT_EQ(app.error("add_repo", fmt::format(R"({{"path":"{}"}})", (home / "plain").string())),
              "That folder isn't a git repository.");
    EXPECT_EQ(app.error("add_repo", R"({"path":"/no/such/folder"})"), "That folder isn't a git repository.");
    // A ".git" file (a linked worktree or a submodule) is a repository too.
    fs::create_directories(home / "linked");
    std::ofstream(home / "linked/.git") << "gitdir: /elsewhere\n";
    EXPECT_EQ(app.ok("add_repo", fmt::format(R"({{"path":"{}"}})", (home / "linked").string())), "null");
    // A repository named by ".." has no folder name of its own.
    make_checkout(home.path());
    make_checkout(home / "a");
    EXPECT_EQ(app.error("add_repo", fmt::format(R"({{"path":"{}/a/.."}})", home.path().string())),
              "That folder has no name.");
}

TEST(PathFileName, TheLastNamedComponent) {
    EXPECT_EQ(path_file_name("/a/b/"), "b");
    EXPECT_EQ(path_file_name("/a/b"), "b");
    EXPECT_EQ(path_file_name("a/./"), "a");
    EXPECT_EQ(path_file_name("shop"), "shop");
    EXPECT_EQ(path_file_name("/"), std::nullopt);
    EXPECT_EQ(path_file_name("a/.."), std::nullopt);
    EXPECT_EQ(path_file_name("."), std::nullopt);
    EXPECT_EQ(path_file_name(""), std::nullopt);
}

TEST_F(ReposTest, ScanFindsRepositoriesUpToThreeLevelsBelowTheRoots) {
    EXPECT_EQ(app.ok("scan_repos"), "0");  // none of the six roots exists
    make_checkout(home / "code/shop");
    make_checkout(home / "code/shop/vendor/lib");  // inside a repository: never looked at
    make_checkout(home / "code/client/web");
    make_checkout(home / "code/a/b/deep");          // three levels below the root: found
    make_checkout(home / "code/a/b/c/too-deep");    // four levels: not found
    make_checkout(home / "code/.hidden/repo");
    make_checkout(home / "Projects/Api");
    make_checkout(home / "Elsewhere/not-a-root");
    EXPECT_EQ(app.ok("scan_repos"), "4");
    std::vector<std::string> paths;
    for (const Repo& r : repos()) paths.push_back(r.path.substr(home.path().string().size()));
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/Projects/Api", "/code/a/b/deep", "/code/client/web", "/code/shop"}));
    // Scanning again counts them again and removes nothing.
    app.ok("remove_repo", R"({"path":"unrelated"})");
    EXPECT_EQ(app.ok("scan_repos"), "4");
    EXPECT_EQ(repos().size(), 4u);
}

TEST_F(ReposTest, ScanFollowsALinkedRootButNoLinkBelowIt) {
    make_checkout(home / "Developer/shop");
    fs::create_directory_symlink(home / "Developer", home / "src");           // a root that is a link
    fs::create_directory_symlink(home.path(), home / "Developer/loop");      // a link back up: not followed
    fs::create_directory_symlink(home / "Developer/shop", home / "code");    // ~/code is itself a repository
    EXPECT_EQ(app.ok("scan_repos"), "2");
    std::vector<std::string> paths;
    for (const Repo& r : repos()) paths.push_back(r.path.substr(home.path().string().size()));
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/Developer/shop", "/src/shop"}));
}

TEST_F(ReposTest, ScanStopsAtItsFolderLimit) {
    for (int i = 0; i < 30; ++i) make_checkout(home / fmt::format("code/group{:02}/repo", i));
    // The root and four of its folders are looked into.
    EXPECT_EQ(scan_for_repos(home / "code", 3, 5).size(), 4u);
    EXPECT_EQ(scan_for_repos(home / "code", 3).size(), 30u);
}

TEST_F(ReposTest, ScanAnswersTheEnvironmentsTextsWithoutAUsableHome) {
    env.set("HOME", std::nullopt);
    EXPECT_EQ(app.error("scan_repos"), "environment variable not found");
    env.set("HOME", std::string("/home/\xff"));
    EXPECT_EQ(app.error("scan_repos"), "environment variable was not valid unicode: \"/home/\\xFF\"");
}

TEST(SortPaths, ComponentByComponent) {
    std::vector<fs::path> paths = {"/a/b-c", "/a/b/c", "/a/b", "/a/B", "/a-b"};
    sort_paths(paths);
    EXPECT_EQ(paths, (std::vector<fs::path>{"/a/B", "/a/b", "/a/b/c", "/a/b-c", "/a-b"}));
}

// A repository with the user's commits, another author's commit between them, and a merge.
struct CommitsTest : ::testing::Test {
    test::TempDir dir;
    fs::path path = dir / "shop";
    std::unique_ptr<test::GitRepo> repo = std::make_unique<test::GitRepo>(path, "Me@Example.com");
    static constexpr std::int64_t t0 = 1'765'000'000;
    git_oid first, other, side, merge;

    CommitsTest() {
        first = repo->commit("Start the cart\n\nLonger body.", "Me", "me@example.com", t0, {}, 600);
        other = repo->commit("Their fix", "Them", "them@example.com", t0 + 100);
        side = repo->commit("Side branch\nwork", "Me", "ME@EXAMPLE.COM", t0 + 200, {first});
        merge = repo->commit("Merge side", "Me", "me@example.com", t0 + 300, {other, side});
    }
};

TEST_F(CommitsTest, TheUsersCommitsOfTheWindowOldestFirst) {
    auto all = commits_in_window(path.string(), t0, t0 + 300);
    ASSERT_TRUE(all) << all.error().message;
    // Both ends are inside; the other author's commit is left out; summaries squash white space.
    EXPECT_EQ(*all, (std::vector<std::string>{"Start the cart", "Side branch work", "Merge side"}));
    EXPECT_EQ(*commits_in_window(path.string(), t0 + 1, t0 + 299), (std::vector<std::string>{"Side branch work"}));
    EXPECT_TRUE(commits_in_window(path.string(), t0 + 300, t0)->empty());
}

TEST_F(CommitsTest, WithoutAConfiguredEmailEveryAuthorCounts) {
    repo.reset();
    test::GitRepo plain(dir / "plain");
    plain.commit("Mine", "Me", "me@example.com", t0);
    plain.commit("Theirs", "Them", "them@example.com", t0 + 1);
    EXPECT_EQ(*commits_in_window((dir / "plain").string(), t0, t0 + 1), (std::vector<std::string>{"Mine", "Theirs"}));
}

TEST_F(CommitsTest, FailuresAreLibgit2Errors) {
    test::GitRepo empty(dir / "empty");
    auto no_head = commits_in_window((dir / "empty").string(), 0, t0);
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().klass, GIT_ERROR_REFERENCE);
    // A folder inside a repository is not the repository.
    fs::create_directories(path / "sub");
    EXPECT_FALSE(commits_in_window((path / "sub").string(), 0, t0));
    auto nul = commits_in_window(std::string("a\0b", 3), 0, t0);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "data contained a nul byte that could not be represented as a string");
}

TEST_F(CommitsTest, SpikeGitCommitsListsEveryAuthorSinceTheCutOff) {
    test::TestApp app;
    app.clock.set((t0 + 3600 + 150) * 1000);  // one hour after the second commit, plus 50 s
    auto body = app.ok("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":1}})", path.string()));
    EXPECT_EQ(body, fmt::format(R"([{{"id":"{}","summary":"Merge side","author":"Me","timeS":{}}},)"
                                R"({{"id":"{}","summary":"Side branch work","author":"Me","timeS":{}}}])",
                                test::GitRepo::hex(merge), t0 + 300, test::GitRepo::hex(side), t0 + 200));
    EXPECT_EQ(app.ok("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":0}})", path.string())), "[]");
    EXPECT_EQ(app.ok("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":-5}})", path.string())), "[]");
    auto all = app.ok("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":9223372036854775807}})", path.string()));
    EXPECT_NE(all.find("Start the cart"), std::string::npos);

    fs::create_directories(dir / "plain");
    auto missing = app.error("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":24}})", (dir / "plain").string()));
    EXPECT_NE(missing.find("could not find repository"), std::string::npos) << missing;
    EXPECT_NE(missing.find("; class=Repository (6); code=NotFound (-3)"), std::string::npos) << missing;
    test::GitRepo empty(dir / "empty");
    auto unborn = app.error("spike_git_commits", fmt::format(R"({{"repoPath":"{}","hours":24}})", (dir / "empty").string()));
    EXPECT_NE(unborn.find("; class=Reference (4)"), std::string::npos) << unborn;
}

TEST(GitErrorText, GenericCodesAndMissingClassesAddNothing) {
    EXPECT_EQ(git_error_text({-1, 0, "boom"}), "boom");
    EXPECT_EQ(git_error_text({-3, 4, "no ref"}), "no ref; class=Reference (4); code=NotFound (-3)");
    EXPECT_EQ(git_error_text({-1, 2, "io"}), "io; class=Os (2)");
}

}  // namespace
}  // namespace tt
