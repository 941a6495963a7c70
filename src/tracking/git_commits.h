#pragma once
// Read-only access to local git repositories through libgit2: the user's commits of a time window,
// and the recent commits of any author for the diagnostics view.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tt {

// A libgit2 failure: its error code (GIT_ENOTFOUND ...), class (GIT_ERROR_REPOSITORY ...) and text.
struct GitError {
    int code = -1;
    int klass = 0;
    std::string message;
};

// "<message>; class=<Name> (<n>); code=<Name> (<n>)": the class part when libgit2 named one, the code
// part when the code is one of libgit2's named codes (the generic -1 adds nothing).
std::string git_error_text(const GitError& error);

// The summaries of the commits reachable from HEAD whose commit time (seconds) lies in [from, to] and
// whose author is the repository's configured user.email (every author when none is configured),
// oldest first. The walk stops at the first commit older than `from`.
std::expected<std::vector<std::string>, GitError> commits_in_window(std::string_view repo_path, std::int64_t from,
                                                                    std::int64_t to);

struct CommitInfo {
    std::string id;  // 40 lower-case hex digits
    std::string summary;
    std::string author;
    std::int64_t time_s = 0;
    bool operator==(const CommitInfo&) const = default;
};

// Every author's commits from HEAD, newest first, down to the first one older than `cutoff` (seconds).
std::expected<std::vector<CommitInfo>, GitError> recent_commits(std::string_view repo_path, std::int64_t cutoff);

// The recent commits of the last `hours` before `now_s` (seconds), for the diagnostics view; hours
// beyond any history reach all of it. A failure is its text.
std::expected<std::vector<CommitInfo>, std::string> commits_of_last_hours(std::string_view repo_path,
                                                                          std::int64_t now_s, std::int64_t hours);

}  // namespace tt
