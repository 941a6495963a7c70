#pragma once
// Drafts: suggested stretches of work time that the day review plans and the user accepts into an
// entry, dismisses, reopens or edits. The record, its column list and reader, and the small
// operations the draft commands build on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/clock.h"

namespace tt {

struct Draft {
    std::int64_t id = 0;
    std::string date{};  // local day, "%Y-%m-%d"
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::string description{};
    std::string sources{};  // labels joined by ", "
    std::optional<std::string> project_id{};
    std::optional<std::string> task_id{};
    std::optional<std::string> rule{};  // "<field> <pattern>" of the rule that chose the task
    std::string state{};                // "open", "accepted" or "dismissed"
    std::optional<std::int64_t> entry_id{};
    std::vector<std::string> commits{};
    std::string kind{};  // "activity" or "calendar"

    bool operator==(const Draft&) const = default;
};

// The column list of every draft query, in the record's order.
#define TT_DRAFT_COLUMNS                                                 \
    "id, date, started_at, ended_at, description, sources, project_id,\n" \
    "     task_id, rule, state, entry_id, commits, kind"
inline constexpr std::string_view DRAFT_COLUMNS = TT_DRAFT_COLUMNS;

// Reads columns 0..12 of a draft row (throws SqlError inside a store call). A `commits` value that is
// not a JSON list of texts reads as no commits.
Draft map_draft_row(const Stmt& row);

// One JSON array of strings, white space (space, tab, CR, LF) allowed around it and nothing else.
std::expected<std::vector<std::string>, std::string> parse_commit_list(std::string_view json);
// The list, or no commits when it could not be read.
std::vector<std::string> commit_list_or_empty(std::expected<std::vector<std::string>, std::string> parsed);

// The draft with that id in any state; none when no row has it.
StoreResult<std::optional<Draft>> query_draft_by_id(Store& store, std::int64_t id);

// Sets description, project and task of an open draft and marks it edited, so the next planning of
// its day keeps the user's choice. True when a row changed; an accepted, dismissed or missing draft
// gives false.
StoreResult<bool> update_draft_row(Store& store, std::int64_t id, std::string_view description,
                                   const std::optional<std::string>& project_id,
                                   const std::optional<std::string>& task_id, std::int64_t updated_at);
// The body of `update_draft`: trims the description and stamps the change with the clock.
std::expected<bool, std::string> update_draft_body(Store& store, const Clock& clock, std::int64_t id,
                                                   std::string_view description,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& task_id);

bool is_open_draft(const Draft& draft);

// Orders by start, earliest first; drafts with equal starts keep their order.
void sort_drafts_by_start(std::vector<Draft>& drafts);

// The drafts' trimmed descriptions in list order, empty and repeated ones left out, joined with "; ".
std::string join_distinct_descriptions(const std::vector<Draft>& drafts);

// Walks the commit summaries of a list of drafts: the first draft's in order, then the next draft's.
struct DraftCommitCursor {
    const std::vector<Draft>* drafts = nullptr;
    std::size_t draft = 0;
    std::size_t commit = 0;
};
// The next summary (a copy), or none after the last.
std::optional<std::string> next_draft_commit(DraftCommitCursor& cursor);

}  // namespace tt
