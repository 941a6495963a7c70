#include "tracking/rules.h"

#include "util/trim.h"

namespace tt {

std::string_view rule_field_text(RuleField field) {
    switch (field) {
    case RuleField::App: return "app";
    case RuleField::Repo: return "repo";
    case RuleField::Calendar: return "calendar";
    case RuleField::Title: break;
    }
    return "title";
}

std::expected<RuleField, std::string> parse_rule_field(const JValue& value) {
    auto text = read_variant(value, "RuleField", {"app", "title", "repo", "calendar"});
    if (!text) return std::unexpected(text.error());
    return rule_field_from_stored(*text);
}

RuleField rule_field_from_stored(std::string_view text) {
    if (text == "app") return RuleField::App;
    if (text == "repo") return RuleField::Repo;
    if (text == "calendar") return RuleField::Calendar;
    return RuleField::Title;
}

Rule map_rule_row(const Stmt& row) {
    Rule rule;
    rule.id = row.i64(0);
    rule.field = rule_field_from_stored(row.text(1));
    rule.pattern = row.text(2);
    rule.project_id = row.text(3);
    rule.task_id = row.text(4);
    return rule;
}

StoreResult<std::vector<Rule>> query_rules(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare("SELECT id, field, pattern, project_id, task_id FROM rule ORDER BY id");
        std::vector<Rule> rules;
        while (stmt.step()) rules.push_back(map_rule_row(stmt));
        return rules;
    });
}

void serialize_rule_field(Json& object, RuleField field) { object["field"] = rule_field_text(field); }

Json rule_json(const Rule& rule) {
    Json out = Json::object();
    out["id"] = rule.id;
    serialize_rule_field(out, rule.field);
    out["pattern"] = rule.pattern;
    out["projectId"] = rule.project_id;
    out["taskId"] = rule.task_id;
    return out;
}

Json rules_json(const std::vector<Rule>& rules) {
    Json out = Json::array();
    for (const Rule& rule : rules) out.push_back(rule_json(rule));
    return out;
}

std::expected<std::int64_t, std::string> add_rule(Store& store, const Clock& clock, RuleField field,
                                                  std::string_view pattern, std::string_view project_id,
                                                  std::string_view task_id) {
    const std::string_view trimmed = trim_white_space(pattern);
    if (trimmed.empty()) return std::unexpected(std::string("Enter what the rule should match."));
    const std::int64_t now = clock.now_ms();
    // The id is read under the same hold of the lock, so it is this insert's own.
    auto id = store.with([&](Db& db) {
        db.run("INSERT INTO rule (field, pattern, project_id, task_id, created_at)\n"
               "         VALUES (?1, ?2, ?3, ?4, ?5)",
               rule_field_text(field), trimmed, project_id, task_id, now);
        return db.last_insert_rowid();
    });
    if (!id) return std::unexpected(sql_error_text(id.error()));
    return *id;
}

std::expected<void, std::string> delete_rule(Store& store, std::int64_t id) {
    auto done = store.with([&](Db& db) { db.run("DELETE FROM rule WHERE id = ?1", id); });
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

}  // namespace tt
