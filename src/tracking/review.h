#pragma once
// The review of a day: gathering what the planner must respect from the store, saving its blocks as
// the day's open drafts (keeping what the user decided), and the answer the review view reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/meetings.h"
#include "store/entries.h"
#include "store/store.h"
#include "store/xero_cache.h"
#include "tracking/drafts.h"
#include "tracking/planner.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

// The first instants of the local day and of the next one (23 or 25 hours apart on a day the clocks
// change). None for a text that is not exactly "YYYY-MM-DD" naming a real day, or when either midnight
// does not exist on the local clock; a midnight that happens twice counts from its earlier instant.
std::optional<Span> day_bounds(std::string_view date);

// The entries that may book time on the day: those dated on it, and those whose span reaches into it
// (an entry from 23:30 to 00:30 books the first half hour of the next day). Not deleted; newest first.
StoreResult<std::vector<Entry>> query_entries_touching_day(Store& store, std::string_view day, Span bounds);

// The time the entries book on the day: [start, start + duration) of each entry with a start that is
// dated on the day or overlaps its bounds, in the entries' order.
std::vector<Span> busy_spans_of_day(const std::vector<Entry>& entries, std::string_view day, Span bounds);

// The drafts of the day in any state, by start, then id.
StoreResult<std::vector<Draft>> query_drafts_of_day(Store& store, std::string_view day);

// The spans of the calendar drafts the user dismissed.
std::vector<Span> dismissed_meeting_spans(const std::vector<Draft>& drafts);

// The meetings that began before `now` and overlap no dismissed span, each cut at `now`.
std::vector<Meeting> meetings_to_plan(const std::vector<Meeting>& meetings, std::int64_t now,
                                      const std::vector<Span>& dismissed);

// Per project, the task of its latest entry (not deleted, with a project and a task).
StoreResult<std::vector<std::pair<std::string, std::string>>> query_last_task_per_project(Store& store);

// One target per catalogue project: its last used task, else its first task.
std::vector<GuessTarget> guess_targets(const std::vector<CatalogueProject>& catalogue,
                                       const std::vector<std::pair<std::string, std::string>>& last_tasks);

// One draft to insert, made from one planned block.
struct NewDraft {
    std::string date;
    std::string description;
    std::string sources;
    std::vector<std::string> commits;  // oldest first
    std::optional<std::string> project_id;
    std::optional<std::string> task_id;
    std::optional<std::string> rule;
    std::string kind;
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    bool operator==(const NewDraft&) const = default;
};

// One draft per block. With `use_git`, a block in a repository gets the commits made during it, and its
// description from them; a repository that cannot be read leaves the block as it is.
std::vector<NewDraft> attach_commits(const std::vector<PlannedBlock>& blocks, bool use_git, std::string_view day);

// Replaces the day's open drafts with `drafts`, all or nothing. A draft the user edited passes its
// description, project and task to the new draft it overlaps most; a new draft over time already
// accepted, dismissed as activity, or planned earlier in this run is not saved.
StoreResult<void> save_planned_drafts(Store& store, std::string_view day, const std::vector<NewDraft>& drafts,
                                      std::int64_t now);

struct ReviewedDraft {
    Draft draft;
    std::optional<SuggestedRule> suggested_rule;
    std::vector<std::string> titles;  // distinct, byte order
};

// Each draft with the suggestion of the block of the same span (when it has no rule) and the window
// titles seen during it.
std::vector<ReviewedDraft> build_review_output(std::vector<Draft> drafts, const std::vector<PlannedBlock>& blocks,
                                               Store& store);

// The draft's members, then "suggestedRule" and "titles".
Json reviewed_draft_json(const ReviewedDraft& reviewed);

// The body of `review_day`: plans the day afresh and answers {"date","drafts","leftOut","notes"}.
std::expected<std::string, std::string> review_day(Store& store, const Clock& clock, const MeetingSources& sources,
                                                   std::string_view date);

}  // namespace tt
