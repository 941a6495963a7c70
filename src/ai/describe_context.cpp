#include "ai/describe_context.h"

#include <limits>
#include <set>
#include <string_view>

#include "tracking/window_activity.h"
#include "store/entries.h"
#include "store/tracking_settings.h"
#include "tracking/git_commits.h"
#include "util/trim.h"

namespace tt {

namespace {

constexpr std::string_view kEntryGone = "That entry no longer exists.";
constexpr std::string_view kNoStart = "This entry has no start time, so there's no activity to describe.";
constexpr std::string_view kOnlyApps =
    "Only app names were seen, so there's nothing specific to describe. Allow window titles in Settings, or write it "
    "yourself.";
constexpr std::string_view kNothingSeen = "Ticktally didn't see any activity while this ran. Is watching on?";

}  // namespace

DescribeInput DescribeContext::input() const {
    DescribeInput in;
    in.apps = apps;
    in.titles = titles;
    in.commits = commits;
    in.minutes = minutes;
    in.repo = hint;
    return in;
}

std::vector<std::string> commits_for_repos(const std::vector<Repo>& repos, std::int64_t from_ms, std::int64_t to_ms) {
    std::vector<std::string> out;
    for (const auto& repo : repos) {
        auto commits = commits_in_window(repo.path, from_ms / 1000, to_ms / 1000);
        if (!commits) continue;
        out.insert(out.end(), std::make_move_iterator(commits->begin()), std::make_move_iterator(commits->end()));
    }
    return out;
}

std::optional<std::string> check_describable(const DescribeInput& input) {
    std::set<std::string_view> distinct;
    for (const auto& title : input.titles) {
        const auto trimmed = trim_white_space(title);
        if (!trimmed.empty()) distinct.insert(trimmed);
    }
    if (!input.commits.empty() || input.event || distinct.size() > 1) return std::nullopt;
    return std::string(input.apps.empty() ? kNothingSeen : kOnlyApps);
}

std::expected<DescribeContext, std::string> gather_entry_context(Store& store, std::int64_t local_id) {
    auto entry = load_entry(store, local_id);
    if (!entry) return std::unexpected(entry.error().message);
    if (!*entry) return std::unexpected(std::string(kEntryGone));
    if (!(*entry)->started_at) return std::unexpected(std::string(kNoStart));

    const std::int64_t from = *(*entry)->started_at;
    // Durations come from the store: keep the end inside the int64 range whatever they hold.
    std::int64_t to = 0;
    if (__builtin_mul_overflow((*entry)->duration_seconds, std::int64_t{1000}, &to) || __builtin_add_overflow(from, to, &to))
        to = std::numeric_limits<std::int64_t>::max();
    auto activity = collect_window_activity(store, {{from, to}});
    if (!activity) return std::unexpected(activity.error());

    DescribeContext context;
    context.apps = std::move(activity->apps);
    context.titles = std::move(activity->titles);
    context.hint = std::move(activity->hint);
    context.minutes = (*entry)->duration_seconds / 60;
    if (load_tracking_settings(store).use_git) {
        // A repository list that cannot be read is no reason to refuse the description.
        if (auto repos = query_repos(store)) context.commits = commits_for_repos(*repos, from, to);
    }
    if (auto refusal = check_describable(context.input())) return std::unexpected(*refusal);
    return context;
}

}  // namespace tt
