#include <gtest/gtest.h>

#include <climits>

#include <fmt/format.h>

#include "store/entries.h"
#include "store/local_days.h"
#include "support/test_app.h"
#include "support/zone_guard.h"
#include "tracking/drafts.h"

namespace tt {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr const char* kInXero = "That entry is already in Xero. Delete it from the timer screen instead.";

struct DraftRow {
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::string description = "Work";
    std::optional<std::string> project_id = "p1";
    std::optional<std::string> task_id = "t1";
    std::string state = "open";
    std::optional<std::int64_t> entry_id{};
    std::string commits = "[]";
};

struct DraftsTest : ::testing::Test {
    test::ZoneGuard zone{"Australia/Sydney"};
    test::TestApp app;
    Store& store = *app.store;
    // Local midnight starting 14 December 2026 in Sydney.
    const std::int64_t day = local_day_start_ms(*parse_day("2026-12-14"));

    std::int64_t at(int hour, int minute) const { return day + (hour * 60 + minute) * kMinuteMs; }

    std::int64_t insert(const DraftRow& r) {
        return *store.with([&](Db& db) {
            db.run("INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, state,"
                   " entry_id, commits, created_at, updated_at) VALUES ('2026-12-14', ?1, ?2, ?3, 'Code', ?4, ?5,"
                   " ?6, ?7, ?8, 1, 1)",
                   r.started_at, r.ended_at, r.description, r.project_id, r.task_id, r.state, r.entry_id, r.commits);
            return db.last_insert_rowid();
        });
    }
    std::int64_t insert(int h1, int m1, int h2, int m2, std::string description = "Work") {
        return insert({.started_at = at(h1, m1), .ended_at = at(h2, m2), .description = std::move(description)});
    }
    Draft draft(std::int64_t id) {
        auto d = query_draft_by_id(store, id);
        EXPECT_TRUE(d && *d) << "draft " << id;
        return d && *d ? **d : Draft{};
    }
    Entry entry(std::int64_t id) {
        auto e = load_entry(store, id);
        EXPECT_TRUE(e && *e) << "entry " << id;
        return e && *e ? **e : Entry{};
    }
    std::int64_t count(const char* table) {
        return *store.with([&](Db& db) {
            auto s = db.prepare(fmt::format("SELECT COUNT(*) FROM {}", table));
            s.step();
            return s.i64(0);
        });
    }
    std::int64_t column(const char* sql, std::int64_t id) {
        return *store.with([&](Db& db) {
            auto s = db.prepare(sql);
            s.bind_all(id);
            s.step();
            return s.i64(0);
        });
    }
    static std::string id_list(const std::vector<std::int64_t>& ids) {
        return fmt::format("[{}]", fmt::join(ids, ","));
    }
    // accept_drafts' answer.
    std::string accept(const std::vector<std::int64_t>& ids, const std::string& description = "null") {
        return app.ok("accept_drafts", fmt::format(R"({{"ids":{},"description":{}}})", id_list(ids), description));
    }
    std::string reopen(std::int64_t id) {
        auto a = app.call("reopen_draft", fmt::format(R"({{"id":{}}})", id));
        return a.body;
    }
};

TEST(CommitList, ReadsOnlyAJsonListOfTextsWithWhiteSpaceAround) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> commits;
    };
    const Case cases[] = {
        {"[]", true, {}},
        {R"(["Fix login","Add tests"])", true, {"Fix login", "Add tests"}},
        {"[\"Fix\"]  \t\r\n", true, {"Fix"}},
        {" \n[\"Fix\"]", true, {"Fix"}},
        {R"(["a ] b","c \"]\" d"])", true, {"a ] b", "c \"]\" d"}},
        {R"(["Fix"] x)", false, {}},
        {R"(["Fix"]])", false, {}},
        {"[\"Fix\"]\f", false, {}},
        {"not json", false, {}},
        {"", false, {}},
        {R"(["Fix")", false, {}},
        {"[1,2]", false, {}},
        {R"([["nested"]])", false, {}},
        {R"({"a":"b"})", false, {}},
        {"null", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_commit_list(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok);
        EXPECT_EQ(commit_list_or_empty(parse_commit_list(c.text)), c.commits);
    }
    EXPECT_EQ(parse_commit_list(R"(["Fix"] x)").error(), "trailing characters");
}

TEST_F(DraftsTest, ReadsEveryColumnAndABadCommitListAsNone) {
    const auto id = *store.with([&](Db& db) {
        db.run("INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, rule, state,"
               " entry_id, commits, created_at, updated_at, kind) VALUES ('2026-12-14', 10, 20, 'Standup',"
               " 'Calendar, Zoom', NULL, 't', 'calendar Standup*', 'accepted', 7, '[\"a\",\"b\"]', 1, 1, 'calendar')");
        return db.last_insert_rowid();
    });
    const Draft d = draft(id);
    EXPECT_EQ(d, (Draft{id, "2026-12-14", 10, 20, "Standup", "Calendar, Zoom", std::nullopt, "t", "calendar Standup*",
                        "accepted", 7, {"a", "b"}, "calendar"}));
    const auto bad = insert({.commits = "[1]"});
    EXPECT_EQ(draft(bad).commits, std::vector<std::string>{});
    EXPECT_EQ(*query_draft_by_id(store, 9999), std::nullopt);
}

TEST_F(DraftsTest, ARowOfTheWrongShapeIsAStoreFailure) {
    const auto id = insert({});
    ASSERT_TRUE(store.with([](Db& db) { db.run("UPDATE draft SET started_at = 'nine'"); }));
    auto d = query_draft_by_id(store, id);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message.find("Invalid column type"), std::string::npos) << d.error().message;
}

TEST_F(DraftsTest, UpdateTrimsTakesProjectAndTaskApartAndOnlyTouchesOpenDrafts) {
    const auto open = insert({});
    EXPECT_EQ(app.ok("update_draft", fmt::format(R"({{"id":{},"description":" Sprint review\n","projectId":"p2"}})", open)),
              "true");
    Draft d = draft(open);
    EXPECT_EQ(d.description, "Sprint review");
    EXPECT_EQ(d.project_id, "p2");
    EXPECT_EQ(d.task_id, std::nullopt) << "project and task are taken apart: a missing task is stored as none";
    EXPECT_EQ(column("SELECT edited FROM draft WHERE id = ?1", open), 1);
    EXPECT_EQ(column("SELECT updated_at FROM draft WHERE id = ?1", open), app.clock.now_ms());

    EXPECT_EQ(app.ok("update_draft", fmt::format(R"({{"id":{},"description":"   "}})", open)), "true");
    EXPECT_EQ(draft(open).description, "");

    for (const char* state : {"accepted", "dismissed"}) {
        SCOPED_TRACE(state);
        const auto closed = insert({.state = state});
        EXPECT_EQ(app.ok("update_draft", fmt::format(R"({{"id":{},"description":"New"}})", closed)), "false");
        EXPECT_EQ(draft(closed).description, "Work");
        EXPECT_EQ(column("SELECT edited FROM draft WHERE id = ?1", closed), 0);
    }
    EXPECT_EQ(app.ok("update_draft", R"({"id":9999,"description":"New"})"), "false");
}

TEST_F(DraftsTest, AcceptingAGroupMakesOneAutoEntryOfTheCoveredTime) {
    const auto a = insert(9, 0, 9, 30);
    const auto b = insert(10, 0, 10, 20);
    const auto c = insert(9, 30, 9, 45);
    const auto answer = accept({a, b, c});
    const std::int64_t id = std::stoll(answer);
    const Entry e = entry(id);
    EXPECT_EQ(e.started_at, at(9, 0));
    EXPECT_EQ(e.duration_seconds, 3900) << "gaps between drafts do not count";
    EXPECT_EQ(e.date, "2026-12-14");
    EXPECT_EQ(e.source, "auto");
    EXPECT_EQ(e.sync_status, "pending");
    EXPECT_EQ(e.project_id, "p1");
    EXPECT_EQ(e.task_id, "t1");
    EXPECT_EQ(e.next_push_at, app.clock.now_ms() + 120'000);
    for (auto d : {a, b, c}) {
        EXPECT_EQ(draft(d).state, "accepted");
        EXPECT_EQ(draft(d).entry_id, id);
    }
}

TEST_F(DraftsTest, EachDraftCountsWholeSecondsAndNothingWhenItEndsBeforeItStarts) {
    const auto backwards = insert({.started_at = at(9, 0), .ended_at = at(8, 0)});
    const auto almost_a_minute = insert({.started_at = at(10, 0), .ended_at = at(10, 0) + 59'999});
    const auto other = insert({.started_at = at(11, 0), .ended_at = at(11, 0) + 59'999});
    EXPECT_EQ(entry(std::stoll(accept({backwards, almost_a_minute, other}))).duration_seconds, 59 + 59)
        << "truncated per draft, not over the sum";
}

TEST_F(DraftsTest, AGroupThatCannotBeAcceptedChangesNothing) {
    struct Case {
        const char* name;
        std::vector<DraftRow> drafts;
        bool extra_unknown_id = false;
    };
    const std::int64_t s = at(9, 0);
    const Case cases[] = {
        {"two tasks", {{.started_at = s, .ended_at = s + kMinuteMs}, {.started_at = s, .ended_at = s + kMinuteMs, .task_id = "t2"}}},
        {"project only on one",
         {{.started_at = s, .ended_at = s + kMinuteMs}, {.started_at = s, .ended_at = s + kMinuteMs, .project_id = std::nullopt}}},
        {"one open, one dismissed",
         {{.started_at = s, .ended_at = s + kMinuteMs}, {.started_at = s, .ended_at = s + kMinuteMs, .state = "dismissed"}}},
        {"one already accepted",
         {{.started_at = s, .ended_at = s + kMinuteMs}, {.started_at = s, .ended_at = s + kMinuteMs, .state = "accepted"}}},
        {"an id that no draft has", {{.started_at = s, .ended_at = s + kMinuteMs}}, true},
        {"no ids", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> ids;
        std::vector<Draft> before;
        for (const auto& row : c.drafts) {
            ids.push_back(insert(row));
            before.push_back(draft(ids.back()));
        }
        if (c.extra_unknown_id) ids.push_back(999'999);
        EXPECT_EQ(accept(ids), "null");
        EXPECT_EQ(count("entry"), 0);
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(draft(before[i].id), before[i]);
    }
}

TEST_F(DraftsTest, DraftsWithoutProjectAndTaskMakeAnEntryWithoutThem) {
    const auto a = insert({.started_at = at(9, 0), .ended_at = at(10, 0), .project_id = std::nullopt, .task_id = std::nullopt});
    const auto b = insert({.started_at = at(10, 0), .ended_at = at(11, 0), .project_id = std::nullopt, .task_id = std::nullopt});
    const Entry e = entry(std::stoll(accept({a, b})));
    EXPECT_EQ(e.project_id, std::nullopt);
    EXPECT_EQ(e.task_id, std::nullopt);
    EXPECT_EQ(e.duration_seconds, 7200);
    EXPECT_EQ(e.next_push_at, std::nullopt) << "nothing to push to";
}

TEST_F(DraftsTest, WithoutAGivenDescriptionTheDistinctDescriptionsAreJoinedInStartOrder) {
    for (const char* given : {"null", R"("  ")"}) {
        SCOPED_TRACE(given);
        // Listed out of order; the join follows the starts.
        const auto call = insert(9, 45, 10, 0, "Call");
        const auto review = insert(9, 0, 9, 15, "Review");
        const auto review_spaced = insert(9, 15, 9, 30, "  Review  ");
        const auto empty = insert(9, 30, 9, 45, "");
        EXPECT_EQ(entry(std::stoll(accept({call, empty, review_spaced, review}, given))).description, "Review; Call");
    }
    const auto a = insert(9, 0, 9, 15, "Review");
    EXPECT_EQ(entry(std::stoll(accept({a}, R"(" Weekly review\t")"))).description, "Weekly review");
}

TEST(JoinDescriptions, SkipsEmptyAndRepeatedTextsButNotOtherCase) {
    const auto drafts = [](std::vector<std::string> texts) {
        std::vector<Draft> out;
        for (auto& t : texts) out.push_back(Draft{.description = std::move(t)});
        return out;
    };
    EXPECT_EQ(join_distinct_descriptions(drafts({"Call", " Call", "call", "Call\n"})), "Call; call");
    EXPECT_EQ(join_distinct_descriptions(drafts({"", "  ", "A", "", "B"})), "A; B");
    EXPECT_EQ(join_distinct_descriptions(drafts({" ", ""})), "");
}

TEST_F(DraftsTest, DraftsWithTheSameStartKeepTheOrderTheyWereGivenIn) {
    // Both the short path and the general sort must be stable.
    for (int n : {2, 25}) {
        SCOPED_TRACE(n);
        std::vector<Draft> drafts;
        for (int i = 0; i < n; ++i) drafts.push_back(Draft{.id = i, .started_at = (n - i) / 2 * 10});
        sort_drafts_by_start(drafts);
        for (int i = 1; i < n; ++i) {
            const auto& prev = drafts[static_cast<std::size_t>(i - 1)];
            const auto& cur = drafts[static_cast<std::size_t>(i)];
            EXPECT_LE(prev.started_at, cur.started_at);
            if (prev.started_at == cur.started_at) {
                EXPECT_LT(prev.id, cur.id);
            }
        }
    }
    const auto second = insert(9, 0, 9, 10, "Second");
    const auto first = insert(9, 0, 9, 20, "First");
    EXPECT_EQ(entry(std::stoll(accept({first, second}))).description, "First; Second");
}

TEST_F(DraftsTest, AnIdGivenTwiceIsTakenOnce) {
    const auto a = insert(9, 0, 9, 30);
    const auto b = insert(10, 0, 10, 10);
    const Entry e = entry(std::stoll(accept({a, b, a, a})));
    EXPECT_EQ(e.duration_seconds, 40 * 60);
    EXPECT_EQ(draft(a).entry_id, e.local_id);
    EXPECT_EQ(draft(b).entry_id, e.local_id);
}

TEST_F(DraftsTest, StoredSpansTooLargeForOneEntryAreRefusedWithoutOverflow) {
    // Each draft covers the whole 64-bit range: about 1.8e16 s, of which 501 no longer fit.
    const DraftRow whole{.started_at = INT64_MIN, .ended_at = INT64_MAX};
    const auto one = insert(whole);
    EXPECT_EQ(entry(std::stoll(accept({one}))).duration_seconds, static_cast<std::int64_t>(UINT64_MAX / 1000));

    std::vector<std::int64_t> ids;
    for (int i = 0; i < 501; ++i) ids.push_back(insert(whole));
    EXPECT_EQ(accept(ids), "null");
    EXPECT_EQ(count("entry"), 1);
    EXPECT_TRUE(is_open_draft(draft(ids.back())));
}

TEST_F(DraftsTest, CommitsOfAGroupComeInDraftOrder) {
    std::vector<Draft> drafts{Draft{.commits = {"one"}}, Draft{}, Draft{.commits = {"two", "three"}}};
    DraftCommitCursor cursor{&drafts};
    std::vector<std::string> seen;
    while (auto c = next_draft_commit(cursor)) seen.push_back(*c);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(next_draft_commit(cursor), std::nullopt) << "stays at its end";
    std::vector<Draft> none;
    DraftCommitCursor empty{&none};
    EXPECT_EQ(next_draft_commit(empty), std::nullopt);
}

TEST_F(DraftsTest, DismissSetsOnlyAnOpenDraftAside) {
    const auto open = insert({});
    EXPECT_EQ(app.ok("dismiss_draft", fmt::format(R"({{"id":{}}})", open)), "true");
    EXPECT_EQ(draft(open).state, "dismissed");
    EXPECT_EQ(app.ok("dismiss_draft", fmt::format(R"({{"id":{}}})", open)), "false");
    const auto accepted = insert({.state = "accepted", .entry_id = 3});
    EXPECT_EQ(app.ok("dismiss_draft", fmt::format(R"({{"id":{}}})", accepted)), "false");
    EXPECT_EQ(draft(accepted).state, "accepted");
}

TEST_F(DraftsTest, ReopeningAnAcceptedDraftHidesItsEntryAndOpensTheWholeGroup) {
    const auto a = insert(9, 0, 9, 30);
    const auto b = insert(9, 30, 10, 0);
    const auto bystander = insert(11, 0, 11, 30);
    const std::int64_t id = std::stoll(accept({a, b}));
    const std::int64_t other_entry = std::stoll(accept({bystander}));
    const std::int64_t updated = column("SELECT updated_at FROM entry WHERE local_id = ?1", id);
    app.clock.advance(60'000);

    EXPECT_EQ(reopen(a), "null");
    const Entry e = entry(id);
    EXPECT_EQ(e.deleted_at, app.clock.now_ms()) << "hidden, not deleted: it can be restored";
    EXPECT_EQ(e.next_push_at, std::nullopt) << "and it is off the push queue";
    EXPECT_EQ(column("SELECT updated_at FROM entry WHERE local_id = ?1", id), updated);
    for (auto d : {a, b}) {
        EXPECT_EQ(draft(d).state, "open");
        EXPECT_EQ(draft(d).entry_id, std::nullopt);
    }
    EXPECT_EQ(draft(bystander).state, "accepted");
    EXPECT_EQ(entry(other_entry).deleted_at, std::nullopt);
}

TEST_F(DraftsTest, ReopenRefusesWhenTheEntryIsInXeroOrAlreadyHidden) {
    struct Case {
        const char* name;
        const char* entry_change;
    };
    const Case cases[] = {
        {"entry in Xero", "UPDATE entry SET xero_time_entry_id = 'xte', sync_status = 'synced' WHERE local_id = ?1"},
        {"entry already deleted", "UPDATE entry SET deleted_at = 5 WHERE local_id = ?1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = insert(9, 0, 9, 30);
        const std::int64_t id = std::stoll(accept({d}));
        ASSERT_TRUE(store.with([&](Db& db) { db.run(c.entry_change, id); }));
        const Entry before = entry(id);
        EXPECT_EQ(reopen(d), kInXero);
        EXPECT_EQ(entry(id), before);
        EXPECT_EQ(draft(d).state, "accepted");
        EXPECT_EQ(draft(d).entry_id, id);
    }
}

TEST_F(DraftsTest, ReopenOpensDismissedAndOpenDraftsAndRefusesUnknownOnes) {
    const auto dismissed = insert({.state = "dismissed"});
    EXPECT_EQ(reopen(dismissed), "null");
    EXPECT_TRUE(is_open_draft(draft(dismissed)));
    const auto open = insert({});
    EXPECT_EQ(reopen(open), "null");
    EXPECT_TRUE(is_open_draft(draft(open)));
    EXPECT_EQ(reopen(9999), "That draft no longer exists.");
    EXPECT_FALSE(is_open_draft(Draft{.state = "Open"}));
}

}  // namespace
}  // namespace tt
