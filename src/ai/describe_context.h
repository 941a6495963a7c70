#pragma once
// What is known about one piece of work before an AI description is asked for: the applications,
// window titles, title hint and commits seen while it ran, and the check that refuses to ask when
// there is too little to describe.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/backends.h"
#include "store/store.h"
#include "tracking/repos.h"

namespace tt {

struct DescribeContext {
    std::vector<std::string> apps;
    std::vector<std::string> titles;
    std::optional<std::string> hint;
    std::vector<std::string> commits;
    std::int64_t minutes = 0;

    // The input of the request: the hint as the repository, no calendar event.
    DescribeInput input() const;
};

// The context of one entry (deleted ones too), or the message for the user: the entry is gone, has no
// start, or too little was seen while it ran.
std::expected<DescribeContext, std::string> gather_entry_context(Store& store, std::int64_t local_id);

// The commit summaries of each repository in turn for the window, in whole seconds; a repository that
// cannot be read gives none.
std::vector<std::string> commits_for_repos(const std::vector<Repo>& repos, std::int64_t from_ms, std::int64_t to_ms);

// Nothing when the input may be described, else the refusal: with no commits, no event and at most
// one distinct window title there is nothing specific to write about.
std::optional<std::string> check_describable(const DescribeInput& input);

}  // namespace tt
