#include "tracking/review.h"

#include <algorithm>

#include <fmt/format.h>

#include "tracking/window_activity.h"
#include "store/local_days.h"
#include "store/tracking_settings.h"
#include "store/timer_store.h"
#include "tracking/git_commits.h"
#include "util/saturating.h"

namespace tt {

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The one instant at which the local clock reads midnight starting `day`; the earlier one when the clock
// reads it twice, none when it skips it.
std::optional<std::int64_t> local_midnight_ms(const date::year_month_day& day) {
    if (!day.ok()) return std::nullopt;
    const date::local_days midnight{day};
    try {
        const auto info = local_zone()->get_info(midnight);
        if (info.result == date::local_info::nonexistent) return std::nullopt;
        // For a midnight that happens twice, `first` is the offset in force before the clocks went back.
        const auto start = date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
        return std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Span> day_bounds(std::string_view date) {
    const auto day = parse_day(date);
    if (!day) return std::nullopt;
    const auto start = local_midnight_ms(*day);
    const auto end = local_midnight_ms(date::year_month_day{date::sys_days{*day} + date::days{1}});
    if (!start || !end) return std::nullopt;
    return Span{*start, *end};
}

StoreResult<std::vector<Entry>> query_entries_touching_day(Store& store, std::string_view day, Span bounds) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT " TT_ENTRY_COLUMNS
                               " FROM entry WHERE deleted_at IS NULL AND (date = ?1 OR (started_at IS NOT NULL"
                               " AND started_at < ?3 AND started_at + duration_seconds * 1000 > ?2))"
                               " ORDER BY date DESC, started_at DESC, local_id DESC");
        stmt.bind_all(day, bounds.first, bounds.second);
        return collect_entries(stmt);
    });
}

std::vector<Span> busy_spans_of_day(const std::vector<Entry>& entries, std::string_view day, Span bounds) {
    std::vector<Span> spans;
    for (const Entry& e : entries) {
        if (!e.started_at) continue;
        const Span span{*e.started_at, saturating_add(*e.started_at, saturating_mul(e.duration_seconds, 1000))};
        const bool overlaps = span.first < bounds.second && bounds.first < span.second;
        if (e.date == day || overlaps) spans.push_back(span);
    }
    return spans;
}

StoreResult<std::vector<Draft>> query_drafts_of_day(Store& store, std::string_view day) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT " TT_DRAFT_COLUMNS " FROM draft WHERE date = ?1 ORDER BY started_at, id");
        stmt.bind_all(day);
        std::vector<Draft> drafts;
        while (stmt.step()) drafts.push_back(map_draft_row(stmt));
        return drafts;
    });
}

std::vector<Span> dismissed_meeting_spans(const std::vector<Draft>& drafts) {
    std::vector<Span> spans;
    for (const Draft& d : drafts)
        if (d.kind == "calendar" && d.state == "dismissed") spans.emplace_back(d.started_at, d.ended_at);
    return spans;
}

std::vector<Meeting> meetings_to_plan(const std::vector<Meeting>& meetings, std::int64_t now,
                                      const std::vector<Span>& dismissed) {
    std::vector<Meeting> out;
    for (const Meeting& m : meetings) {
        if (m.started_at >= now) continue;
        const bool under_dismissed = std::any_of(dismissed.begin(), dismissed.end(), [&](const Span& s) {
            return m.started_at < s.second && s.first < m.ended_at;
        });
        if (under_dismissed) continue;
        Meeting copy = m;
        copy.ended_at = std::min(m.ended_at, now);
        out.push_back(std::move(copy));
    }
    return out;
}

StoreResult<std::vector<std::pair<std::string, std::string>>> query_last_task_per_project(Store& store) {
    return store.with([&](Db& db) {
        // SQLite takes the bare task_id from the row holding the MAX, so each project yields the task of
        // its latest entry.
        auto stmt = db.prepare(
            "SELECT project_id, task_id, MAX(COALESCE(started_at, created_at)) FROM entry"
            " WHERE project_id IS NOT NULL AND task_id IS NOT NULL AND deleted_at IS NULL GROUP BY project_id");
        std::vector<std::pair<std::string, std::string>> pairs;
        while (stmt.step()) pairs.emplace_back(stmt.text(0), stmt.text(1));
        return pairs;
    });
}

std::vector<GuessTarget> guess_targets(const std::vector<CatalogueProject>& catalogue,
                                       const std::vector<std::pair<std::string, std::string>>& last_tasks) {
    std::vector<GuessTarget> targets;
    for (const CatalogueProject& p : catalogue) {
        const auto last = std::find_if(last_tasks.begin(), last_tasks.end(),
                                       [&](const auto& pair) { return pair.first == p.project_id; });
        if (last != last_tasks.end()) targets.push_back({p.project_id, last->second, p.name});
        else if (!p.tasks.empty()) targets.push_back({p.project_id, p.tasks.front().task_id, p.name});
    }
    return targets;
}

std::vector<NewDraft> attach_commits(const std::vector<PlannedBlock>& blocks, bool use_git, std::string_view day) {
    std::vector<NewDraft> drafts;
    drafts.reserve(blocks.size());
    for (const PlannedBlock& b : blocks) {
        NewDraft d{std::string(day), b.description, b.sources, {}, b.project_id, b.task_id, b.rule, b.kind,
                   b.started_at, b.ended_at};
        if (b.repo && use_git) {
            auto commits = commits_in_window(*b.repo, b.started_at / 1000, b.ended_at / 1000);
            if (commits && !commits->empty()) {
                d.description = commits->size() == 1
                                    ? commits->front()
                                    : fmt::format("{} (+{} more)", commits->front(), commits->size() - 1);
                d.commits = std::move(*commits);
            }
        }
        drafts.push_back(std::move(d));
    }
    return drafts;
}

namespace {

struct EditedDraft {
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::string description;
    std::optional<std::string> project_id;
    std::optional<std::string> task_id;
};

// The edited draft that overlaps the span most (by at least 1 ms); the later one wins a tie.
const EditedDraft* carry_edited_draft(const std::vector<EditedDraft>& edited, std::int64_t start, std::int64_t end) {
    const EditedDraft* best = nullptr;
    std::int64_t best_overlap = 0;
    for (const EditedDraft& e : edited) {
        const std::int64_t overlap = saturating_sub(std::min(e.ended_at, end), std::max(e.started_at, start));
        if (overlap >= 1 && overlap >= best_overlap) {
            best = &e;
            best_overlap = overlap;
        }
    }
    return best;
}

std::string commit_list_json(const std::vector<std::string>& commits) {
    try {
        return dump_json(Json(commits));
    } catch (const std::exception&) {
        return "[]";
    }
}

}  // namespace

StoreResult<void> save_planned_drafts(Store& store, std::string_view day, const std::vector<NewDraft>& drafts,
                                      std::int64_t now) {
    return store.transaction([&](Db& db) {
        std::vector<EditedDraft> edited;
        {
            // In id order, so that "the later row wins a tie" names one row, whatever plan SQLite picks.
            auto stmt = db.prepare(
                "SELECT started_at, ended_at, description, project_id, task_id FROM draft"
                " WHERE date = ?1 AND state = 'open' AND edited = 1 ORDER BY id");
            stmt.bind_all(day);
            while (stmt.step())
                edited.push_back({stmt.i64(0), stmt.i64(1), stmt.text(2), stmt.opt_text(3), stmt.opt_text(4)});
        }
        db.run("DELETE FROM draft WHERE date = ?1 AND state = 'open'", day);
        if (drafts.empty()) return;
        auto taken = db.prepare(
            "SELECT EXISTS (SELECT 1 FROM draft WHERE date = ?1 AND started_at < ?3 AND ended_at > ?2"
            " AND NOT (state = 'dismissed' AND kind = 'calendar'))");
        auto insert = db.prepare(
            "INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, rule,"
            " commits, kind, edited, created_at, updated_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)");
        for (const NewDraft& d : drafts) {
            std::string description = d.description;
            std::optional<std::string> project_id = d.project_id;
            std::optional<std::string> task_id = d.task_id;
            std::optional<std::string> rule = d.rule;
            bool carried = false;
            if (const EditedDraft* e = carry_edited_draft(edited, d.started_at, d.ended_at)) {
                // The rule text only stays true when the user kept the project and task it chose.
                if (e->project_id != d.project_id || e->task_id != d.task_id) rule.reset();
                description = e->description;
                project_id = e->project_id;
                task_id = e->task_id;
                carried = true;
            }
            sqlite3_reset(taken.raw());
            taken.bind_all(day, d.started_at, d.ended_at);
            const bool is_taken = taken.step() && taken.i64(0) != 0;
            if (is_taken) continue;
            sqlite3_reset(insert.raw());
            insert.bind_all(day, d.started_at, d.ended_at, description, d.sources, project_id, task_id, rule,
                            commit_list_json(d.commits), d.kind, carried, now);
            insert.run();
        }
    });
}

std::vector<ReviewedDraft> build_review_output(std::vector<Draft> drafts, const std::vector<PlannedBlock>& blocks,
                                               Store& store) {
    std::vector<ReviewedDraft> out;
    out.reserve(drafts.size());
    for (Draft& d : drafts) {
        ReviewedDraft r{std::move(d), std::nullopt, {}};
        const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const PlannedBlock& b) {
            return b.started_at == r.draft.started_at && b.ended_at == r.draft.ended_at;
        });
        if (block != blocks.end() && block->suggested_rule && !r.draft.rule) r.suggested_rule = block->suggested_rule;
        if (auto seen = collect_window_activity(store, {{r.draft.started_at, r.draft.ended_at}})) {
            r.titles = std::move(seen->titles);
            std::sort(r.titles.begin(), r.titles.end());
            r.titles.erase(std::unique(r.titles.begin(), r.titles.end()), r.titles.end());
        }
        out.push_back(std::move(r));
    }
    return out;
}

Json reviewed_draft_json(const ReviewedDraft& r) {
    const Draft& d = r.draft;
    Json j = Json::object();
    j["id"] = d.id;
    j["date"] = d.date;
    j["startedAt"] = d.started_at;
    j["endedAt"] = d.ended_at;
    j["description"] = d.description;
    j["sources"] = d.sources;
    j["projectId"] = d.project_id ? Json(*d.project_id) : Json(nullptr);
    j["taskId"] = d.task_id ? Json(*d.task_id) : Json(nullptr);
    j["rule"] = d.rule ? Json(*d.rule) : Json(nullptr);
    j["state"] = d.state;
    j["entryId"] = d.entry_id ? Json(*d.entry_id) : Json(nullptr);
    j["commits"] = d.commits;
    j["kind"] = d.kind;
    if (r.suggested_rule) {
        Json rule = Json::object();
        serialize_rule_field(rule, r.suggested_rule->field);
        rule["pattern"] = r.suggested_rule->pattern;
        j["suggestedRule"] = std::move(rule);
    } else {
        j["suggestedRule"] = nullptr;
    }
    j["titles"] = r.titles;
    return j;
}

namespace {

constexpr const char* kInvalidDate = "That date isn't valid.";

}  // namespace

std::expected<std::string, std::string> review_day(Store& store, const Clock& clock, const MeetingSources& sources,
                                                   std::string_view date) {
    const auto fail = [](const StoreError& e) { return std::unexpected(sql_error_text(e)); };
    auto bounds = day_bounds(date);
    if (!bounds) return std::unexpected(std::string(kInvalidDate));
    const std::int64_t now = clock.now_ms();

    // The only wait of the review (feeds are downloaded here); no store lock is held meanwhile.
    const CollectedMeetings collected =
        collect_calendar_events(load_tracking_settings(store), bounds->first, bounds->second, now, sources);

    // The local zone may have changed during the wait.
    bounds = day_bounds(date);
    if (!bounds) return std::unexpected(std::string(kInvalidDate));
    const auto [start, end] = *bounds;

    auto activity = query_activity_between(store, start, std::min(now, end));
    if (!activity) return fail(activity.error());
    auto rules = query_rules(store);
    if (!rules) return fail(rules.error());
    auto repos = query_repos(store);
    if (!repos) return fail(repos.error());
    const TrackingSettings settings = load_tracking_settings(store);

    auto entries = query_entries_touching_day(store, date, *bounds);
    if (!entries) return fail(entries.error());
    std::vector<Span> busy = busy_spans_of_day(*entries, date, *bounds);
    auto timer = load_timer(store);
    if (!timer) return fail(timer.error());
    if (*timer) busy.emplace_back((*timer)->started_at, now);

    auto drafts = query_drafts_of_day(store, date);
    if (!drafts) return fail(drafts.error());
    const std::vector<Meeting> meetings = meetings_to_plan(collected.meetings, now, dismissed_meeting_spans(*drafts));

    auto last_tasks = query_last_task_per_project(store);
    if (!last_tasks) return fail(last_tasks.error());
    auto catalogue = query_project_catalogue(store);
    if (!catalogue) return fail(catalogue.error());
    const std::vector<GuessTarget> targets = guess_targets(*catalogue, *last_tasks);

    const DayPlan plan = plan_day(PlanInput{*activity, *rules, *repos, settings.never_track, busy, targets, meetings});
    const std::vector<NewDraft> rows = attach_commits(plan.blocks, settings.use_git, date);
    if (auto saved = save_planned_drafts(store, date, rows, now); !saved) return fail(saved.error());

    auto stored = query_drafts_of_day(store, date);
    if (!stored) return fail(stored.error());
    const std::vector<ReviewedDraft> reviewed = build_review_output(std::move(*stored), plan.blocks, store);

    Json answer = Json::object();
    answer["date"] = std::string(date);
    Json list = Json::array();
    for (const ReviewedDraft& r : reviewed) list.push_back(reviewed_draft_json(r));
    answer["drafts"] = std::move(list);
    Json left_out = Json::array();
    for (const LeftOut& l : plan.left_out) left_out.push_back(Json{{"reason", l.reason}, {"ms", l.ms}});
    answer["leftOut"] = std::move(left_out);
    answer["notes"] = collected.notes;
    return dump_json(answer);
}

}  // namespace tt
