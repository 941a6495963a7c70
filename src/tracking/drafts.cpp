#include "tracking/drafts.h"

#include <algorithm>

#include "util/json.h"
#include "util/trim.h"

namespace tt {

namespace {

bool json_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The index just past the bracket that closes the array opening at `open`, or npos when the text ends
// first. Brackets inside strings do not count.
std::size_t array_end(std::string_view s, std::size_t open) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> parse_commit_list(std::string_view json) {
    std::size_t start = 0;
    while (start < json.size() && json_space(json[start])) ++start;
    std::string_view value = json;
    if (start < json.size() && json[start] == '[') {
        const std::size_t end = array_end(json, start);
        if (end != std::string_view::npos) {
            for (std::size_t i = end; i < json.size(); ++i)
                if (!json_space(json[i])) return std::unexpected(std::string("trailing characters"));
            value = json.substr(start, end - start);
        }
    }
    auto parsed = parse_json(value);
    if (!parsed) return std::unexpected(parsed.error());
    return read_string_list(*parsed);
}

std::vector<std::string> commit_list_or_empty(std::expected<std::vector<std::string>, std::string> parsed) {
    if (!parsed) return {};
    return std::move(*parsed);
}

Draft map_draft_row(const Stmt& row) {
    Draft d;
    d.id = row.i64(0);
    d.date = row.text(1);
    d.started_at = row.i64(2);
    d.ended_at = row.i64(3);
    d.description = row.text(4);
    d.sources = row.text(5);
    d.project_id = row.opt_text(6);
    d.task_id = row.opt_text(7);
    d.rule = row.opt_text(8);
    d.state = row.text(9);
    d.entry_id = row.opt_i64(10);
    d.commits = commit_list_or_empty(parse_commit_list(row.text(11)));
    d.kind = row.text(12);
    return d;
}

StoreResult<std::optional<Draft>> query_draft_by_id(Store& store, std::int64_t id) {
    return store.with([&](Db& db) -> std::optional<Draft> {
        auto stmt = db.prepare("SELECT " TT_DRAFT_COLUMNS " FROM draft WHERE id = ?1");
        stmt.bind_all(id);
        if (!stmt.step()) return std::nullopt;
        return map_draft_row(stmt);
    });
}

StoreResult<bool> update_draft_row(Store& store, std::int64_t id, std::string_view description,
                                   const std::optional<std::string>& project_id,
                                   const std::optional<std::string>& task_id, std::int64_t updated_at) {
    return store.with([&](Db& db) {
        return db.run("UPDATE draft SET description = ?1, project_id = ?2, task_id = ?3, edited = 1,\n"
                      "       updated_at = ?4\n"
                      "       WHERE id = ?5 AND state = 'open'",
                      description, project_id, task_id, updated_at, id) > 0;
    });
}

std::expected<bool, std::string> update_draft_body(Store& store, const Clock& clock, std::int64_t id,
                                                   std::string_view description,
                                                   const std::optional<std::string>& project_id,
                                                   const std::optional<std::string>& task_id) {
    auto changed = update_draft_row(store, id, trim_white_space(description), project_id, task_id, clock.now_ms());
    if (!changed) return std::unexpected(sql_error_text(changed.error()));
    return *changed;
}

bool is_open_draft(const Draft& draft) {
    return draft.state == "open";
}

void sort_drafts_by_start(std::vector<Draft>& drafts) {
    std::stable_sort(drafts.begin(), drafts.end(),
                     [](const Draft& a, const Draft& b) { return a.started_at < b.started_at; });
}

std::string join_distinct_descriptions(const std::vector<Draft>& drafts) {
    std::vector<std::string_view> taken;
    std::string out;
    for (const Draft& d : drafts) {
        const std::string_view text = trim_white_space(d.description);
        if (text.empty() || std::find(taken.begin(), taken.end(), text) != taken.end()) continue;
        if (!taken.empty()) out += "; ";
        out += text;
        taken.push_back(text);
    }
    return out;
}

std::optional<std::string> next_draft_commit(DraftCommitCursor& cursor) {
    if (!cursor.drafts) return std::nullopt;
    const auto& drafts = *cursor.drafts;
    while (cursor.draft < drafts.size()) {
        const auto& commits = drafts[cursor.draft].commits;
        if (cursor.commit < commits.size()) return commits[cursor.commit++];
        ++cursor.draft;
        cursor.commit = 0;
    }
    return std::nullopt;
}

}  // namespace tt
