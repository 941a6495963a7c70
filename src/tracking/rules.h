#pragma once
// Mapping rules: "work that matches this pattern belongs to that Xero project and task". The record,
// what a rule looks at, the rule list and the rule commands' bodies. Applying rules is the planner's.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

// What a rule looks at: an application's name, a window title, a watched repository's folder name, or
// a calendar event's title.
enum class RuleField { App = 0, Title = 1, Repo = 2, Calendar = 3 };

struct Rule {
    std::int64_t id = 0;
    RuleField field = RuleField::Title;
    std::string pattern;  // stored trimmed
    std::string project_id;
    std::string task_id;
    bool operator==(const Rule&) const = default;
};

// "app", "title", "repo" or "calendar".
std::string_view rule_field_text(RuleField field);
// Exactly one of the four texts, letter case included; anything else is the reader's
// "unknown variant" error listing them.
std::expected<RuleField, std::string> parse_rule_field(const JValue& value);
// A stored field text: "app", "repo" and "calendar" read as those fields, anything else as title.
RuleField rule_field_from_stored(std::string_view text);

// Reads one row of the rule list (id, field, pattern, project_id, task_id); a NULL or a value of another
// type throws the store's column error, which fails the whole list.
Rule map_rule_row(const Stmt& row);

// Every rule, in id order.
StoreResult<std::vector<Rule>> query_rules(Store& store);

// Appends the member "field" with the field's text form.
void serialize_rule_field(Json& object, RuleField field);
// {"id", "field", "pattern", "projectId", "taskId"}
Json rule_json(const Rule& rule);
Json rules_json(const std::vector<Rule>& rules);

// The body of `add_rule`: stores the rule with its pattern trimmed and answers its id. An empty pattern
// answers "Enter what the rule should match."; a store failure its message.
std::expected<std::int64_t, std::string> add_rule(Store& store, const Clock& clock, RuleField field,
                                                  std::string_view pattern, std::string_view project_id,
                                                  std::string_view task_id);
// Deletes the rule; an id no rule has is no error.
std::expected<void, std::string> delete_rule(Store& store, std::int64_t id);

}  // namespace tt
