#pragma once
// Real git repositories made in a test with libgit2: commits with chosen authors, times and parents.
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tt::test {

class GitRepo {
public:
    // A repository with a work folder at `path`; `email` becomes its user.email unless empty.
    explicit GitRepo(const std::filesystem::path& path, const std::string& email = "") {
        git_libgit2_init();
        // The machine's own git configuration (a global user.email, say) stays out of the tests.
        const std::string none = (std::filesystem::temp_directory_path() / "tt-no-git-config").string();
        for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                          GIT_CONFIG_LEVEL_PROGRAMDATA})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, none.c_str());
        check(git_repository_init(&repo_, path.c_str(), 0));
        if (!email.empty()) {
            git_config* config = nullptr;
            check(git_repository_config(&config, repo_));
            check(git_config_set_string(config, "user.email", email.c_str()));
            git_config_free(config);
        }
    }
    ~GitRepo() {
        git_repository_free(repo_);
        git_libgit2_shutdown();
    }
    GitRepo(const GitRepo&) = delete;
    GitRepo& operator=(const GitRepo&) = delete;

    // A commit on HEAD (empty tree) by `name` <`email`> at `time_s` (UTC offset `offset_min`), with the
    // given parents (HEAD's commit when none are given and HEAD exists). Moves HEAD to it.
    git_oid commit(const std::string& message, const std::string& name, const std::string& email, std::int64_t time_s,
                   std::vector<git_oid> parents = {}, int offset_min = 0) {
        if (parents.empty()) {
            git_oid head;
            if (git_reference_name_to_id(&head, repo_, "HEAD") == 0) parents.push_back(head);
        }
        git_signature* sig = nullptr;
        check(git_signature_new(&sig, name.c_str(), email.c_str(), time_s, offset_min));
        git_treebuilder* builder = nullptr;
        check(git_treebuilder_new(&builder, repo_, nullptr));
        git_oid tree_id;
        check(git_treebuilder_write(&tree_id, builder));
        git_treebuilder_free(builder);
        git_tree* tree = nullptr;
        check(git_tree_lookup(&tree, repo_, &tree_id));
        std::vector<git_commit*> parent_commits;
        for (const git_oid& p : parents) {
            git_commit* c = nullptr;
            check(git_commit_lookup(&c, repo_, &p));
            parent_commits.push_back(c);
        }
        std::vector<const git_commit*> parent_ptrs(parent_commits.begin(), parent_commits.end());
        git_oid id;
        check(git_commit_create(&id, repo_, nullptr, sig, sig, nullptr, message.c_str(), tree, parent_ptrs.size(),
                                parent_ptrs.data()));
        // Moves the branch HEAD names (made on the first commit).
        git_reference* ref = nullptr;
        check(git_reference_create(&ref, repo_, "refs/heads/master", &id, 1, "test commit"));
        git_reference_free(ref);
        check(git_repository_set_head(repo_, "refs/heads/master"));
        for (git_commit* c : parent_commits) git_commit_free(c);
        git_tree_free(tree);
        git_signature_free(sig);
        return id;
    }

    static std::string hex(const git_oid& id) {
        char out[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(out, sizeof out, &id);
        return out;
    }

private:
    static void check(int rc) {
        if (rc < 0) {
            const git_error* e = git_error_last();
            throw std::runtime_error(e && e->message ? e->message : "libgit2 failed");
        }
    }
    git_repository* repo_ = nullptr;
};

}  // namespace tt::test
