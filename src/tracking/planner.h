#pragma once
// The day planner: turns one day's window activity, meetings and booked time into draft blocks for the
// review, with totals of the time it left out and why. Everything here is a pure function of its input
// (only `expand_home` reads the environment): no store, no clock, no thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/meetings.h"
#include "tracking/apps.h"
#include "tracking/repos.h"
#include "tracking/rules.h"

namespace tt {

// [first, second) in epoch milliseconds.
using Span = std::pair<std::int64_t, std::int64_t>;

// A rule the user may add for a block that no rule placed.
struct SuggestedRule {
    RuleField field = RuleField::Title;
    std::string pattern;
    bool operator==(const SuggestedRule&) const = default;
};

// A project (with the one task a guess would pick for it) the planner may guess from window titles.
struct GuessTarget {
    std::string project_id;
    std::string task_id;
    std::string name;  // the project's name
    bool operator==(const GuessTarget&) const = default;
};

struct PlannedBlock {
    std::string description;
    std::string sources;  // what was seen, joined by ", "
    std::optional<std::string> project_id;
    std::optional<std::string> task_id;
    std::optional<std::string> rule;  // "<field> <pattern>" of the rule that chose the project
    std::optional<std::string> repo;  // a repository path, for the commits of an activity block
    std::optional<SuggestedRule> suggested_rule;
    std::string kind;  // "activity" or "calendar"
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    bool operator==(const PlannedBlock&) const = default;
};

// Time left out of the drafts: "short meetings", "brief switches" or a never-tracked app's name.
struct LeftOut {
    std::string reason;
    std::int64_t ms = 0;
    bool operator==(const LeftOut&) const = default;
};

struct PlanInput {
    const std::vector<Activity>& activity;  // overlapping the day up to now, by start then id, unclipped
    const std::vector<Rule>& rules;         // by id
    const std::vector<Repo>& repos;         // by name
    const std::vector<std::string>& never_track;
    const std::vector<Span>& busy;  // booked time: the day's entries and the running timer
    const std::vector<GuessTarget>& targets;
    const std::vector<Meeting>& meetings;  // begun, not dismissed, cut at now
};

struct DayPlan {
    std::vector<PlannedBlock> blocks;  // by start
    std::vector<LeftOut> left_out;     // largest first, then by reason
};

DayPlan plan_day(const PlanInput& input);

// --- The small exact operations the planner is built from ---

// What a group of activity groups by: the project and task of a rule, a folder (lower-cased label), or
// an application's name.
struct GroupKey {
    enum class Kind { Target, Folder, App };
    Kind kind = Kind::App;
    std::string a;  // project id, folder or app
    std::string b;  // task id (Target only)
    bool operator==(const GroupKey&) const = default;
};

// One uncovered piece of one activity row.
struct ActivityPiece {
    std::string app_name;
    std::string title;
    std::optional<std::string> label;      // repository name or folder the title's hint points to
    std::optional<std::string> repo_path;  // the registered path of that repository
    std::optional<std::string> rule;       // "<field> <pattern>" of the chosen rule
    GroupKey key;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The parts of `span` that no busy span covers, in time order. Spans that only touch a busy span stay
// whole.
std::vector<Span> subtract_spans(Span span, const std::vector<Span>& busy);

// Whether a rule with this field and pattern applies to the value; "*" stands for any run of
// characters, title and calendar patterns match anywhere, app and repo patterns the whole value.
bool rule_matches(RuleField field, std::string_view pattern, std::string_view value);

// The one of the matching rules (given in rule order) that decides: calendar before repo before title
// before app, then the longer pattern, then the lower id. Null for an empty list.
const Rule* choose_rule(const std::vector<const Rule*>& matching);

// "<field> <pattern>", e.g. "repo api-*".
std::string rule_text(const Rule& rule);

// A leading "~" replaced by HOME (when set and valid UTF-8).
std::string expand_home(std::string_view path);

// Whether `path` (already expanded) is the repository's folder or lies inside it.
bool path_in_repo(std::string_view path, std::string_view repo_path);

// Lower-cased, every character but letters and digits made a space, words joined by single spaces.
std::string normalise_words(std::string_view text);

// The milliseconds of the pieces whose title and label name the project as whole words.
std::int64_t project_name_score(const std::vector<ActivityPiece>& pieces, const GuessTarget& target);

// The target whose name the pieces show longest (later target on a tie); none when none shows.
const GuessTarget* best_project_guess(const std::vector<ActivityPiece>& pieces, const std::vector<GuessTarget>& targets);

// The trimmed text, at most `n` characters: a longer one is cut and ends in "…".
std::string cut_text(std::string_view text, std::size_t n);

// "VS Code" for the editor that calls itself "code"; any other name unchanged.
std::string friendly_app_name(std::string_view app_name);

}  // namespace tt
