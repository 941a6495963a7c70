// The day planner and its small operations, as pure functions: no store, no clock.
#include "tracking/planner.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace tt {
namespace {

// Times in these tests are whole milliseconds since the epoch, so a difference of two times is
// directly a length in ms and can be compared with the left_out totals.
constexpr std::int64_t kDay = 1'765'843'200'000;  // a midnight (UTC)
constexpr std::int64_t kMin = 60'000;

// hh:mm (and optional seconds, milliseconds) on the day.
constexpr std::int64_t at(int h, int m, int s = 0, int ms = 0) {
    // 60LL moves the sum to 64 bits before it is scaled; a time of day in ms still fits an int,
    // the full timestamp does not. The parts are simply added, with no range check: at(9, 4, 59,
    // 999) is 299,999 ms after at(9, 0), one short of five minutes.
    return kDay + (h * 60LL + m) * kMin + s * 1000LL + ms;
}

// --- Spans and rules ---

TEST(PlannerSpans, SubtractCutsOutBusyTimeInTimeOrder) {
    // One row gives a span, the busy spans to take out of it and the pieces expected back. Spans
    // are half-open in effect: a busy span that ends where the span starts removes nothing.
    struct Case {
        Span span;
        std::vector<Span> busy;
        std::vector<Span> want;
    };
    const Case cases[] = {
        {{at(10, 0), at(11, 0)}, {{at(10, 15), at(10, 30)}, {at(10, 45), at(11, 30)}},
         {{at(10, 0), at(10, 15)}, {at(10, 30), at(10, 45)}}},
        {{at(10, 0), at(11, 0)}, {{at(9, 0), at(10, 0)}}, {{at(10, 0), at(11, 0)}}},   // touching survives
        {{at(10, 0), at(11, 0)}, {{at(9, 0), at(12, 0)}}, {}},                         // covered whole
        {{at(10, 0), at(11, 0)}, {{at(10, 45), at(10, 50)}, {at(10, 5), at(10, 10)}},  // busy out of order
         {{at(10, 0), at(10, 5)}, {at(10, 10), at(10, 45)}, {at(10, 50), at(11, 0)}}},
        {{at(10, 0), at(10, 0)}, {}, {{at(10, 0), at(10, 0)}}},  // an empty span stays as it is
    };
    // The vectors are compared element by element, so the order of the pieces is tested too. In
    // the fourth row the busy spans arrive as 10:45 then 10:05, yet the pieces must come back as
    // 10:00, 10:10 and 10:50.
    for (const auto& c : cases) EXPECT_EQ(subtract_spans(c.span, c.busy), c.want);
}

TEST(PlannerRules, MatchTable) {
    struct Case {
        RuleField field;
        const char* pattern;
        const char* value;
        bool want;
    };
    // Without a "*", a title pattern may occur anywhere in the value, while an app pattern must
    // equal all of it: "slack" does not match "Slacker". Patterns are trimmed, and one that is
    // blank after trimming matches nothing, not even an empty value; a lone "*" does match an
    // empty value.
    const Case cases[] = {
        {RuleField::Title, "Standup", "Daily standup \u2013 Zoom", true},
        {RuleField::App, "slack", "Slack", true},
        {RuleField::App, "slack", "Slacker", false},
        {RuleField::App, "*code*", "Visual Studio Code", true},
        {RuleField::Repo, "api-*", "api-server", true},
        {RuleField::Title, "*", "", true},
        {RuleField::Title, "*", "anything", true},
        {RuleField::App, "   ", "", false},
        {RuleField::App, "", "", false},
        {RuleField::App, "  Slack  ", "slack", true},
        {RuleField::Calendar, "**weekly**", "The Weekly sync", true},
        {RuleField::Calendar, "**weekly**", "daily", false},
        {RuleField::App, "a*b*c", "abc", true},
        {RuleField::App, "a*b*c", "aXbYc", true},
        {RuleField::App, "a*b*c", "ab", false},
        {RuleField::App, "ab*ba", "aba", false},  // prefix and suffix may not overlap
        {RuleField::App, "ab*ba", "abba", true},
        {RuleField::App, "a**c", "ac", true},     // an empty middle part matches
        {RuleField::App, "a*x*y*c", "ayxc", false},  // middle parts in order
        {RuleField::Title, "ÉTÉ", "un été chaud", true},  // Unicode lower-casing
        {RuleField::App, "code", "code ", false},       // the value is not trimmed
    };
    // Several rows share a pattern or a value, so the message spells out field, pattern and value
    // to show which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(rule_matches(c.field, c.pattern, c.value), c.want)
            << rule_field_text(c.field) << " '" << c.pattern << "' vs '" << c.value << "'";
}

// Three keys decide in turn: the field (calendar, then repo, title, app), then the longer pattern,
// then the lower id. The results are compared as pointers, so the chosen rule has to be one of
// those passed in, not an equal copy.
TEST(PlannerRules, ChooseByFieldThenLengthThenId) {
    const Rule app_code{1, RuleField::App, "Code", "p", "t"};
    const Rule title_x{2, RuleField::Title, "x", "p", "t"};
    const Rule standup{7, RuleField::Title, "standup", "p", "t"};
    const Rule daily{9, RuleField::Title, "daily standup", "p", "t"};
    const Rule same_a{4, RuleField::Title, "same", "p", "t"};
    const Rule same_b{3, RuleField::Title, "same", "p", "t"};
    const Rule repo{20, RuleField::Repo, "r", "p", "t"};
    const Rule cal{30, RuleField::Calendar, "c", "p", "t"};
    // The field outranks the length: a title pattern of one character beats an app pattern of
    // four.
    EXPECT_EQ(choose_rule({&app_code, &title_x}), &title_x);
    EXPECT_EQ(choose_rule({&standup, &daily}), &daily);
    // Field and length are equal here, so id 3 wins over id 4 although it is passed second; the
    // order of the list does not settle a tie.
    EXPECT_EQ(choose_rule({&same_a, &same_b}), &same_b);
    EXPECT_EQ(choose_rule({&app_code, &title_x, &repo, &cal}), &cal);
    EXPECT_EQ(choose_rule({&app_code, &title_x, &repo}), &repo);
    EXPECT_EQ(choose_rule({}), nullptr);
    EXPECT_EQ(rule_text(Rule{1, RuleField::Repo, "api-*", "p", "t"}), "repo api-*");
}

// The result depends on HOME, so the test sets it through ScopedEnv instead of relying on the
// machine's own value.
TEST(PlannerPaths, HomeAndRepositoryContainment) {
    test::ScopedEnv env;
    env.set("HOME", "/Users/u");
    EXPECT_EQ(expand_home("~/src"), "/Users/u/src");
    EXPECT_EQ(expand_home("~src"), "/Users/usrc");
    EXPECT_EQ(expand_home("/abs"), "/abs");
    EXPECT_TRUE(path_in_repo("/Users/u/src/api", "~/src/api"));
    EXPECT_TRUE(path_in_repo("/Users/u/src/api/x", "~/src/api"));
    // Containment goes by whole folder names. "/Users/u/src/api" is a prefix of
    // "/Users/u/src/api-old" as text, but the next character is not a "/".
    EXPECT_FALSE(path_in_repo("/Users/u/src/api-old", "~/src/api"));
    EXPECT_TRUE(path_in_repo("/src/api/lib", "/src/api"));
    EXPECT_FALSE(path_in_repo("/src/API/lib", "/src/api"));
    // Equality is tested before the trailing "/" goes.
    EXPECT_TRUE(path_in_repo("/src/api/x", "/src/api/"));
    EXPECT_FALSE(path_in_repo("/src/api", "/src/api/"));
    // With HOME unset the "~" stays as it is. Both arguments then still begin with the same text,
    // so containment keeps working for paths written with "~".
    env.set("HOME", std::nullopt);
    EXPECT_EQ(expand_home("~/src"), "~/src");
    EXPECT_TRUE(path_in_repo("~/src/api/x", "~/src/api"));
}

TEST(PlannerTexts, CutNormaliseAndFriendlyNames) {
    // The text is trimmed before it is measured, and the ellipsis counts towards the limit. Of 11
    // characters with a limit of 7, six are kept, "hello "; the space before the ellipsis is then
    // dropped, which leaves "hello…".
    EXPECT_EQ(cut_text("  hello world  ", 7), "hello\u2026");
    // The trimmed text is exactly 11 characters long, so it fits the limit and gets no ellipsis.
    EXPECT_EQ(cut_text("  hello world  ", 11), "hello world");
    EXPECT_EQ(cut_text("héllo wörld", 6), "héllo\u2026");  // counted in characters, not bytes
    EXPECT_EQ(cut_text("abcdef", 3), "ab\u2026");
    // 👩‍💻 is three characters a reader sees as one: left out whole, never split.
    EXPECT_EQ(cut_text("ab\U0001F469\u200D\U0001F4BBcd", 4), "ab\u2026");
    // A run of punctuation and spaces becomes a single space and none is left at the ends.
    // Underscores count as separators too, as the next case shows, while letters outside ASCII are
    // kept and lower-cased.
    EXPECT_EQ(normalise_words("Acme Corp \u2014 Website!"), "acme corp website");
    EXPECT_EQ(normalise_words("  Ünïcode_42 "), "ünïcode 42");
    EXPECT_EQ(friendly_app_name("Code"), "VS Code");
    EXPECT_EQ(friendly_app_name("CODE"), "VS Code");
    // The lookup ignores case but needs the whole name: "Xcode" contains "code" and still comes
    // back unchanged.
    EXPECT_EQ(friendly_app_name("Xcode"), "Xcode");
}

// A target's score is the time of the pieces whose title holds its name as whole words. The
// highest score wins, and a guess needs at least one match.
TEST(PlannerGuess, WholeWordsLongestTimeLaterTargetOnTie) {
    // Sets the title and the times and leaves the other fields at their defaults, since the scores
    // here turn on these alone.
    const auto piece = [](std::string title, std::int64_t from, std::int64_t to) {
        ActivityPiece p;
        p.title = std::move(title);
        p.start = from;
        p.end = to;
        return p;
    };
    const std::vector<ActivityPiece> pieces = {piece("Acme - Homepage", 0, 1000), piece("Acmeway", 1000, 5000),
                                               piece("AB tasks", 5000, 9000), piece("globex launch", 9000, 9500)};
    const std::vector<GuessTarget> targets = {{"p1", "t1", "Acme"}, {"p2", "t2", "AB"}, {"p3", "t3", "Globex"}};
    // "Acme - Homepage" gives 1000 ms. "Acmeway" would add 4000, but there "Acme" is just part of
    // a longer word.
    EXPECT_EQ(project_name_score(pieces, targets[0]), 1000);
    const GuessTarget* guess = best_project_guess(pieces, targets);
    ASSERT_NE(guess, nullptr);
    EXPECT_EQ(guess->project_id, "p1");  // "AB" is too short to guess by, Globex shows less
    // Equal scores: the later target wins.
    const std::vector<GuessTarget> tied = {{"p1", "t1", "Acme"}, {"p4", "t4", "Homepage"}};
    // Both names occur in the first piece alone, so both score 1000 and the tie goes to the second
    // entry. The order of the targets therefore matters to the result.
    EXPECT_EQ(best_project_guess(pieces, tied)->project_id, "p4");
    EXPECT_EQ(best_project_guess({piece("nothing here", 0, 10)}, targets), nullptr);
}

// --- The planner ---

struct Day {
    // Every list starts empty, so a test fills in just what its case turns on. Assigning Day{}
    // clears what an earlier case in the same test has set.
    std::vector<Activity> activity;
    std::vector<Rule> rules;
    std::vector<Repo> repos;
    std::vector<std::string> never_track;
    std::vector<Span> busy;
    std::vector<GuessTarget> targets;
    std::vector<Meeting> meetings;

    // Plans afresh from the current lists on each call and changes none of them, so a test can add
    // a rule or clear the busy spans and plan again.
    DayPlan plan() const {
        return plan_day(PlanInput{activity, rules, repos, never_track, busy, targets, meetings});
    }
};

// Each meeting gets the calendar name "Work", which is where "Calendar · Work" in the expected
// sources comes from.
Meeting meeting(std::string title, std::int64_t from, std::int64_t to, std::optional<std::string> provider = {}) {
    return Meeting{std::move(title), "Work", "cal-1", std::move(provider), from, to};
}

// Keeps the order of the plan's blocks and does not sort, so comparing the result also checks the
// order in which blocks come out.
std::vector<Span> spans_of(const DayPlan& plan) {
    std::vector<Span> out;
    for (const auto& b : plan.blocks) out.emplace_back(b.started_at, b.ended_at);
    return out;
}

// Gives 0 for a reason that is not listed. To tell that nothing was left out, compare
// plan.left_out itself.
std::int64_t left_out(const DayPlan& plan, const std::string& reason) {
    for (const auto& l : plan.left_out)
        if (l.reason == reason) return l.ms;
    return 0;
}

TEST(PlanDay, MeetingPiecesShorterThanFiveMinutesAreLeftOut) {
    Day day;
    // The two meetings sit on either side of the limit: 299,999 ms is left out and counted,
    // exactly 300,000 ms becomes a block.
    day.meetings = {meeting("Quick", at(9, 0), at(9, 4, 59, 999)), meeting("Exact", at(10, 0), at(10, 5))};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].description, "Exact");
    EXPECT_EQ(plan.blocks[0].kind, "calendar");
    EXPECT_EQ(plan.left_out, (std::vector<LeftOut>{{"short meetings", 299'999}}));
}

TEST(PlanDay, OverlappingMeetingsAndMeetingsUnderEntries) {
    Day day;
    // The meetings are listed out of order on purpose. The one that starts earlier keeps its whole
    // hour and the later one gets what remains: "First" 10:00 to 11:00, "Second" 11:00 to 11:30.
    // "Booked" lies wholly inside the busy span and leaves no piece.
    day.meetings = {meeting("Second", at(10, 30), at(11, 30)), meeting("First", at(10, 0), at(11, 0)),
                    meeting("Booked", at(14, 0), at(15, 0))};
    day.busy = {{at(13, 30), at(15, 30)}};
    // Activity under the short meetings' whole span never becomes a block.
    day.activity = {{"Slack", "general", at(16, 0), at(16, 4)}};
    // Four minutes are too short for a block, yet the meeting still claims its time: the Slack
    // activity at 16:00 is dropped, and the six minutes from 16:04 stand as a block of their own.
    day.meetings.push_back(meeting("Tiny", at(16, 0), at(16, 4)));
    day.activity.push_back({"Slack", "general", at(16, 4), at(16, 10)});
    const DayPlan plan = day.plan();
    ASSERT_EQ(spans_of(plan), (std::vector<Span>{{at(10, 0), at(11, 0)}, {at(11, 0), at(11, 30)}, {at(16, 4), at(16, 10)}}));
    EXPECT_EQ(plan.blocks[0].description, "First");
    EXPECT_EQ(plan.blocks[1].description, "Second");
    EXPECT_EQ(plan.blocks[2].kind, "activity");
    // The meeting under the entry adds nothing to the short meetings.
    EXPECT_EQ(plan.left_out, (std::vector<LeftOut>{{"short meetings", 4 * kMin}}));
}

TEST(PlanDay, ShortInterruptionIsAbsorbedAndSourcesNameBothApps) {
    Day day;
    // The part of the title after the dash is the folder, so both Code pieces are work on
    // "webapp". The Slack minute between them is taken into one block from 9:00 to 9:20, where
    // Code with 19 minutes is named before Slack with one.
    day.activity = {{"Code", "main.ts \u2014 webapp", at(9, 0), at(9, 10)},
                    {"Slack", "general", at(9, 10), at(9, 11)},
                    {"Code", "util.ts \u2014 webapp", at(9, 11), at(9, 20)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    const PlannedBlock& b = plan.blocks[0];
    EXPECT_EQ(std::pair(b.started_at, b.ended_at), std::pair(at(9, 0), at(9, 20)));
    EXPECT_EQ(b.sources, "VS Code \u00b7 webapp, Slack \u00b7 general");
    EXPECT_EQ(b.description, "Work on webapp");
    // No repository is configured in this test; the folder name from the title is enough for a
    // repo suggestion.
    EXPECT_EQ(b.suggested_rule, (SuggestedRule{RuleField::Repo, "webapp"}));
    EXPECT_FALSE(b.rule);
    EXPECT_TRUE(plan.left_out.empty());
}

TEST(PlanDay, RunGapsAndTargetRuns) {
    // The same folder 120,000 ms apart joins; 120,001 ms apart it does not, and pass 3 leaves folders alone.
    for (const auto& [gap, blocks] : {std::pair<std::int64_t, std::size_t>{120'000, 1}, {120'001, 2}}) {
        // A fresh Day for each gap, so the second round does not see the activity of the first.
        Day day;
        day.activity = {{"Code", "a \u2014 webapp", at(9, 0), at(9, 10)},
                        {"Code", "b \u2014 webapp", at(9, 10) + gap, at(9, 20) + gap}};
        EXPECT_EQ(day.plan().blocks.size(), blocks) << gap;
    }
    // Two runs of one rule target five minutes apart join in pass 3.
    Day day;
    day.rules = {{1, RuleField::App, "Figma", "proj", "design"}};
    // The gap of 300,000 ms is over the 120,000 ms limit, so these start as two runs. They join
    // because one rule sends both to the same project and task.
    day.activity = {{"Figma", "Home", at(9, 0), at(9, 10)}, {"Figma", "Home", at(9, 15), at(9, 25)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    // The joined block covers the gap as well: 25 minutes for 20 minutes of recorded activity.
    EXPECT_EQ(std::pair(plan.blocks[0].started_at, plan.blocks[0].ended_at), std::pair(at(9, 0), at(9, 25)));
    EXPECT_EQ(plan.blocks[0].project_id, "proj");
    EXPECT_EQ(plan.blocks[0].rule, "app Figma");
    EXPECT_FALSE(plan.blocks[0].suggested_rule);
}

TEST(PlanDay, ShortGroupsAndNeverTrackedAppsAreCounted) {
    Day day;
    day.never_track = {"slack"};
    day.busy = {{at(11, 0), at(12, 0)}};
    // The never-track entry "slack" catches both "Slack" and " SLACK ", so case and outer spaces
    // are ignored. Busy time is cut out before counting: of 11:30 to 12:30 only the half hour
    // after 12:00 remains. Mail is one millisecond short of a block and goes to "brief switches".
    day.activity = {{"Mail", "Inbox", at(9, 0), at(9, 4, 59, 999)},
                    {"Slack", "general", at(10, 0), at(10, 30)},
                    {" SLACK ", "dm", at(11, 30), at(12, 30)}};  // half under an entry
    const DayPlan plan = day.plan();
    EXPECT_TRUE(plan.blocks.empty());
    // Reasons are the names as recorded; equal totals go by reason in byte order.
    EXPECT_EQ(plan.left_out, (std::vector<LeftOut>{{" SLACK ", 30 * kMin}, {"Slack", 30 * kMin},
                                                   {"brief switches", 299'999}}));
}

TEST(PlanDay, NeverTrackedAppDuringAMeetingIsIgnored) {
    Day day;
    day.never_track = {"zoom.us"};
    day.meetings = {meeting("Sync", at(9, 0), at(9, 30), "Zoom")};
    day.activity = {{"zoom.us", "Zoom Meeting", at(9, 0), at(9, 30)}, {"Notes", "minutes", at(9, 0), at(9, 5)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    // "Zoom" is the meeting's provider, not the activity: zoom.us is never tracked, and as its
    // time lies under the meeting it is not counted as left out either.
    EXPECT_EQ(plan.blocks[0].sources, "Calendar \u00b7 Work, Zoom, Notes");
    EXPECT_TRUE(plan.left_out.empty());
}

TEST(PlanDay, CalendarBlockSourcesRulesAndSuggestion) {
    Day day;
    day.meetings = {meeting("Weekly planning with the whole product team", at(9, 0), at(10, 0), "Zoom")};
    // Here zoom.us is tracked and has 50 of the 60 minutes. Notes, with the other ten, is not
    // named in the sources, whereas in the test above, without zoom.us, it is.
    day.activity = {{"zoom.us", "Zoom Meeting", at(9, 0), at(9, 50)}, {"Notes", "plan", at(9, 50), at(10, 0)}};
    DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].sources, "Calendar \u00b7 Work, Zoom");  // the provider's own app is not repeated
    // The suggested pattern is shortened the way cut_text does it: the title has 43 characters, of
    // which 38 are kept, and the space before the ellipsis goes.
    EXPECT_EQ(plan.blocks[0].suggested_rule,
              (SuggestedRule{RuleField::Calendar, "Weekly planning with the whole product\u2026"}));
    EXPECT_FALSE(plan.blocks[0].project_id);

    // A repo rule never matches a meeting; an app rule "*" matches every one.
    day.rules = {{1, RuleField::Repo, "*", "p-repo", "t"}};
    EXPECT_FALSE(day.plan().blocks[0].project_id);
    day.rules.push_back({2, RuleField::App, "*", "p-any", "t-any"});
    plan = day.plan();
    EXPECT_EQ(plan.blocks[0].project_id, "p-any");
    EXPECT_EQ(plan.blocks[0].rule, "app *");
    // A suggestion is offered while no rule has matched; once one does, the block carries the
    // rule's text instead.
    EXPECT_FALSE(plan.blocks[0].suggested_rule);
    // A calendar rule beats it.
    day.rules.push_back({3, RuleField::Calendar, "weekly", "p-cal", "t-cal"});
    // "weekly" occurs in the title ignoring case, and the calendar field ranks above app, although
    // both rules match.
    EXPECT_EQ(day.plan().blocks[0].rule, "calendar weekly");
}

TEST(PlanDay, MeetingGuessesProjectFromItsTitle) {
    Day day;
    day.targets = {{"p1", "t1", "Acme"}, {"p2", "t2", "Globex"}};
    day.meetings = {meeting("Acme kickoff", at(9, 0), at(10, 0))};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].project_id, "p1");
    EXPECT_EQ(plan.blocks[0].task_id, "t1");
    // A guess fills in project and task but is not a rule, so rule stays empty and a suggestion is
    // still offered.
    EXPECT_FALSE(plan.blocks[0].rule);
    EXPECT_TRUE(plan.blocks[0].suggested_rule);
}

TEST(PlanDay, TerminalPathHintsPickTheDeepestRepository) {
    test::ScopedEnv env;
    // The first title holds a path with "~" while the repositories are absolute, so the two meet
    // only once HOME is expanded.
    env.set("HOME", "/Users/u");
    Day day;
    // Both folders contain ~/src/api. The deeper one has to win although it is listed second.
    day.repos = {{"/Users/u/src", "src"}, {"/Users/u/src/api", "api"}};
    day.activity = {{"Terminal", "u@mac: ~/src/api", at(9, 0), at(9, 30)},
                    {"Terminal", "u@mac: /tmp/scratch/", at(10, 0), at(10, 30)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.blocks[0].description, "Work on api");
    EXPECT_EQ(plan.blocks[0].repo, "/Users/u/src/api");
    EXPECT_EQ(plan.blocks[1].description, "Work on scratch");
    EXPECT_FALSE(plan.blocks[1].repo);
    // The path lies in no listed repository, so its last folder name serves as the hint; the
    // trailing "/" does not make that name empty.
    EXPECT_EQ(plan.blocks[1].suggested_rule, (SuggestedRule{RuleField::Repo, "scratch"}));
}

TEST(PlanDay, NameHintsMatchRepositoriesByName) {
    Day day;
    day.repos = {{"/w/ab", "ab"}, {"/w/Webapp", "Webapp"}, {"/w/webapp-tools", "webapp-tools"}};
    // An equal name is found first, then a name contained in the hint: "my-webapp-fork" contains
    // "webapp" but not "webapp-tools". "abacus" contains "ab", which is too short to count, so the
    // block has no repository and takes its description from the hint.
    day.activity = {{"Code", "x \u2014 WEBAPP", at(9, 0), at(9, 30)},
                    {"Code", "x \u2014 my-webapp-fork", at(10, 0), at(10, 30)},
                    {"Code", "x \u2014 abacus", at(11, 0), at(11, 30)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 3u);
    EXPECT_EQ(plan.blocks[0].repo, "/w/Webapp");  // equal ignoring case
    EXPECT_EQ(plan.blocks[1].repo, "/w/Webapp");  // the first whose name occurs in the hint
    EXPECT_FALSE(plan.blocks[2].repo);            // names of two bytes never match inside a hint
    EXPECT_EQ(plan.blocks[2].description, "Work on abacus");
}

TEST(PlanDay, SuggestionsByTopApp) {
    Day day;
    day.activity = {{"Google Chrome", "Pull request #12 \u2014 review", at(9, 0), at(9, 30)},
                    {"Code", "", at(10, 0), at(10, 30)},
                    {"Mail", "", at(11, 0), at(11, 30)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 3u);
    EXPECT_EQ(plan.blocks[0].suggested_rule, (SuggestedRule{RuleField::Title, "Pull request #12 \u2014 review"}));
    EXPECT_EQ(plan.blocks[0].description, "Pull request #12 \u2014 review");
    // The suggestion keeps the name as recorded, "Code", because app rules are matched against
    // that. The friendly name "VS Code" appears in the sources and the description.
    EXPECT_EQ(plan.blocks[1].suggested_rule, (SuggestedRule{RuleField::App, "Code"}));
    EXPECT_EQ(plan.blocks[1].sources, "VS Code");
    EXPECT_EQ(plan.blocks[1].description, "Work in VS Code");
    EXPECT_EQ(plan.blocks[2].description, "Work in Mail");
}

TEST(PlanDay, IgnoredAppsAndActivityBeforeTheDay) {
    Day day;
    // Finder's hour gives neither a block nor a left_out entry, unlike a never-tracked app, whose
    // time is counted. The Mail piece starts at 23:50 on the day before.
    day.activity = {{"Finder", "Documents", at(9, 0), at(10, 0)}, {"Mail", "Inbox", kDay - 10 * kMin, at(0, 20)}};
    const DayPlan plan = day.plan();
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].started_at, kDay - 10 * kMin);  // nothing is clipped to the day
    EXPECT_TRUE(plan.left_out.empty());
}

// Activity never joins across booked time or a meeting: no block covers time that is already decided.
TEST(PlanDay, RunsNeverReachAcrossBusyTime) {
    Day day;
    // Both Code pieces have one rule target and lie five minutes apart, which would join them as
    // in RunGapsAndTargetRuns. The meeting in between prevents it and, at exactly five minutes, is
    // a block itself.
    day.rules = {{1, RuleField::App, "Code", "proj", "dev"}};
    day.meetings = {meeting("Check-in", at(9, 30), at(9, 35))};
    day.activity = {{"Code", "", at(9, 0), at(9, 30)}, {"Code", "", at(9, 35), at(10, 0)}};
    DayPlan plan = day.plan();
    EXPECT_EQ(spans_of(plan),
              (std::vector<Span>{{at(9, 0), at(9, 30)}, {at(9, 30), at(9, 35)}, {at(9, 35), at(10, 0)}}));

    // A one-minute meeting between two stretches of the same work keeps them apart.
    day = Day{};
    // The gap of 60,000 ms is well under the joining limit, so it is the meeting alone that keeps
    // the Mail pieces apart, even though it is too short to become a block.
    day.meetings = {meeting("Ping", at(10, 0), at(10, 1))};
    day.activity = {{"Mail", "Inbox", at(9, 50), at(10, 0)}, {"Mail", "Inbox", at(10, 1), at(10, 10)}};
    plan = day.plan();
    EXPECT_EQ(spans_of(plan), (std::vector<Span>{{at(9, 50), at(10, 0)}, {at(10, 1), at(10, 10)}}));
    EXPECT_EQ(plan.left_out, (std::vector<LeftOut>{{"short meetings", kMin}}));

    // The same for an entry, and for an interruption whose gap holds an entry.
    day = Day{};
    day.busy = {{at(10, 0), at(10, 1)}};
    day.activity = {{"Mail", "Inbox", at(9, 50), at(10, 0)}, {"Mail", "Inbox", at(10, 1), at(10, 10)}};
    EXPECT_EQ(day.plan().blocks.size(), 2u);
    // Ten seconds of booked time inside the Slack minute are enough: absorbing the interruption
    // would stretch the webapp block over the entry.
    day.busy = {{at(9, 10), at(9, 10, 10)}};
    day.activity = {{"Code", "a \u2014 webapp", at(9, 0), at(9, 10)},
                    {"Slack", "general", at(9, 10), at(9, 11)},
                    {"Code", "b \u2014 webapp", at(9, 11), at(9, 20)}};
    plan = day.plan();
    EXPECT_EQ(spans_of(plan), (std::vector<Span>{{at(9, 0), at(9, 10)}, {at(9, 11), at(9, 20)}}));
    // Without the entry the interruption is absorbed.
    day.busy.clear();
    EXPECT_EQ(spans_of(day.plan()), (std::vector<Span>{{at(9, 0), at(9, 20)}}));
}

TEST(PlanDay, BlocksComeOutByStart) {
    Day day;
    day.meetings = {meeting("Sync", at(9, 0), at(9, 30))};
    // The Mail minute after the meeting cannot join the hour before it, so it is counted as a
    // brief switch. Notes is listed last but starts first, and must come out first.
    day.activity = {{"Mail", "Inbox", at(8, 0), at(9, 0)}, {"Mail", "Inbox", at(9, 30), at(9, 31)},
                    {"Notes", "todo", at(7, 0), at(7, 30)}};
    const DayPlan plan = day.plan();
    EXPECT_EQ(spans_of(plan), (std::vector<Span>{{at(7, 0), at(7, 30)}, {at(8, 0), at(9, 0)}, {at(9, 0), at(9, 30)}}));
    EXPECT_EQ(left_out(plan, "brief switches"), kMin);
}

}  // namespace
}  // namespace tt
