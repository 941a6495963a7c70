// The review of a day: local day bounds, the planner's inputs read from the store, the saving of planned
// drafts, and the `review_day` command over a real store, a real repository and a served feed.
#include "tracking/review.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "calendar/links.h"
#include "fakes/fake_server.h"
#include "store/local_days.h"
#include "store/xero_cache.h"
#include "support/git_repo.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "util/json.h"

namespace tt {
namespace {

// Spans, activities, meetings and drafts here hold epoch milliseconds, so these constants do too.
// Entry durations and git commit times are in seconds and need a factor of 1000 wherever the two
// meet.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;

// --- Day bounds ---

TEST(DayBounds, RefusesWhatIsNoDay) {
    // Day bounds depend on the local zone, so each test pins one instead of taking the zone of the
    // machine it runs on.
    test::ZoneGuard zone("Europe/London");
    // The text must be exactly YYYY-MM-DD and name a real date: month 13 and 30 February fail on
    // the calendar, the others on form (empty, a one-digit month, a trailing space, a two-digit
    // year).
    for (const char* text : {"2024-13-01", "2024-02-30", "", "2024-1-01", "2024-01-01 ", "24-01-01"})
        EXPECT_FALSE(day_bounds(text)) << text;
    // The command must turn the refused date into a readable error, not into an empty review.
    test::TestApp app;
    EXPECT_EQ(app.error("review_day", R"({"date":"2024-02-30"})"), "That date isn't valid.");
}

// The length has to come from two local midnights, not from adding 24 hours to the first. London's
// 31 March 2024 runs from 00:00 UTC to midnight BST, which is 23:00 UTC, so it is 23 hours long.
TEST(DayBounds, DaysOfClockChangesAreTwentyThreeOrTwentyFiveHours) {
    struct Case {
        const char* zone;
        const char* day;
        std::int64_t start_utc;  // epoch seconds
        std::int64_t hours;
    };
    const Case cases[] = {
        {"Europe/London", "2024-03-31", 1'711'843'200, 23},      // 00:00 GMT
        {"Europe/London", "2024-10-27", 1'729'983'600, 25},      // 00:00 BST = 23:00 UTC the day before
        {"Europe/London", "2024-06-01", 1'717'196'400, 24},
        {"Australia/Sydney", "2024-04-07", 1'712'408'400, 25},   // 00:00 AEDT = 13:00 UTC the day before
        {"Australia/Sydney", "2024-10-06", 1'728'136'800, 23},   // 00:00 AEST = 14:00 UTC the day before
        {"America/Havana", "2023-11-05", 1'699'156'800, 25},     // midnight twice: the earlier one (CDT)
    };
    for (const auto& c : cases) {
        test::ZoneGuard zone(c.zone);
        const auto bounds = day_bounds(c.day);
        ASSERT_TRUE(bounds) << c.zone << " " << c.day;
        EXPECT_EQ(bounds->first, c.start_utc * 1000) << c.zone << " " << c.day;
        // The second bound is the exclusive end, the midnight that starts the next day, so the
        // difference is the day's whole length.
        EXPECT_EQ(bounds->second - bounds->first, c.hours * kHour) << c.zone << " " << c.day;
    }
}

TEST(DayBounds, ClocksJumpingOverMidnightLeaveNoDay) {
    test::ZoneGuard zone("America/Havana");
    // Midnight of 12 March 2023 never happened: that day has no start and the day before has no end.
    EXPECT_FALSE(day_bounds("2023-03-12"));
    // A day needs both its own midnight and the following one, so a single skipped midnight takes
    // out two days. The 13th has both again and is accepted.
    EXPECT_FALSE(day_bounds("2023-03-11"));
    EXPECT_TRUE(day_bounds("2023-03-13"));
    test::TestApp app;
    EXPECT_EQ(app.error("review_day", R"({"date":"2023-03-12"})"), "That date isn't valid.");
}

// --- Inputs ---

Entry entry_at(std::string date, std::optional<std::int64_t> start, std::int64_t seconds) {
    // Fills only what the busy-span test looks at. The start is in milliseconds or absent, the
    // duration in seconds.
    Entry e;
    e.date = std::move(date);
    e.started_at = start;
    e.duration_seconds = seconds;
    return e;
}

TEST(ReviewInputs, BusySpansOfTheDay) {
    // A made-up day from hour 100 to hour 124. It isn't the real position of 15 December; the
    // entries only have to be placed relative to these two numbers.
    const Span day{100 * kHour, 124 * kHour};
    const std::vector<Entry> entries = {
        entry_at("2026-12-15", 109 * kHour, 90),                // 90 s from 09:00
        entry_at("2026-12-15", std::nullopt, 600),              // no start: nothing
        entry_at("2026-12-16", 124 * kHour, 600),               // the next day: nothing
        entry_at("2026-12-14", 99 * kHour + 30 * kMin, 3600),   // 23:30 the day before, into the day
        entry_at("2026-12-14", 98 * kHour, 3600),               // the day before, ending at its end
    };
    // Spans come back in input order and are not clipped to the day: the entry from 99:30 keeps
    // its start before hour 100 and ends at 100:30. The last entry covers hours 98 to 99, so it
    // doesn't reach the day. The 90 seconds turn into 90'000 ms.
    EXPECT_EQ(busy_spans_of_day(entries, "2026-12-15", day),
              (std::vector<Span>{{109 * kHour, 109 * kHour + 90'000}, {99 * kHour + 30 * kMin, 100 * kHour + 30 * kMin}}));
}

// Only the span differs between these meetings, so a result can be told apart by its times alone.
Meeting meeting(std::int64_t from, std::int64_t to) { return Meeting{"M", "Cal", "c", std::nullopt, from, to}; }

// Three rules meet here: a meeting must have started before now, a running one ends at now for the
// plan, and one that overlaps a dismissed span is dropped whole. Spans are half-open, so
// 9:00-10:00 survives beside a dismissed 10:00-11:00, while one more millisecond loses it.
TEST(ReviewInputs, MeetingsToPlan) {
    const std::int64_t now = 12 * kHour;
    const std::vector<Span> dismissed = {{10 * kHour, 11 * kHour}};
    const std::vector<Meeting> meetings = {
        meeting(now, now + kHour),                       // starts at now: not yet
        meeting(11 * kHour + 30 * kMin, 13 * kHour),     // running: cut at now
        meeting(9 * kHour, 10 * kHour),                  // ends where a dismissed one begins
        meeting(9 * kHour, 10 * kHour + 1),              // overlaps it by 1 ms
    };
    const auto planned = meetings_to_plan(meetings, now, dismissed);
    // Two of four are left, in input order: the running meeting as 11:30-12:00, then the one that
    // only touches the dismissed span.
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(std::pair(planned[0].started_at, planned[0].ended_at), std::pair(11 * kHour + 30 * kMin, now));
    EXPECT_EQ(std::pair(planned[1].started_at, planned[1].ended_at), std::pair(9 * kHour, 10 * kHour));

    Draft d;
    std::vector<Draft> drafts;
    for (auto [kind, state] : {std::pair("calendar", "dismissed"), {"activity", "dismissed"}, {"calendar", "accepted"},
                               {"calendar", "open"}}) {
        d.kind = kind;
        d.state = state;
        // The start is the number of drafts so far, giving the spans 0-1, 1-2, 2-3 and 3-4. Each
        // span therefore tells which combination of kind and state it came from.
        d.started_at = static_cast<std::int64_t>(drafts.size());
        d.ended_at = d.started_at + 1;
        drafts.push_back(d);
    }
    // Only the first combination counts: a draft must be both of kind calendar and dismissed. A
    // dismissed activity or an accepted or open meeting must not suppress a meeting.
    EXPECT_EQ(dismissed_meeting_spans(drafts), (std::vector<Span>{{0, 1}}));
}

// Member order matters. The zone is set before the app is built and restored after the app is
// gone, and the store reference can only be bound once the app exists. Derived fixtures rely on
// this too: their day member is computed after this base, so already in London time.
struct StoreTest : ::testing::Test {
    test::ZoneGuard zone{"Europe/London"};
    test::TestApp app;
    Store& store = *app.store;

    void exec(const std::string& sql) {
        auto done = store.with([&](Db& db) { db.exec(sql); });
        // ASSERT_TRUE leaves only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(done) << done.error().message;
    }
    // Reads any query as text, so that whole rows can be compared before and after an operation.
    // Numbers arrive as their decimal text and SQL NULL as the word NULL.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        auto r = store.with([&](Db& db) {
            std::vector<std::vector<std::string>> out;
            auto stmt = db.prepare(sql);
            while (stmt.step()) {
                std::vector<std::string> row;
                for (int c = 0; c < sqlite3_column_count(stmt.raw()); ++c) {
                    const auto* text = sqlite3_column_text(stmt.raw(), c);
                    // SQLite returns a null pointer for SQL NULL, from which no std::string may be
                    // built. The text is copied at once because the pointer is valid only until
                    // the next step.
                    row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                out.push_back(std::move(row));
            }
            return out;
        });
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::vector<std::string>>{};
    }
};

using ReviewStoreInputs = StoreTest;

TEST_F(ReviewStoreInputs, LastTaskPerProjectAndGuessTargets) {
    // An entry's time is its start, or its creation time if it has none. For p2 the creation time
    // 7000 therefore beats the start 6000. For p1 the deleted row at 9000 is passed over and 5000
    // wins. The row without a project gives no pair, although its 9999 is the latest of all.
    exec("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
         " sync_status, created_at, updated_at, deleted_at) VALUES"
         " ('manual', 'p1', 'old', '', '2026-12-01', 1000, 60, 'pending', 1, 1, NULL),"
         " ('manual', 'p1', 'gone', '', '2026-12-02', 5000, 60, 'pending', 1, 1, NULL),"  // latest, task no longer active
         " ('manual', 'p1', 'deleted', '', '2026-12-03', 9000, 60, 'pending', 1, 1, 2),"
         " ('manual', 'p2', 'made', '', '2026-12-03', NULL, 60, 'pending', 7000, 1, NULL),"  // by creation time
         " ('manual', 'p2', 'early', '', '2026-12-03', 6000, 60, 'pending', 1, 1, NULL),"
         " ('manual', NULL, 't9', '', '2026-12-03', 9999, 60, 'pending', 1, 1, NULL)");
    auto last = query_last_task_per_project(store);
    ASSERT_TRUE(last);
    // Sorted here so that the comparison doesn't depend on the order in which the query returns
    // projects.
    std::sort(last->begin(), last->end());
    EXPECT_EQ(*last, (std::vector<std::pair<std::string, std::string>>{{"p1", "gone"}, {"p2", "made"}}));

    const std::vector<CatalogueProject> catalogue = {
        {"p1", "Acme", std::nullopt, {{"t-a", "Build", std::nullopt}}},
        {"p3", "Fresh", std::nullopt, {{"t-first", "Alpha", std::nullopt}, {"t-second", "Beta", std::nullopt}}},
        {"p4", "Empty", std::nullopt, {}},
    };
    // The last used task wins even if the catalogue doesn't list it, as with p1. A project without
    // history takes its first catalogue task, as with p3. p4 has neither and gives no target, and
    // p2 gives none because the catalogue doesn't contain it.
    EXPECT_EQ(guess_targets(catalogue, *last),
              (std::vector<GuessTarget>{{"p1", "gone", "Acme"}, {"p3", "t-first", "Fresh"}}));
}

// --- Saving planned drafts ---

struct SaveDrafts : StoreTest {
    static constexpr const char* kDay = "2026-12-15";
    // Dereferenced without a check: the date is fixed and London has an ordinary midnight on it.
    // As no clocks change that day, at() can simply add hours and minutes to the start.
    const std::int64_t day = day_bounds(kDay)->first;
    std::int64_t at(int h, int m) const { return day + h * kHour + m * kMin; }

    // Writes a draft row directly, so a test can begin from any state, kind or edited flag. Both
    // timestamps are 1, which lets a test recognise rows that were written later by a save.
    std::int64_t insert(std::int64_t from, std::int64_t to, std::string state = "open", std::string kind = "activity",
                        bool edited = false, std::string description = "Old", std::optional<std::string> project = "p",
                        std::optional<std::string> task = "t") {
        return *store.with([&](Db& db) {
            db.run("INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, state,"
                   " kind, edited, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, ?7, ?8, ?9, 1, 1)",
                   kDay, from, to, description, project, task, state, kind, edited);
            return db.last_insert_rowid();
        });
    }
    // Uses the same project and task as the defaults of insert(), so choices carried over from an
    // edited draft change the assignment only where a test passes another project.
    NewDraft fresh(std::int64_t from, std::int64_t to, std::string description = "New",
                   std::optional<std::string> rule = "app Code") const {
        return NewDraft{kDay, std::move(description), "Code", {}, "p", "t", std::move(rule), "activity", from, to};
    }
    std::vector<Draft> drafts() { return *query_drafts_of_day(store, kDay); }
    std::vector<std::string> edited_flags() {
        std::vector<std::string> out;
        for (auto& r : rows("SELECT edited FROM draft ORDER BY started_at, id")) out.push_back(r[0]);
        return out;
    }
};

TEST_F(SaveDrafts, EmptyPlanDeletesOpenDraftsAndKeepsDecidedOnes) {
    insert(at(9, 0), at(10, 0));
    // An edited draft is still an open one. With an empty plan there is no new draft to take over
    // its choices, so it is deleted like the rest.
    insert(at(10, 0), at(11, 0), "open", "activity", true);
    const auto accepted = insert(at(11, 0), at(12, 0), "accepted");
    const auto dismissed = insert(at(12, 0), at(13, 0), "dismissed", "calendar");
    // The last argument is the time of saving, stamped on the rows that are written.
    ASSERT_TRUE(save_planned_drafts(store, kDay, {}, 5));
    const auto left = drafts();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, accepted);
    EXPECT_EQ(left[1].id, dismissed);
}

TEST_F(SaveDrafts, EditedDraftPassesItsChoicesToTheDraftItOverlapsMost) {
    insert(at(10, 0), at(11, 0), "open", "activity", true, "My words", "p", "t");
    // The edited draft covers 10:00-11:00. The first new draft shares 30 minutes with it; the
    // second begins at 11:00 and only touches it. The second also lies inside the first one's
    // 10:30-12:00, and new drafts may not overlap each other, so the earlier in the list is kept.
    ASSERT_TRUE(save_planned_drafts(store, kDay, {fresh(at(10, 30), at(12, 0)), fresh(at(11, 0), at(11, 30))}, 77));
    auto d = drafts();
    ASSERT_EQ(d.size(), 1u);  // the second overlaps the first new draft
    EXPECT_EQ(d[0].description, "My words");
    EXPECT_EQ(d[0].rule, "app Code");  // same project and task: the rule still holds
    EXPECT_EQ(edited_flags(), (std::vector<std::string>{"1"}));
    // The draft is a new row rather than an update of the old one: both stamps are the 77 passed
    // in, not the 1 that insert() wrote. Draft ids therefore don't survive a save.
    EXPECT_EQ(rows("SELECT created_at, updated_at FROM draft")[0], (std::vector<std::string>{"77", "77"}));
}

TEST_F(SaveDrafts, CarriedProjectDropsTheRuleAndTiesGoToTheLaterRow) {
    insert(at(9, 45), at(10, 15), "open", "activity", true, "First", "p2", "t2");
    insert(at(10, 45), at(11, 15), "open", "activity", true, "Second", "p3", "t3");
    insert(at(12, 0), at(13, 0), "open", "activity", true, "Touching", "p4", "t4");
    // The first new draft, 10:00-11:00, shares 10:00-10:15 with "First" and 10:45-11:00 with
    // "Second". The second new draft starts at 13:00, exactly where "Touching" ends, so their
    // overlap is zero.
    ASSERT_TRUE(save_planned_drafts(store, kDay, {fresh(at(10, 0), at(11, 0)), fresh(at(13, 0), at(14, 0))}, 1));
    const auto d = drafts();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].description, "Second");  // 15 minutes each: the row read later
    EXPECT_EQ(d[0].project_id, "p3");
    // The rule explains the planned p/t. Once p3/t3 is carried over, the rule is no longer the
    // reason for the assignment and is cleared.
    EXPECT_FALSE(d[0].rule);
    EXPECT_EQ(d[1].description, "New");  // an edited draft that only touches passes nothing
    EXPECT_EQ(d[1].rule, "app Code");
    // The flag moves along with the choices, so the next save will treat them as the user's again.
    EXPECT_EQ(edited_flags(), (std::vector<std::string>{"1", "0"}));
}

// Accepted drafts of either kind and dismissed activities block their time; a dismissed meeting
// doesn't, because the work done during it may still be drafted. A blocked draft is dropped whole,
// not trimmed: 11:59-12:30 shares one minute with the dismissed 11:00-12:00 and is lost entirely.
TEST_F(SaveDrafts, TimeAlreadyDecidedIsNotDraftedAgain) {
    insert(at(9, 0), at(10, 0), "accepted", "calendar");
    insert(at(11, 0), at(12, 0), "dismissed", "activity");
    insert(at(13, 0), at(14, 0), "dismissed", "calendar");
    ASSERT_TRUE(save_planned_drafts(
        store, kDay,
        {fresh(at(9, 30), at(9, 45), "over accepted"), fresh(at(11, 59), at(12, 30), "over dismissed activity"),
         fresh(at(13, 0), at(14, 0), "over dismissed meeting"), fresh(at(15, 0), at(15, 30), "free")},
        1));
    std::vector<std::string> open;
    for (const auto& d : drafts())
        if (d.state == "open") open.push_back(d.description);
    EXPECT_EQ(open, (std::vector<std::string>{"over dismissed meeting", "free"}));
}

TEST_F(SaveDrafts, AFailingInsertLeavesTheDayAsItWas) {
    insert(at(9, 0), at(10, 0), "open", "activity", true, "Mine");
    insert(at(11, 0), at(12, 0), "accepted");
    const auto before = rows("SELECT * FROM draft ORDER BY id");
    // The trigger fails only the draft called "boom", so deleting the open drafts and inserting
    // the other new one can succeed first. Everything must be one transaction, or the user's
    // edited draft would be gone with nothing in its place.
    exec("CREATE TRIGGER fail_insert BEFORE INSERT ON draft WHEN NEW.description = 'boom'"
         " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    const auto saved = save_planned_drafts(store, kDay, {fresh(at(13, 0), at(14, 0)), fresh(at(15, 0), at(16, 0), "boom")}, 2);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "disk I/O error");
    // All columns are compared, ids and timestamps included, so deleting a row and writing it
    // again would not pass as unchanged.
    EXPECT_EQ(rows("SELECT * FROM draft ORDER BY id"), before);
}

// --- Commits and the review's answer ---

struct ReviewOutput : StoreTest {
    test::TempDir repo_dir;
};

TEST_F(ReviewOutput, CommitsGiveTheDescription) {
    const auto path = repo_dir.path() / "api";
    test::GitRepo repo(path, "me@example.com");
    repo.commit("Add parser", "Me", "me@example.com", 1000);
    repo.commit("Someone else's", "Them", "them@example.com", 1100);
    // The address differs from the repository's only in letter case and must still count as the
    // same author.
    repo.commit("Fix parser", "Me", "ME@example.com", 1200);
    repo.commit("Write docs", "Me", "me@example.com", 1300);
    repo.commit("Later", "Me", "me@example.com", 2000);
    PlannedBlock block;
    block.description = "Work on api";
    block.kind = "activity";
    block.repo = path.string();
    // Block times are in milliseconds, commit times in seconds: this start is the commit time
    // 1000.
    block.started_at = 1'000'000;
    block.ended_at = 1'300'999;  // commit times up to 1300 s, both ends included
    PlannedBlock one = block;
    // Ends at 1000.5 s, so just the commit at 1000 falls inside.
    one.ended_at = 1'000'500;
    PlannedBlock unreadable = block;
    // A repository that can't be read is no error: the block keeps its own description and gets no
    // commits.
    unreadable.repo = (repo_dir.path() / "missing").string();

    const auto drafts = attach_commits({block, one, unreadable}, true, "2026-12-15");
    ASSERT_EQ(drafts.size(), 3u);
    // The description is the oldest commit's subject plus the number of the others: three commits
    // give "(+2 more)", while a single one gets no suffix.
    EXPECT_EQ(drafts[0].description, "Add parser (+2 more)");
    EXPECT_EQ(drafts[0].commits, (std::vector<std::string>{"Add parser", "Fix parser", "Write docs"}));
    EXPECT_EQ(drafts[1].description, "Add parser");
    EXPECT_EQ(drafts[2].description, "Work on api");
    EXPECT_TRUE(drafts[2].commits.empty());
    EXPECT_EQ(drafts[0].date, "2026-12-15");

    // With the flag false no commits are attached, even though this block's repository has
    // matching ones.
    const auto off = attach_commits({block}, false, "2026-12-15");
    EXPECT_EQ(off[0].description, "Work on api");
    EXPECT_TRUE(off[0].commits.empty());
}

TEST_F(ReviewOutput, SuggestionsOnlyWithoutARuleAndTitlesSortedOnce) {
    // The rows at 100-500 try the title rules: a repeated title, an empty one, one from Finder,
    // and mixed letter case. The row at 1000-2000 lies outside the drafts.
    exec("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES"
         " ('Code', 'apple', 100, 200), ('Code', 'Zebra', 200, 300), ('Code', 'apple', 300, 400),"
         " ('Mail', '', 400, 500), ('Finder', 'Documents', 100, 500), ('Code', 'outside', 1000, 2000)");
    Draft with_rule;
    with_rule.started_at = 100;
    with_rule.ended_at = 500;
    with_rule.rule = "app Code";
    Draft without = with_rule;
    without.rule.reset();
    Draft unmatched = without;
    // Ends at 600 while the block ends at 500. A suggestion reaches a draft only if both have
    // exactly the same span, so this one gets none.
    unmatched.ended_at = 600;
    PlannedBlock block;
    block.started_at = 100;
    block.ended_at = 500;
    block.suggested_rule = SuggestedRule{RuleField::App, "Code"};

    const auto out = build_review_output({with_rule, without, unmatched}, {block}, store);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].suggested_rule);
    EXPECT_EQ(out[1].suggested_rule, block.suggested_rule);
    EXPECT_FALSE(out[2].suggested_rule);
    // "apple" appears once, the empty title and Finder's are left out, and the order is by bytes,
    // which puts the capital Z before the small a.
    EXPECT_EQ(out[1].titles, (std::vector<std::string>{"Zebra", "apple"}));

    const Json j = reviewed_draft_json(out[1]);
    EXPECT_EQ(j["suggestedRule"].dump(), R"({"field":"app","pattern":"Code"})");
    // A missing suggestion is written as null.
    EXPECT_TRUE(reviewed_draft_json(out[0])["suggestedRule"].is_null());
}

// --- The command over a whole day ---

// Tuesday 15 December 2026 in London (GMT), reviewed at 18:00.
struct ReviewDay : StoreTest {
    static constexpr const char* kDay = "2026-12-15";
    const std::int64_t day = day_bounds(kDay)->first;
    std::int64_t at(int h, int m) const { return day + h * kHour + m * kMin; }
    // Seconds, as the git commits below need them; at() gives the milliseconds used everywhere
    // else.
    std::int64_t s(int h, int m) const { return at(h, m) / 1000; }

    test::TempDir repo_dir;
    std::string repo_path = (repo_dir.path() / "api").string();
    test::GitRepo repo{repo_dir.path() / "api", "me@example.com"};
    // The times are UTC, which is also London time in December. The standup is a normal
    // five-minute meeting, the quick call lasts two minutes, and the evening talk begins after the
    // review's 18:00.
    std::string feed = fmt::format(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Team\r\n"
        "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Acme standup\r\nDTSTART:20261215T093000Z\r\n"
        "DTEND:20261215T093500Z\r\nDESCRIPTION:Join at https://example.zoom.us/j/123\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:quick\r\nSUMMARY:Quick call\r\nDTSTART:20261215T160000Z\r\n"
        "DTEND:20261215T160200Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:later\r\nSUMMARY:Evening talk\r\nDTSTART:20261215T190000Z\r\n"
        "DTEND:20261215T200000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The handler reads feed on each request, so a test can change the answer by assigning to it.
    // The server is declared after feed and so is destroyed before it, while the string the
    // handler uses still exists.
    test::FakeHttpServer server{[this](const httplib::Request&, httplib::Response& res) {
        res.set_content(feed, "text/calendar");
    }};

    void SetUp() override {
        // The feed cache doesn't belong to the app, so an answer kept from an earlier test could
        // otherwise stand in for this server's.
        clear_feed_cache();
        ASSERT_TRUE(save_calendar_links(&app.credentials, {Link{"link-1", "Team", server.base_url() + "/team.ics"}}));
        app.clock.set(at(18, 0));
        repo.commit("Add parser", "Me", "me@example.com", s(9, 10));
        repo.commit("Fix parser", "Me", "me@example.com", s(9, 20));
        repo.commit("Their change", "Them", "them@example.com", s(9, 50));
        repo.commit("Write docs", "Me", "me@example.com", s(10, 0));
        ASSERT_TRUE(upsert_repo(store, repo_path, "api"));
        ASSERT_TRUE(add_rule(store, app.clock, RuleField::Repo, "api", "acme", "dev"));
        // The pattern is only part of the meeting's title, "Acme standup".
        ASSERT_TRUE(add_rule(store, app.clock, RuleField::Calendar, "standup", "acme", "meet"));
        ASSERT_TRUE(replace_projects_and_tasks(
            store,
            {XeroProject{"acme", "Acme", "INPROGRESS", {{"dev", "Development", "TIME", "ACTIVE"}, {"meet", "Meetings", "TIME", "ACTIVE"}}},
             XeroProject{"globex", "Globex", "INPROGRESS", {{"ops", "Operations", "TIME", "ACTIVE"}}}},
            1));
        // The placeholders are filled two per row, start then end, in row order. Slack's single
        // minute at 10:30 interrupts the coding, and the Mail and Firefox stretches partly overlap
        // time that is already booked below.
        exec(fmt::format(
            "INSERT INTO activity (app_name, title, started_at, ended_at) VALUES"
            " ('Mail', 'Inbox', {}, {}),"
            " ('Code', 'main.rs \u2014 api', {}, {}),"
            " ('Code', 'main.rs \u2014 api', {}, {}),"
            " ('Slack', 'general', {}, {}),"
            " ('Code', 'lib.rs \u2014 api', {}, {}),"
            " ('Firefox', 'Globex dashboard', {}, {}),"
            " ('Spotify', 'Focus', {}, {}),"
            " ('Finder', 'Downloads', {}, {})",
            at(0, 0), at(0, 40), at(9, 0), at(9, 30), at(9, 35), at(10, 30), at(10, 30), at(10, 31), at(10, 31),
            at(11, 0), at(12, 10), at(12, 50), at(14, 0), at(14, 20), at(15, 0), at(15, 30)));
        // Booked: 12:00-12:30, and an entry of the day before that runs 30 minutes into this one.
        exec(fmt::format(
            "INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
            " sync_status, created_at, updated_at) VALUES"
            " ('manual', NULL, NULL, 'Lunch call', '{}', {}, 1800, 'pending', 1, 1),"
            " ('manual', NULL, NULL, 'Late fix', '2026-12-14', {}, 3600, 'pending', 1, 1)",
            kDay, at(12, 0), at(0, 0) - 30 * kMin));
        ASSERT_TRUE(save_tracking_settings(store, [] {
            TrackingSettings t;
            // Written in lower case while the activity says "Spotify": the match must ignore case.
            t.never_track = {"spotify"};
            return t;
        }()));
    }

    JValue review() {
        const std::string body = app.ok("review_day", fmt::format(R"({{"date":"{}"}})", kDay));
        auto parsed = parse_json(body);
        EXPECT_TRUE(parsed) << body;
        return parsed ? *parsed : JValue{};
    }
    // Returns a reference into the given object, so the parsed answer must outlive it. A missing
    // member gives a shared null value, which lets calls be nested without a check at each level.
    static const JValue& member(const JValue& object, std::string_view name) {
        static const JValue none;
        auto found = find_member(object, name);
        return found && *found ? **found : none;
    }
    // One line per draft: span, state, description, project/task, rule.
    static std::vector<std::string> summary(const JValue& answer) {
        std::vector<std::string> out;
        for (const JValue& d : member(answer, "drafts").items) {
            const auto text = [&](std::string_view k) {
                // Null is printed as "-", which keeps an unset project or rule visible in the
                // compared line.
                const JValue& v = member(d, k);
                return v.is_null() ? std::string("-") : v.s;
            };
            out.push_back(fmt::format("{}|{}|{}|{}|{}/{}|{}", member(d, "startedAt").u, member(d, "endedAt").u,
                                      text("state"), text("description"), text("projectId"), text("taskId"),
                                      text("rule")));
        }
        return out;
    }
    std::string line(int h1, int m1, int h2, int m2, std::string rest) const {
        return fmt::format("{}|{}|{}", at(h1, m1), at(h2, m2), rest);
    }
    // Finds a draft by its start, because the ids come from the store and change with each review.
    std::int64_t id_at(const JValue& answer, std::int64_t start) {
        for (const JValue& d : member(answer, "drafts").items)
            if (static_cast<std::int64_t>(member(d, "startedAt").u) == start) return static_cast<std::int64_t>(member(d, "id").u);
        ADD_FAILURE() << "no draft at " << start;
        return 0;
    }
};

TEST_F(ReviewDay, PlansTheFixtureDay) {
    const JValue answer = review();
    // Booked time cuts Mail's 0:00-0:40 to 0:30-0:40 and Firefox's 12:10-12:50 to 12:30-12:50. The
    // meeting splits the coding at 9:30, with two commits before it and one after. Slack's minute
    // is absorbed into the surrounding block. Globex is found from the window title without a
    // rule, so the rule is "-" and a suggestion is offered instead.
    EXPECT_EQ(summary(answer),
              (std::vector<std::string>{
                  line(0, 30, 0, 40, "open|Inbox|-/-|-"),
                  line(9, 0, 9, 30, "open|Add parser (+1 more)|acme/dev|repo api"),
                  line(9, 30, 9, 35, "open|Acme standup|acme/meet|calendar standup"),
                  line(9, 35, 11, 0, "open|Write docs|acme/dev|repo api"),
                  line(12, 30, 12, 50, "open|Globex dashboard|globex/ops|-"),
              }));
    const auto& drafts = member(answer, "drafts").items;
    ASSERT_EQ(drafts.size(), 5u);
    // The members in the documented order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : drafts[4].members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "startedAt", "endedAt", "description", "sources",
                                              "projectId", "taskId", "rule", "state", "entryId", "commits", "kind",
                                              "suggestedRule", "titles"}));
    EXPECT_EQ(member(drafts[1], "commits").items.size(), 2u);
    EXPECT_EQ(member(drafts[2], "sources").s, "Calendar \u00b7 Team, Zoom");
    EXPECT_EQ(member(drafts[2], "kind").s, "calendar");
    EXPECT_EQ(member(drafts[3], "sources").s, "VS Code \u00b7 api, Slack \u00b7 general");
    EXPECT_EQ(member(member(drafts[4], "suggestedRule"), "field").s, "title");
    EXPECT_EQ(member(member(drafts[4], "suggestedRule"), "pattern").s, "Globex dashboard");
    ASSERT_EQ(member(drafts[3], "titles").items.size(), 3u);
    EXPECT_EQ(member(drafts[3], "titles").items[0].s, "general");
    EXPECT_EQ(member(drafts[3], "titles").items[1].s, "lib.rs \u2014 api");
    EXPECT_TRUE(member(drafts[1], "suggestedRule").is_null());

    // Only the never-tracked app and the too-short meeting are reported. The evening talk is not:
    // it hasn't started yet.
    const auto& left = member(answer, "leftOut").items;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(member(left[0], "reason").s, "Spotify");
    EXPECT_EQ(member(left[0], "ms").u, 20u * kMin);
    EXPECT_EQ(member(left[1], "reason").s, "short meetings");
    EXPECT_EQ(member(left[1], "ms").u, 2u * kMin);
    EXPECT_TRUE(member(answer, "notes").items.empty());
    EXPECT_EQ(member(answer, "date").s, kDay);
}

TEST_F(ReviewDay, ASecondReviewKeepsWhatTheUserDecided) {
    const JValue first = review();
    // Ids are taken from the first answer, since the second review writes the open drafts as new
    // rows.
    const auto work = id_at(first, at(9, 35));
    app.ok("update_draft", fmt::format(R"({{"id":{},"description":"API docs and review","projectId":"acme","taskId":"dev"}})", work));
    app.ok("dismiss_draft", fmt::format(R"({{"id":{}}})", id_at(first, at(12, 30))));
    app.ok("dismiss_draft", fmt::format(R"({{"id":{}}})", id_at(first, at(9, 30))));
    app.clock.advance(kMin);

    const JValue second = review();
    // The dismissed meeting gives its five minutes back: the work around it is one block now, and it
    // keeps the user's words. The dismissed activity is not planned again.
    EXPECT_EQ(summary(second), (std::vector<std::string>{
                                   line(0, 30, 0, 40, "open|Inbox|-/-|-"),
                                   line(9, 0, 11, 0, "open|API docs and review|acme/dev|repo api"),
                                   line(9, 30, 9, 35, "dismissed|Acme standup|acme/meet|calendar standup"),
                                   line(12, 30, 12, 50, "dismissed|Globex dashboard|globex/ops|-"),
                               }));
    // The merged block collects all three commits, but they don't replace the description the user
    // wrote.
    EXPECT_EQ(member(member(second, "drafts").items[1], "commits").items.size(), 3u);
    EXPECT_EQ(rows("SELECT edited FROM draft WHERE state = 'open' ORDER BY started_at"),
              (std::vector<std::vector<std::string>>{{"0"}, {"1"}}));
}

TEST_F(ReviewDay, AStoreFailureLeavesTheDraftsUnchanged) {
    const JValue first = review();
    app.ok("update_draft", fmt::format(R"({{"id":{},"description":"Mine","projectId":null,"taskId":null}})",
                                       id_at(first, at(0, 30))));
    const auto before = rows("SELECT * FROM draft ORDER BY id");
    // Only the standup's insert fails, in the middle of a plan that also holds activity blocks, so
    // a partly saved day would show in the comparison.
    exec("CREATE TRIGGER fail_insert BEFORE INSERT ON draft WHEN NEW.kind = 'calendar'"
         " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // Moves the time on, so rows written again would carry new timestamps and differ from the ones
    // kept.
    app.clock.advance(kMin);
    EXPECT_EQ(app.error("review_day", fmt::format(R"({{"date":"{}"}})", kDay)), "database or disk is full");
    EXPECT_EQ(rows("SELECT * FROM draft ORDER BY id"), before);
}

TEST_F(ReviewDay, AFeedThatCannotBeReadIsANoteAndTheTimerBooksItsTime) {
    clear_feed_cache();
    feed = "not a calendar";
    // The timer is still running at 18:00, so it books from 12:40 on and leaves Firefox only
    // 12:30-12:40.
    exec(fmt::format("INSERT INTO timer (id, description, started_at) VALUES (1, 'Running', {})", at(12, 40)));
    const JValue answer = review();
    // The unreadable feed costs the review its meetings, not its answer: the rest of the day is
    // planned and the failure becomes one note.
    ASSERT_EQ(member(answer, "notes").items.size(), 1u);
    // No meeting: the work of the morning is one block; the timer takes the end of the Firefox stretch.
    EXPECT_EQ(summary(answer), (std::vector<std::string>{
                                   line(0, 30, 0, 40, "open|Inbox|-/-|-"),
                                   line(9, 0, 11, 0, "open|Add parser (+2 more)|acme/dev|repo api"),
                                   line(12, 30, 12, 40, "open|Globex dashboard|globex/ops|-"),
                               }));
}

TEST_F(ReviewDay, AFutureDayPlansNothingAndKeepsDecidedDrafts) {
    // The clock stands at 15 December, so this day lies ahead. The tiny times are nowhere near it,
    // which shows that drafts belong to a day by their date column and not by their span.
    exec("INSERT INTO draft (date, started_at, ended_at, description, sources, state, created_at, updated_at) VALUES"
         " ('2026-12-20', 1, 2, 'open one', '', 'open', 1, 1), ('2026-12-20', 3, 4, 'kept', '', 'accepted', 1, 1)");
    const std::string body = app.ok("review_day", R"({"date":"2026-12-20"})");
    auto parsed = parse_json(body);
    ASSERT_TRUE(parsed);
    // The open draft goes, as with any empty plan, and the accepted one stays.
    EXPECT_EQ(summary(*parsed), (std::vector<std::string>{"3|4|accepted|kept|-/-|-"}));
    EXPECT_TRUE(member(*parsed, "leftOut").items.empty());
}

}  // namespace
}  // namespace tt
