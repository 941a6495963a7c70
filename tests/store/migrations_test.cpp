// Opening and migrating the database file: a new file, a file from the first release, a file from a
// later release, a step that fails, and the constraints the schema enforces.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/store.h"
#include "support/raw_sqlite.h"
#include "support/test_app.h"

namespace tt {
namespace {

using test::RawDb;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Tables with their columns ("name TYPE [NOT NULL] [DEFAULT x] [PK]"), indexes with their columns and
// foreign keys: everything of the schema that the engine reports back.
struct SchemaShape {
    // Keyed by table name, so the order of the tables doesn't matter. The columns inside a table
    // keep their declared order, and that order counts in comparisons.
    std::map<std::string, std::vector<std::string>> tables;
    std::vector<std::string> indexes;
    std::vector<std::string> foreign_keys;
    // Compares the three members in turn. The two vectors are compared element by element, so both
    // sides must list indexes and foreign keys in the same order.
    bool operator==(const SchemaShape&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and calls it when an EXPECT_EQ on
// two shapes fails. Each table gets its own line, so a differing column is easy to spot.
void PrintTo(const SchemaShape& shape, std::ostream* os) {
    for (const auto& [table, columns] : shape.tables) *os << "\n" << table << ": " << fmt::format("{}", fmt::join(columns, ", "));
    *os << "\nindexes: " << fmt::format("{}", fmt::join(shape.indexes, "; "));
    *os << "\nforeign keys: " << fmt::format("{}", fmt::join(shape.foreign_keys, "; "));
}

SchemaShape schema_shape(const RawDb& db) {
    SchemaShape shape;
    // The name filter drops the engine's own tables, such as sqlite_sequence, which SQLite adds
    // for AUTOINCREMENT keys.
    for (const auto& t : db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY name")) {
        auto& columns = shape.tables[t[0]];
        for (const auto& c : db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
                                     {t[0]})) {
            std::string text = c[0] + " " + c[1];
            if (c[2] == "1") text += " NOT NULL";
            // A SQL NULL arrives from RawDb as the text NULL, which here means that no default was
            // declared. A string default keeps its SQL quotes, so an empty one reads DEFAULT ''.
            if (c[3] != "NULL") text += " DEFAULT " + c[3];
            // pk is 0 outside the primary key and otherwise the column's position within it,
            // starting at 1. Testing against 0 would also mark the later columns of a composite
            // key.
            if (c[4] != "0") text += " PK";
            columns.push_back(text);
        }
        // from, table and to are SQL keywords and need the quotes. A cascading reference comes out
        // as "task.project_id -> project.project_id ON DELETE CASCADE".
        for (const auto& fk : db.rows("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", {t[0]}))
            shape.foreign_keys.push_back(fmt::format("{}.{} -> {}.{} ON DELETE {}", t[0], fk[0], fk[1], fk[2], fk[3]));
    }
    // Indexes named sqlite_autoindex_ are made by the engine itself, for example for a TEXT
    // primary key, and are left out. Sorting by name gives the order that the expected list has to
    // follow.
    for (const auto& i : db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                                 "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name")) {
        std::vector<std::string> columns;
        // seqno is the column's rank within the index, so a reordered multi-column index would
        // show up as a difference.
        for (const auto& c : db.rows("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {i[0]})) columns.push_back(c[0]);
        shape.indexes.push_back(fmt::format("{} ON {} ({})", i[0], i[1], fmt::join(columns, ", ")));
    }
    return shape;
}

// The shape expected at version 13, whether the file was created new or migrated from an older
// one. A schema step that adds or alters a column, index or foreign key needs the same change
// here, with columns in table order and indexes sorted by name.
const SchemaShape kCurrentSchema{
    .tables =
        {
            {"activity",
             {"id INTEGER PK", "app_name TEXT NOT NULL", "title TEXT NOT NULL DEFAULT ''", "started_at INTEGER NOT NULL",
              "ended_at INTEGER NOT NULL"}},
            {"connection",
             {"tenant_id TEXT PK", "org_name TEXT NOT NULL", "xero_user_id TEXT", "expires_at INTEGER", "user_name TEXT",
              "email TEXT", "last_synced_at INTEGER"}},
            {"draft",
             {"id INTEGER PK", "date TEXT NOT NULL", "started_at INTEGER NOT NULL", "ended_at INTEGER NOT NULL",
              "description TEXT NOT NULL", "sources TEXT NOT NULL", "project_id TEXT", "task_id TEXT", "rule TEXT",
              "state TEXT NOT NULL DEFAULT 'open'", "entry_id INTEGER", "commits TEXT NOT NULL DEFAULT '[]'",
              "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
              "kind TEXT NOT NULL DEFAULT 'activity'", "edited INTEGER NOT NULL DEFAULT 0"}},
            {"entry",
             {"local_id INTEGER PK", "source TEXT NOT NULL", "project_id TEXT", "task_id TEXT",
              "description TEXT NOT NULL DEFAULT ''", "date TEXT NOT NULL", "started_at INTEGER",
              "duration_seconds INTEGER NOT NULL", "sync_status TEXT NOT NULL", "xero_time_entry_id TEXT",
              "last_error TEXT", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
              "push_attempts INTEGER NOT NULL DEFAULT 0", "next_push_at INTEGER", "original_started_at INTEGER",
              "original_duration_seconds INTEGER", "xero_project_id TEXT", "deleted_at INTEGER",
              "push_series INTEGER NOT NULL DEFAULT 0"}},
            {"organisation", {"tenant_id TEXT PK", "name TEXT NOT NULL"}},
            {"project", {"project_id TEXT PK", "name TEXT NOT NULL", "contact_name TEXT", "status TEXT NOT NULL"}},
            {"repo", {"path TEXT PK", "name TEXT NOT NULL"}},
            {"rule",
             {"id INTEGER PK", "field TEXT NOT NULL", "pattern TEXT NOT NULL", "project_id TEXT NOT NULL",
              "task_id TEXT NOT NULL", "created_at INTEGER NOT NULL"}},
            {"setting", {"key TEXT PK", "value TEXT NOT NULL"}},
            {"task",
             {"task_id TEXT PK", "project_id TEXT NOT NULL", "name TEXT NOT NULL", "charge_type TEXT", "status TEXT"}},
            {"team",
             {"team_id TEXT PK", "name TEXT NOT NULL", "status TEXT NOT NULL", "member_name TEXT NOT NULL", "email TEXT",
              "matched INTEGER NOT NULL", "checked_at INTEGER NOT NULL"}},
            {"timer",
             {"id INTEGER PK", "project_id TEXT", "task_id TEXT", "description TEXT NOT NULL DEFAULT ''",
              "started_at INTEGER NOT NULL", "idle_from INTEGER", "idle_to INTEGER", "serial INTEGER"}},
        },
    .indexes = {"activity_ended_at ON activity (ended_at)", "activity_started_at ON activity (started_at)",
                "draft_date ON draft (date)",
                "entry_date ON entry (date)", "entry_next_push_at ON entry (next_push_at)",
                "entry_sync_status ON entry (sync_status)", "task_project_id ON task (project_id)"},
    .foreign_keys = {"task.project_id -> project.project_id ON DELETE CASCADE"},
};

// Opens the store, or records a failure with the error text and returns null. The failure is
// non-fatal because GoogleTest's fatal assertions can't be used in a function that returns a
// value, so callers check the pointer with ASSERT_TRUE before they use it.
std::unique_ptr<Store> open_or_fail(const std::filesystem::path& path) {
    auto store = open_store(path);
    if (!store) ADD_FAILURE() << "open_store: " << store.error().message;
    return store ? std::move(*store) : nullptr;
}

// A file from the first release, at version 1.
std::filesystem::path v1_file(const TempDir& dir) {
    // The fixture script fills the file with three entries, a running timer, a connection, two
    // projects and three tasks; the tests below count on those rows and their ids.
    auto path = dir / "ticktally.sqlite";
    test::write_fixture_db(path, "store-v1.sql");
    return path;
}

// Adds an entry without naming a local_id, so the returned number shows which id the engine hands
// out next. On an error the test is marked as failed and the result is -1, which no caller
// expects.
std::int64_t insert_entry(Store& store) {
    auto id = store.with([](Db& db) {
        db.run("INSERT INTO entry (source, description, date, duration_seconds, sync_status, created_at, updated_at) "
               "VALUES ('manual', ?1, '2024-01-02', 60, 'draft', 1, 1)",
               "new");
        // Read inside the same callback as the insert, because SQLite keeps the last rowid per
        // connection and a later insert would replace it. local_id is an INTEGER PRIMARY KEY and
        // therefore is the rowid.
        return db.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(-1);
}

TEST(Migrations, NewFileEndsAtTheCurrentSchema) {
    TempDir dir;
    auto store = open_or_fail(dir / "ticktally.sqlite");
    ASSERT_TRUE(store);
    // A failed read becomes 0 through value_or, which can't pass for 13.
    EXPECT_EQ(read_schema_version(*store).value_or(0), 13u);
    // Destroying the store before RawDb opens the path means the checks below see what was left in
    // the file, through a connection of their own.
    store.reset();

    RawDb db(dir / "ticktally.sqlite");
    EXPECT_EQ(db.user_version(), 13);
    EXPECT_EQ(schema_shape(db), kCurrentSchema);
    // WAL mode is recorded in the database file, so it is still reported to a new connection after
    // the store is gone.
    EXPECT_EQ(db.rows("PRAGMA journal_mode"), Rows{{"wal"}});
}

TEST(Migrations, FirstReleaseFileIsConvertedKeepingItsRows) {
    TempDir dir;
    auto path = v1_file(dir);
    {
        RawDb db(path);
        // Guards the premise: with a fixture at another version the steps from 1 upward would not
        // all run, and the test would prove less than it seems to.
        ASSERT_EQ(db.user_version(), 1);
    }
    auto store = open_or_fail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(read_schema_version(*store).value_or(0), 13u);

    // A later insert gets a higher local id than any earlier one.
    EXPECT_EQ(insert_entry(*store), 4);
    store.reset();

    RawDb db(path);
    EXPECT_EQ(schema_shape(db), kCurrentSchema);
    // The filter leaves out entry 4, added above. Columns that version 1 lacked must come out as
    // NULL, or as 0 for push_attempts. started_at stays NULL too and is not filled in from
    // created_at. Entry 2, the synced one with a Xero id, is the one whose xero_project_id is
    // filled, from its project_id.
    EXPECT_EQ(db.rows("SELECT local_id, source, project_id, task_id, description, date, started_at, duration_seconds, "
                      "sync_status, xero_time_entry_id, last_error, created_at, updated_at, push_attempts, next_push_at, "
                      "original_started_at, original_duration_seconds, xero_project_id, deleted_at "
                      "FROM entry WHERE local_id <= 3 ORDER BY local_id"),
              (Rows{
                  {"1", "manual", "proj-web", "task-design", "Homepage sketches", "2023-11-13", "NULL", "420", "draft",
                   "NULL", "NULL", "1699866000000", "1699866420000", "0", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  // Pushed: it lives under its project in Xero.
                  {"2", "manual", "proj-web", "task-build", "Contact form", "2023-11-13", "NULL", "5400", "synced",
                   "xte-42", "NULL", "1699870000000", "1699875400000", "0", "NULL", "NULL", "NULL", "proj-web", "NULL"},
                  {"3", "auto", "proj-audit", "task-field", "Site visit", "2023-11-14", "NULL", "2700", "failed", "NULL",
                   "Project is closed", "1699950000000", "1699952700000", "0", "NULL", "NULL", "NULL", "NULL", "NULL"},
              }));
    EXPECT_EQ(db.rows("SELECT id, project_id, task_id, description, started_at, idle_from, idle_to, serial FROM timer"),
              (Rows{{"1", "proj-audit", "task-field", "Stock count", "1699999200000", "NULL", "NULL", "1"}}));
    // The timer that ran across the upgrade keeps the first serial; the next timer gets another.
    EXPECT_EQ(db.rows("SELECT value FROM setting WHERE key = 'timer_serial'"), Rows{{"1"}});
    // With SELECT * the expected row depends on the column order of the table: tenant,
    // organisation and user id from the old file, then four newer columns that start as NULL.
    EXPECT_EQ(db.rows("SELECT * FROM connection"),
              (Rows{{"tenant-1", "Fernbrook Design Ltd", "user-9", "NULL", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(db.rows("SELECT project_id, name FROM project ORDER BY project_id"),
              (Rows{{"proj-audit", "Year-end audit"}, {"proj-web", "Website refresh"}}));
    EXPECT_EQ(db.rows("SELECT task_id, project_id, charge_type, status FROM task ORDER BY task_id"),
              (Rows{{"task-build", "proj-web", "NULL", "NULL"},
                    {"task-design", "proj-web", "NULL", "NULL"},
                    {"task-field", "proj-audit", "NULL", "NULL"}}));
    // The rebuilt tables leave nothing behind.
    EXPECT_FALSE(db.has_table("entry_new"));
    EXPECT_FALSE(db.has_table("timer_new"));
}

TEST(Migrations, DeletedLocalIdIsNotHandedOutAgainAfterTheEntryTableIsRebuilt) {
    TempDir dir;
    auto path = v1_file(dir);
    {
        RawDb db(path);
        // The highest id is removed while the file is still at version 1, so the migration has no
        // row left from which to learn that 3 was used.
        db.exec("DELETE FROM entry WHERE local_id = 3");
        ASSERT_EQ(db.integer("SELECT MAX(local_id) FROM entry"), 2);
    }
    auto store = open_or_fail(path);
    ASSERT_TRUE(store);
    // Continuing from the highest remaining row would give 2 + 1 = 3. Getting 4 shows that the id
    // counter itself was carried over when the table was rebuilt.
    EXPECT_EQ(insert_entry(*store), 4);
}

TEST(Migrations, PushedEntriesOfAVersion3FileKeepTheirXeroProject) {
    TempDir dir;
    auto path = v1_file(dir);
    {
        RawDb db(path);
        // Clears the fixture's entries so that the final query returns just the three rows written
        // in the version 3 layout.
        db.exec("DELETE FROM entry");
        // The second argument is the version to stop at, which leaves a file on which the later
        // steps have not run yet.
        migrate(db.db(), 3);
        ASSERT_EQ(db.user_version(), 3);
        // Three situations: 10 has a Xero id, 11 has a project but was never accepted by Xero and
        // has three attempts behind it, and 12 has no project at all.
        db.exec("INSERT INTO entry (local_id, source, project_id, task_id, date, started_at, duration_seconds, sync_status, "
                "xero_time_entry_id, created_at, updated_at, push_attempts) VALUES "
                "(10, 'manual', 'proj-web', 'task-build', '2024-01-02', 1704186000000, 900, 'synced', 'xte-7', 1, 1, 0), "
                "(11, 'manual', 'proj-web', 'task-build', '2024-01-02', 1704187000000, 600, 'failed', NULL, 1, 1, 3), "
                "(12, 'manual', NULL, NULL, '2024-01-02', 1704188000000, 300, 'draft', NULL, 1, 1, 0)");
    }
    // The returned pointer is a temporary, so the store is closed again when this statement ends
    // and before RawDb opens the file.
    ASSERT_TRUE(open_or_fail(path));

    RawDb db(path);
    // Having a project_id is not enough: entry 11 has one but no Xero id, and its xero_project_id
    // stays NULL. Its count of three attempts must survive the remaining steps.
    EXPECT_EQ(db.rows("SELECT local_id, xero_project_id, push_attempts FROM entry ORDER BY local_id"),
              (Rows{{"10", "proj-web", "0"}, {"11", "NULL", "3"}, {"12", "NULL", "0"}}));
}

TEST(Migrations, FileOfALaterReleaseOpensUnchanged) {
    TempDir dir;
    auto path = dir / "ticktally.sqlite";
    ASSERT_TRUE(open_or_fail(path));
    std::string before;
    {
        RawDb db(path);
        // Imitates a newer release on top of a complete version 13 file: one table this code
        // doesn't know, and a version number one higher. The snapshot is taken after this change,
        // so it includes the extra table.
        db.exec("CREATE TABLE invoice (id INTEGER PRIMARY KEY, total INTEGER NOT NULL); PRAGMA user_version = 14;");
        for (const auto& row : db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
            before += fmt::format("{}\n", fmt::join(row, " | "));
    }

    auto store = open_or_fail(path);
    ASSERT_TRUE(store);
    // Opening must succeed and must not write 13 over the higher number.
    EXPECT_EQ(read_schema_version(*store).value_or(0), 14u);
    store.reset();

    RawDb db(path);
    std::string after;
    for (const auto& row : db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
        after += fmt::format("{}\n", fmt::join(row, " | "));
    // The snapshots hold the stored CREATE text, so they would also reveal a changed CHECK
    // constraint, which schema_shape can't see.
    EXPECT_EQ(after, before);
    EXPECT_EQ(db.user_version(), 14);
}

// A step has to be all or nothing. Each case brings a file to version 5, plants an obstacle, lets
// the open fail, compares the file with its state before, then clears the obstacle and opens
// again.
TEST(Migrations, FailingStepLeavesTheFileAtThePreviousVersion) {
    // A version-5 file that already holds something step 6 creates, so one of its statements fails:
    // its first, a middle one, or an index after the tables.
    struct Case {
        // SQL run on the version 5 file before the open. The message is compared in full, so it
        // also proves which statement of the step failed.
        std::string in_the_way;
        std::string message;
    };
    // In the last case the step's own tables have already been created when the index name
    // collides, so the rollback has the most to undo.
    const std::vector<Case> cases = {
        {"CREATE TABLE activity (app TEXT, seconds INTEGER)", "table activity already exists"},
        {"CREATE TABLE draft (note TEXT)", "table draft already exists"},
        {"CREATE TABLE notes (date TEXT); CREATE INDEX draft_date ON notes (date)", "index draft_date already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in_the_way);
        TempDir dir;
        auto path = v1_file(dir);
        std::string before;
        {
            RawDb db(path);
            migrate(db.db(), 5);
            db.exec(c.in_the_way);
            // Folds the names of all tables and indexes into one string. The inner ORDER BY makes
            // the order repeatable, so two strings can be compared directly.
            before = db.rows("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)")[0][0];
        }

        // Calls open_store directly, since open_or_fail would mark the expected error as a test
        // failure.
        auto store = open_store(path);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().message, c.message);

        {
            RawDb db(path);
            // The version must still be 5. If it had moved on to 6, the next open would skip the
            // failed step and its tables would never be created.
            EXPECT_EQ(db.user_version(), 5);
            EXPECT_EQ(db.rows("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)")[0][0],
                      before);
            // The name comparison alone would also pass if these tables had already existed at
            // version 5. Their absence shows that nothing created by the failed step has stayed.
            for (const char* table : {"rule", "repo"}) EXPECT_FALSE(db.has_table(table)) << table;
            EXPECT_EQ(db.integer("SELECT COUNT(*) FROM entry"), 3);
        }
        {
            // Once the obstacle is gone, the next launch goes on from the failed step.
            RawDb db(path);
            // IF EXISTS lets one script serve the three cases. Dropping notes also drops the
            // draft_date index that was built on it.
            db.exec("DROP TABLE IF EXISTS activity; DROP TABLE IF EXISTS draft; DROP TABLE IF EXISTS notes;");
        }
        ASSERT_TRUE(open_or_fail(path));
        RawDb db(path);
        EXPECT_EQ(db.user_version(), 13);
        // A resumed migration must end at the same shape as an uninterrupted one.
        EXPECT_EQ(schema_shape(db), kCurrentSchema);
    }
}

TEST(Migrations, NegativeSchemaVersionFailsTheOpen) {
    TempDir dir;
    auto path = dir / "ticktally.sqlite";
    {
        RawDb db(path);
        // SQLite stores user_version as a signed 32-bit number, so a file can hold a negative one.
        db.exec("PRAGMA user_version = -1");
    }
    auto store = open_store(path);
    ASSERT_FALSE(store);
    // Requires some explanation for the user but leaves its wording free.
    EXPECT_FALSE(store.error().message.empty());

    RawDb db(path);
    EXPECT_EQ(db.user_version(), -1);
    // Besides keeping the odd version, the refused open must not have created a table or index on
    // the way.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(Schema, ChecksRefuseImpossibleRows) {
    TempDir dir;
    auto store = open_or_fail(dir / "ticktally.sqlite");
    ASSERT_TRUE(store);

    // Returns the result of the insert instead of asserting, so that accepted and refused rows
    // share it. A CHECK violation inside the callback comes back as an error whose message can be
    // compared.
    auto insert = [&](const std::string& source, std::int64_t duration, const std::string& status) {
        return store->with([&](Db& db) {
            db.run("INSERT INTO entry (source, date, duration_seconds, sync_status, created_at, updated_at) "
                   "VALUES (?1, '2024-01-02', ?2, ?3, 1, 1)",
                   source, duration, status);
        });
    };
    // Each refused row differs from an accepted one in one column.
    for (const auto& [source, status] : {std::pair{"manual", "draft"}, {"auto", "pending"}, {"auto", "synced"},
                                        {"manual", "failed"}}) {
        auto ok = insert(source, 0, status);
        EXPECT_TRUE(ok) << source << " " << status << ": " << ok.error().message;
    }
    struct Refused {
        std::string source;
        std::int64_t duration;
        std::string status;
        std::string message;
    };
    // SQLite quotes the text of the failed CHECK in its message, so rewording a constraint in the
    // schema means changing these strings even if its meaning stays the same.
    for (const auto& r : std::vector<Refused>{
             {"import", 60, "draft", "CHECK constraint failed: source IN ('manual', 'auto')"},
             {"manual", -1, "draft", "CHECK constraint failed: duration_seconds >= 0"},
             {"manual", 60, "done", "CHECK constraint failed: sync_status IN ('draft', 'pending', 'synced', 'failed')"},
         }) {
        auto refused = insert(r.source, r.duration, r.status);
        ASSERT_FALSE(refused) << r.source << " " << r.duration << " " << r.status;
        EXPECT_EQ(refused.error().message, r.message);
    }

    // started_at is the same in both calls, so the id alone decides. The CHECK pins the id to 1
    // and the primary key forbids repeating it, so the table can hold at most one timer.
    auto timer = [&](std::int64_t id) {
        return store->with([&](Db& db) { db.run("INSERT INTO timer (id, started_at) VALUES (?1, 1)", id); });
    };
    ASSERT_TRUE(timer(1));
    auto second = timer(2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "CHECK constraint failed: id = 1");

    auto count = store->with([](Db& db) {
        auto stmt = db.prepare("SELECT (SELECT COUNT(*) FROM entry), (SELECT COUNT(*) FROM timer)");
        stmt.step();
        return std::pair{stmt.i64(0), stmt.i64(1)};
    });
    // Four accepted entries and one timer: the refused inserts left no rows. An error in the query
    // gives -1 for both counts and can't match.
    EXPECT_EQ(count.value_or(std::pair{-1L, -1L}), (std::pair{4L, 1L}));
}

TEST(Schema, DeletingAProjectDeletesItsTasksButNoTrackedTime) {
    TempDir dir;
    auto store = open_or_fail(dir / "ticktally.sqlite");
    ASSERT_TRUE(store);
    // Projects are inserted before the tasks that refer to them, to satisfy the foreign key. The
    // entry, the timer and the draft all point at p1 and its tasks, the rows that are about to go.
    auto seeded = store->transaction([](Db& db) {
        db.run("INSERT INTO project (project_id, name, status) VALUES ('p1', 'One', 'INPROGRESS'), "
               "('p2', 'Two', 'INPROGRESS')");
        db.run("INSERT INTO task (task_id, project_id, name) VALUES ('t1', 'p1', 'a'), ('t2', 'p1', 'b'), "
               "('t3', 'p2', 'c')");
        db.run("INSERT INTO entry (source, project_id, task_id, date, duration_seconds, sync_status, created_at, "
               "updated_at) VALUES ('manual', 'p1', 't1', '2024-01-02', 60, 'draft', 1, 1)");
        db.run("INSERT INTO timer (id, project_id, task_id, started_at) VALUES (1, 'p1', 't2', 1)");
        db.run("INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, created_at, "
               "updated_at) VALUES ('2024-01-02', 1, 2, 'd', 'activity', 'p1', 't1', 1, 1)");
    });
    ASSERT_TRUE(seeded) << seeded.error().message;

    // The cascade needs foreign key enforcement, which SQLite sets per connection, so the delete
    // goes through the store and not through RawDb.
    auto deleted = store->with([](Db& db) { return db.run("DELETE FROM project WHERE project_id = ?1", "p1"); });
    ASSERT_TRUE(deleted) << deleted.error().message;
    // SQLite's change count leaves out rows removed by a foreign key action: it is 1 for the
    // project, although t1 and t2 are deleted as well.
    EXPECT_EQ(*deleted, 1);

    auto left = store->with([](Db& db) {
        auto stmt = db.prepare("SELECT (SELECT group_concat(task_id) FROM task), (SELECT COUNT(*) FROM entry), "
                               "(SELECT COUNT(*) FROM timer), (SELECT COUNT(*) FROM draft)");
        stmt.step();
        return fmt::format("{} {} {} {}", stmt.text(0), stmt.i64(1), stmt.i64(2), stmt.i64(3));
    });
    ASSERT_TRUE(left) << left.error().message;
    // Only t3, the task of p2, is left, while entry, timer and draft keep one row each. Those
    // tables have no foreign key to project or task, so their rows stay.
    EXPECT_EQ(*left, "t3 1 1 1");
}

}  // namespace
}  // namespace tt
