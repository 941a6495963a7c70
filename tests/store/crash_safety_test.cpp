// Nothing committed is lost and nothing half-written appears: a process that uses the store is killed
// (SIGKILL) at arbitrary moments, in a burst of writes and in the middle of a migration, and after each
// kill the file must open with every committed row whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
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

// A child process that runs `body` and never returns into the test; the parent kills it.
class Child {
public:
    template <class Body>
    explicit Child(Body&& body) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error(std::strerror(errno));
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error(std::strerror(errno));
        if (pid_ == 0) {
            close(fds[0]);
            int code = 6;
            try {
                code = body(fds[1]);
            } catch (...) {
            }
            _exit(code);
        }
        close(fds[1]);
        read_fd_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) kill_and_wait();
        if (read_fd_ >= 0) close(read_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads exactly `size` bytes; false at the end of the stream (the child is gone).
    bool read_exact(void* out, std::size_t size) {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t n = read(read_fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Kills the child and answers how it ended: "killed", or "exit N" when it ended by itself first.
    std::string kill_and_wait() {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? "killed" : fmt::format("signal {}", WTERMSIG(status));
        return fmt::format("exit {}", WEXITSTATUS(status));
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
};

bool write_all(int fd, const void* data, std::size_t size) {
    // Records are far below PIPE_BUF, so each write is atomic: the parent never sees half of one.
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

// ---------------------------------------------------------------------------------------------------
// A burst of committed writes.

constexpr int kEntriesPerBatch = 3;

// What the entries of one batch hold; every column follows from the batch number and the position.
struct ExpectedEntry {
    std::string source;
    std::string project_id;
    std::string description;
    std::string date;
    std::int64_t started_at;
    std::int64_t duration_seconds;
    std::string sync_status;
};

ExpectedEntry expected_entry(std::int64_t batch, int part) {
    static constexpr std::array kStatuses = {"draft", "pending", "synced", "failed"};
    return ExpectedEntry{
        .source = part == 2 ? "auto" : "manual",
        .project_id = part == 1 ? "NULL" : fmt::format("p-{}", batch % 7),
        .description = fmt::format("batch {} part {}", batch, part),
        .date = fmt::format("2024-03-{:02}", 1 + batch % 28),
        .started_at = 1'709'251'200'000 + batch * 60'000 + part,
        .duration_seconds = (batch * 37 + part) % 36'000,
        .sync_status = kStatuses[static_cast<std::size_t>(batch + part) % kStatuses.size()],
    };
}

// Reported through the pipe after COMMIT returned.
struct CommittedBatch {
    std::int64_t batch;
    std::array<std::int64_t, kEntriesPerBatch> ids;
};

// The child: open the store and commit batches until killed. Each batch is one transaction of three
// entries and the setting that names the last batch.
int write_batches(const std::filesystem::path& path, std::int64_t first_batch, int report_fd) {
    auto opened = open_store(path);
    if (!opened) return 3;
    Store& store = **opened;
    for (std::int64_t batch = first_batch; batch < first_batch + 1'000'000; ++batch) {
        auto committed = store.transaction([&](Db& db) {
            CommittedBatch report{batch, {}};
            for (int part = 0; part < kEntriesPerBatch; ++part) {
                const ExpectedEntry e = expected_entry(batch, part);
                const std::optional<std::string> project =
                    e.project_id == "NULL" ? std::nullopt : std::optional<std::string>(e.project_id);
                db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds, "
                       "sync_status, created_at, updated_at) VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?5, ?5)",
                       e.source, project, e.description, e.date, e.started_at, e.duration_seconds, e.sync_status);
                report.ids[static_cast<std::size_t>(part)] = db.last_insert_rowid();
            }
            db.run("INSERT INTO setting (key, value) VALUES ('burst_last', ?1) "
                   "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                   std::to_string(batch));
            return report;
        });
        if (!committed) return 4;
        if (!write_all(report_fd, &*committed, sizeof(CommittedBatch))) return 5;
    }
    return 0;
}

// Checks the file after a kill: it opens as a store at the current version, every batch in it is
// whole and holds exactly what was written, and every reported batch is there under its ids.
void check_after_burst(const std::filesystem::path& path, const std::map<std::int64_t, CommittedBatch>& reported) {
    auto store = open_store(path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(read_schema_version(**store).value_or(0), kSchemaVersion);
    store->reset();

    RawDb db(path);
    EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));

    std::map<std::int64_t, std::vector<std::int64_t>> batches;  // batch -> ids in part order
    for (const auto& row : db.rows("SELECT local_id, source, project_id, task_id, description, date, started_at, "
                                   "duration_seconds, sync_status, created_at, updated_at, push_attempts, deleted_at "
                                   "FROM entry ORDER BY local_id")) {
        long long batch = -1;
        int part = -1;
        ASSERT_EQ(std::sscanf(row[4].c_str(), "batch %lld part %d", &batch, &part), 2) << row[4];
        const ExpectedEntry e = expected_entry(batch, part);
        const std::vector<std::string> want = {row[0],
                                               e.source,
                                               e.project_id,
                                               e.project_id,
                                               e.description,
                                               e.date,
                                               std::to_string(e.started_at),
                                               std::to_string(e.duration_seconds),
                                               e.sync_status,
                                               std::to_string(e.started_at),
                                               std::to_string(e.started_at),
                                               "0",
                                               "NULL"};
        ASSERT_EQ(row, want);
        auto& ids = batches[batch];
        ASSERT_EQ(static_cast<int>(ids.size()), part) << "batch " << batch << " is out of order";
        ids.push_back(std::stoll(row[0]));
    }
    for (const auto& [batch, ids] : batches)
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEntriesPerBatch)) << "batch " << batch << " is half there";
    if (!batches.empty()) {
        EXPECT_EQ(db.integer("SELECT CAST(value AS INTEGER) FROM setting WHERE key = 'burst_last'"), batches.rbegin()->first);
    }

    for (const auto& [batch, report] : reported) {
        auto found = batches.find(batch);
        ASSERT_NE(found, batches.end()) << "committed batch " << batch << " is lost";
        EXPECT_EQ(found->second, std::vector<std::int64_t>(report.ids.begin(), report.ids.end())) << "batch " << batch;
    }
}

TEST(CrashSafety, CommittedWritesSurviveAKillInTheMiddleOfABurst) {
    TempDir dir;
    const auto path = dir / "ticktally.sqlite";
    ASSERT_TRUE(open_store(path));

    std::mt19937 random(20240611);
    std::map<std::int64_t, CommittedBatch> reported;
    for (int round = 0; round < 30; ++round) {
        // Most rounds kill the child while it writes; every fifth one may catch it still opening.
        const bool while_opening = round % 5 == 4;
        const auto delay_us = std::uniform_int_distribution<useconds_t>(0, while_opening ? 2'000 : 15'000)(random);
        SCOPED_TRACE(fmt::format("round {}, killed {} us after {}", round, delay_us,
                                 while_opening ? "the fork" : "its first commits"));
        const std::int64_t first_batch = round * 1'000'000LL;
        std::string ended;
        {
            Child child([&](int fd) { return write_batches(path, first_batch, fd); });
            CommittedBatch report{};
            if (!while_opening) {
                // A few commits first, so the kill meets a writer in full flow however busy the machine is.
                const int commits_first = std::uniform_int_distribution<int>(1, 3)(random);
                for (int i = 0; i < commits_first; ++i) {
                    ASSERT_TRUE(child.read_exact(&report, sizeof report)) << "the writer ended: " << child.kill_and_wait();
                    reported[report.batch] = report;
                }
            }
            usleep(delay_us);  // the moment of the fault
            ended = child.kill_and_wait();
            while (child.read_exact(&report, sizeof report)) reported[report.batch] = report;
        }
        ASSERT_EQ(ended, "killed");
        check_after_burst(path, reported);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(reported.size(), 30u);
}

// ---------------------------------------------------------------------------------------------------
// A migration.

constexpr std::int64_t kBulkEntries = 20'000;

// A first-release file with many entries, so that migrating it takes a moment.
void write_bulk_v1(const std::filesystem::path& path) {
    test::write_fixture_db(path, "store-v1.sql");
    RawDb db(path);
    db.exec(fmt::format(
        "BEGIN; DELETE FROM entry; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO entry (local_id, source, project_id, task_id, description, date, duration_minutes, sync_status, "
        "xero_time_entry_id, created_at, updated_at) "
        "SELECT i, 'manual', 'proj-web', 'task-build', 'entry ' || i, '2023-11-13', i % 480, "
        "CASE WHEN i % 3 = 0 THEN 'synced' ELSE 'draft' END, CASE WHEN i % 3 = 0 THEN 'xte-' || i END, i, i FROM n; "
        "COMMIT;",
        kBulkEntries));
}

// Which tables and columns each version has; a file must match its version exactly.
void check_schema_matches_version(const RawDb& db, std::int64_t version) {
    auto has_column = [&](const char* table, const char* column) {
        return db.integer("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", {table, column}) == 1;
    };
    EXPECT_EQ(has_column("entry", "duration_minutes"), version < 2);
    EXPECT_EQ(has_column("entry", "duration_seconds"), version >= 2);
    EXPECT_EQ(has_column("connection", "user_name"), version >= 2);
    EXPECT_EQ(db.has_table("setting"), version >= 3);
    EXPECT_EQ(has_column("entry", "push_attempts"), version >= 3);
    EXPECT_EQ(has_column("entry", "xero_project_id"), version >= 4);
    EXPECT_EQ(has_column("timer", "idle_from"), version >= 4);
    EXPECT_EQ(has_column("entry", "deleted_at"), version >= 5);
    EXPECT_EQ(db.has_table("activity"), version >= 6);
    EXPECT_EQ(db.has_table("draft"), version >= 6);
    EXPECT_EQ(has_column("draft", "kind"), version >= 7);
    EXPECT_EQ(has_column("draft", "edited"), version >= 8);
    EXPECT_EQ(db.has_table("team"), version >= 9);
    EXPECT_EQ(has_column("entry", "push_series"), version >= 11);
    EXPECT_FALSE(db.has_table("entry_new"));
    EXPECT_FALSE(db.has_table("timer_new"));
}

// Every entry is there whole: the count, the ids, each duration in the unit of the file's version,
// and the Xero project of pushed entries once step 4 ran.
void check_bulk_entries(const RawDb& db, std::int64_t version) {
    const std::string duration_ok =
        version < 2 ? "duration_minutes = local_id % 480" : "duration_seconds = (local_id % 480) * 60";
    const std::string pushed_ok =
        version < 4 ? "1" : "xero_project_id IS (CASE WHEN local_id % 3 = 0 THEN 'proj-web' END)";
    const auto summary = db.rows(fmt::format(
        "SELECT COUNT(*), SUM(local_id), SUM({}), SUM({}), SUM(description = 'entry ' || local_id), "
        "SUM(xero_time_entry_id IS (CASE WHEN local_id % 3 = 0 THEN 'xte-' || local_id END)) FROM entry",
        duration_ok, pushed_ok));
    const std::string n = std::to_string(kBulkEntries);
    EXPECT_EQ(summary, (std::vector<std::vector<std::string>>{
                           {n, std::to_string(kBulkEntries * (kBulkEntries + 1) / 2), n, n, n, n}}));
}

TEST(CrashSafety, AMigrationKilledAtAnyMomentLeavesAWholeFileAtOneOfTheSteps) {
    TempDir dir;
    // Every other round starts from the first release's file, where rebuilding the entries takes most
    // of the time; the others start further on, so that kills also land in the later, quicker steps.
    std::vector<std::filesystem::path> originals;
    originals.push_back(dir / "v1.sqlite");
    write_bulk_v1(originals.back());
    for (std::uint32_t version = 2; version <= 9; ++version) {
        originals.push_back(dir / fmt::format("v{}.sqlite", version));
        std::filesystem::copy_file(originals.front(), originals.back());
        RawDb db(originals.back());
        migrate(db.db(), version);
    }

    std::mt19937 random(20240612);
    std::map<std::int64_t, int> versions_seen;
    for (int round = 0; round < 30; ++round) {
        const std::int64_t start = round % 2 == 0 ? 1 : 2 + (round / 2) % 8;
        const auto delay_us = std::uniform_int_distribution<useconds_t>(0, start == 1 ? 180'000 : 25'000)(random);
        SCOPED_TRACE(fmt::format("round {}, from version {}, killed {} us into the open", round, start, delay_us));
        const auto path = dir / fmt::format("round-{}.sqlite", round);
        std::filesystem::copy_file(originals[static_cast<std::size_t>(start - 1)], path);

        std::string ended;
        {
            Child child([&](int fd) {
                const char ready = 'r';
                if (!write_all(fd, &ready, 1)) return 5;
                return open_store(path) ? 0 : 3;
            });
            char ready = 0;
            ASSERT_TRUE(child.read_exact(&ready, 1)) << "the child ended: " << child.kill_and_wait();
            usleep(delay_us);  // the moment of the fault
            ended = child.kill_and_wait();
        }
        ASSERT_TRUE(ended == "killed" || ended == "exit 0") << ended;

        {
            RawDb db(path);
            const std::int64_t version = db.user_version();
            ASSERT_GE(version, start);
            ASSERT_LE(version, static_cast<std::int64_t>(kSchemaVersion));
            ++versions_seen[version];
            EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
            check_schema_matches_version(db, version);
            check_bulk_entries(db, version);
        }

        // The next launch completes the migration.
        auto store = open_store(path);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(read_schema_version(**store).value_or(0), kSchemaVersion);
        store->reset();
        RawDb db(path);
        check_schema_matches_version(db, 12);
        check_bulk_entries(db, 12);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
        if (HasFailure()) return;
    }
    std::string seen;
    for (const auto& [version, count] : versions_seen) seen += fmt::format("{}:{} ", version, count);
    RecordProperty("versions_seen", seen);
}

}  // namespace
}  // namespace tt
