#include "tracking/git_commits.h"

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "util/unicode.h"
#include "util/ascii.h"

namespace tt {

namespace {

void init_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

GitError last_error(int code) {
    const git_error* e = git_error_last();
    GitError out;
    out.code = code;
    out.klass = e ? e->klass : 0;
    out.message = e && e->message ? e->message : "no error message";
    return out;
}

GitError nul_byte_error() {
    return GitError{-1, 0, "data contained a nul byte that could not be represented as a string"};
}

std::string_view class_name(int klass) {
    static constexpr std::string_view kNames[] = {
        "None",     "NoMemory", "Os",       "Invalid",    "Reference",  "Zlib",     "Repository", "Config",
        "Regex",    "Odb",      "Index",    "Object",     "Net",        "Tag",      "Tree",       "Indexer",
        "Ssl",      "Submodule", "Thread",  "Stash",      "Checkout",   "FetchHead", "Merge",     "Ssh",
        "Filter",   "Revert",   "Callback", "CherryPick", "Describe",   "Rebase",   "Filesystem", "Patch",
        "Worktree", "Sha1",     "Http",     "Internal"};
    if (klass < 0 || klass >= static_cast<int>(std::size(kNames))) return {};
    return kNames[klass];
}

std::string_view code_name(int code) {
    switch (code) {
    case GIT_ENOTFOUND: return "NotFound";
    case GIT_EEXISTS: return "Exists";
    case GIT_EAMBIGUOUS: return "Ambiguous";
    case GIT_EBUFS: return "BufSize";
    case GIT_EUSER: return "User";
    case GIT_EBAREREPO: return "BareRepo";
    case GIT_EUNBORNBRANCH: return "UnbornBranch";
    case GIT_EUNMERGED: return "Unmerged";
    case GIT_ENONFASTFORWARD: return "NotFastForward";
    case GIT_EINVALIDSPEC: return "InvalidSpec";
    case GIT_ECONFLICT: return "Conflict";
    case GIT_ELOCKED: return "Locked";
    case GIT_EMODIFIED: return "Modified";
    case GIT_EAUTH: return "Auth";
    case GIT_ECERTIFICATE: return "Certificate";
    case GIT_EAPPLIED: return "Applied";
    case GIT_EPEEL: return "Peel";
    case GIT_EEOF: return "Eof";
    case GIT_EINVALID: return "Invalid";
    case GIT_EUNCOMMITTED: return "Uncommitted";
    case GIT_EDIRECTORY: return "Directory";
    case GIT_EMERGECONFLICT: return "MergeConflict";
    case GIT_PASSTHROUGH: return "PassThrough";
    case GIT_ITEROVER: return "IterOver";
    case GIT_RETRY: return "Retry";
    case GIT_EMISMATCH: return "HashsumMismatch";
    case GIT_EINDEXDIRTY: return "IndexDirty";
    case GIT_EAPPLYFAIL: return "ApplyFail";
    default: return {};
    }
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using RepoPtr = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using CommitPtr = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using ConfigPtr = std::unique_ptr<git_config, Deleter<git_config, git_config_free>>;

std::expected<RepoPtr, GitError> open_repo(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(nul_byte_error());
    init_libgit2();
    git_repository* raw = nullptr;
    const std::string text(path);
    // The folder must be the repository's own: no search upwards from a folder inside it.
    if (int rc = git_repository_open_ext(&raw, text.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); rc < 0)
        return std::unexpected(last_error(rc));
    return RepoPtr(raw);
}

// The commits reachable from HEAD, newest commit time first, each once, read only as far as `visit`
// goes (it answers false to stop). A libgit2 revwalk sorted by time reads the whole history before it
// yields its first commit, which costs a large repository tens of milliseconds for every window asked;
// this walk reads a window's commits and the few just older than it.
template <class Visit>
std::expected<void, GitError> each_commit(git_repository* repo, Visit visit) {
    struct Queued {
        std::int64_t time;
        std::uint64_t order;  // equal times: the one reached first
        git_oid id;
        CommitPtr commit;
    };
    const auto later_first = [](const Queued& a, const Queued& b) {
        return a.time != b.time ? a.time < b.time : a.order > b.order;
    };
    std::vector<Queued> heap;
    std::unordered_set<std::string> seen;
    std::uint64_t order = 0;
    const auto enqueue = [&](const git_oid& id) -> std::expected<void, GitError> {
        if (!seen.emplace(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ).second) return {};
        git_commit* raw = nullptr;
        if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return std::unexpected(last_error(rc));
        heap.push_back(Queued{git_commit_time(raw), order++, id, CommitPtr(raw)});
        std::push_heap(heap.begin(), heap.end(), later_first);
        return {};
    };
    git_oid head;
    if (int rc = git_reference_name_to_id(&head, repo, "HEAD"); rc < 0) return std::unexpected(last_error(rc));
    if (auto queued = enqueue(head); !queued) return queued;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later_first);
        Queued next = std::move(heap.back());
        heap.pop_back();
        if (!visit(next.id, next.commit.get())) return {};
        const unsigned parents = git_commit_parentcount(next.commit.get());
        for (unsigned i = 0; i < parents; ++i) {
            const git_oid* parent = git_commit_parent_id(next.commit.get(), i);
            if (!parent) continue;
            if (auto queued = enqueue(*parent); !queued) return queued;
        }
    }
    return {};
}

std::string summary_of(git_commit* commit) {
    const char* summary = git_commit_summary(commit);
    return summary ? make_valid_utf8(summary) : std::string();
}

// The configured user.email, lower-cased; none when it cannot be read or is not valid text.
std::optional<std::string> author_filter(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repo) < 0) return std::nullopt;
    ConfigPtr config(raw);
    git_buf buf = GIT_BUF_INIT;
    if (git_config_get_string_buf(&buf, config.get(), "user.email") < 0) {
        git_buf_dispose(&buf);
        return std::nullopt;
    }
    std::string value(buf.ptr ? buf.ptr : "", buf.size);
    git_buf_dispose(&buf);
    if (!is_valid_utf8(value)) return std::nullopt;
    return to_lower_unicode(value);
}

}  // namespace

std::string git_error_text(const GitError& error) {
    std::string out = error.message;
    if (auto name = class_name(error.klass); error.klass != 0 && !name.empty())
        out += fmt::format("; class={} ({})", name, error.klass);
    if (auto name = code_name(error.code); !name.empty()) out += fmt::format("; code={} ({})", name, error.code);
    return out;
}

std::expected<std::vector<std::string>, GitError> commits_in_window(std::string_view repo_path, std::int64_t from,
                                                                    std::int64_t to) {
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    const auto filter = author_filter(repo->get());
    std::vector<std::string> summaries;
    auto walked = each_commit(repo->get(), [&](const git_oid&, git_commit* commit) {
        const std::int64_t time = git_commit_time(commit);
        if (time < from) return false;
        if (filter) {
            const git_signature* author = git_commit_author(commit);
            const std::string_view email = author && author->email ? author->email : "";
            if (!is_valid_utf8(email) || !ascii_iequal(email, *filter)) return true;
        }
        if (time > to) return true;
        summaries.push_back(summary_of(commit));
        return true;
    });
    if (!walked) return std::unexpected(walked.error());
    std::ranges::reverse(summaries);
    return summaries;
}

std::expected<std::vector<CommitInfo>, GitError> recent_commits(std::string_view repo_path, std::int64_t cutoff) {
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    std::vector<CommitInfo> commits;
    auto walked = each_commit(repo->get(), [&](const git_oid& oid, git_commit* commit) {
        const std::int64_t time = git_commit_time(commit);
        if (time < cutoff) return false;
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &oid);
        const git_signature* author = git_commit_author(commit);
        commits.push_back(CommitInfo{hex, summary_of(commit),
                                     make_valid_utf8(author && author->name ? author->name : ""), time});
        return true;
    });
    if (!walked) return std::unexpected(walked.error());
    return commits;
}

std::expected<std::vector<CommitInfo>, std::string> commits_of_last_hours(std::string_view repo_path,
                                                                          std::int64_t now_s, std::int64_t hours) {
    // Hours beyond any history saturate instead of overflowing.
    std::int64_t span = 0;
    std::int64_t cutoff = 0;
    if (__builtin_mul_overflow(hours, std::int64_t{3600}, &span) || __builtin_sub_overflow(now_s, span, &cutoff))
        cutoff = hours > 0 ? INT64_MIN : INT64_MAX;
    auto commits = recent_commits(repo_path, cutoff);
    if (!commits) return std::unexpected(git_error_text(commits.error()));
    return std::move(*commits);
}

}  // namespace tt
