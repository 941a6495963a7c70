#pragma once
// The one SQLite connection of the process, behind one mutex.
//
// Every store function of every subsystem runs through `Store::with` (one statement, or several that
// need not be atomic) or `Store::transaction` (BEGIN IMMEDIATE ... COMMIT, rolled back on the first
// failure). Inside them, `Db` and `Stmt` throw `SqlError`; the Store turns that into a `StoreError`
// value before it returns, so no exception leaves the store.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tt {

struct StoreError {
    int code = 0;
    std::string message;  // the engine's own text, or the column reader's
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Thrown inside store callbacks only; caught by Store::with / Store::transaction.
struct SqlError {
    int code;
    std::string message;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    Stmt(Stmt&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), columns_(other.columns_) {}
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::int64_t value);
    Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Stmt& bind(int index, std::string_view value);
    Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Stmt& bind(int index, std::nullopt_t);
    template <class T>
    Stmt& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }
    // Binds ?1, ?2, ... in order.
    template <class... Args>
    Stmt& bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Steps once: true when a row is ready, false when done.
    bool step();
    // Steps to the end of a statement that gives no rows.
    void run();

    // Column readers: a NULL where a value is required, another storage type or a column beyond the
    // row is an error.
    std::int64_t i64(int col) const;
    std::optional<std::int64_t> opt_i64(int col) const;
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;
    bool boolean(int col) const { return i64(col) != 0; }

    sqlite3_stmt* raw() const { return stmt_; }

private:
    [[noreturn]] void fail() const;
    void check_column(int col, int expected_type) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int columns_ = 0;  // fixed once prepared
};

class Db {
public:
    explicit Db(sqlite3* db) : db_(db) {}

    Stmt prepare(std::string_view sql) const { return Stmt(db_, sql); }
    // Runs one or more statements without parameters (a migration batch, BEGIN, COMMIT).
    void exec(const std::string& sql) const;
    // Prepares, binds ?1.. and runs one statement; answers the number of changed rows.
    template <class... Args>
    int run(std::string_view sql, const Args&... args) const {
        auto stmt = prepare(sql);
        stmt.bind_all(args...);
        stmt.run();
        return changes();
    }
    int changes() const { return sqlite3_changes(db_); }
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_;
};

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Runs `fn(Db&)` under the store lock. Its result comes back as a value; a SqlError as StoreError.
    template <class Fn>
    auto with(Fn&& fn) -> StoreResult<std::invoke_result_t<Fn, Db&>> {
        using R = std::invoke_result_t<Fn, Db&>;
        std::lock_guard lock(mutex_);
        Db db(db_);
        try {
            if constexpr (std::is_void_v<R>) {
                fn(db);
                return {};
            } else {
                return fn(db);
            }
        } catch (const SqlError& e) {
            return std::unexpected(StoreError{e.code, e.message});
        } catch (const std::exception& e) {
            return std::unexpected(StoreError{SQLITE_ERROR, e.what()});
        }
    }

    // Runs `fn(Db&)` as one write transaction under one lock: BEGIN IMMEDIATE, fn, COMMIT. The first
    // failure rolls everything back and is the result (its message taken before the ROLLBACK, which
    // would otherwise replace it with "not an error"). The write lock is taken at the start: while
    // another process (a backup, the sqlite3 tool) holds it, the busy timeout waits for it. A deferred
    // start that reads first could not wait then, and would fail at once with "database is locked".
    template <class Fn>
    auto transaction(Fn&& fn) -> StoreResult<std::invoke_result_t<Fn, Db&>> {
        using R = std::invoke_result_t<Fn, Db&>;
        std::lock_guard lock(mutex_);
        Db db(db_);
        try {
            db.exec("BEGIN IMMEDIATE");
        } catch (const SqlError& e) {
            return std::unexpected(StoreError{e.code, e.message});
        }
        StoreError failure;
        try {
            if constexpr (std::is_void_v<R>) {
                fn(db);
                db.exec("COMMIT");
                return {};
            } else {
                R result = fn(db);
                db.exec("COMMIT");
                return result;
            }
        } catch (const SqlError& e) {
            failure = StoreError{e.code, e.message};
        } catch (const std::exception& e) {
            failure = StoreError{SQLITE_ERROR, e.what()};
        }
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(std::move(failure));
    }

    const std::filesystem::path& path() const { return path_; }

private:
    friend StoreResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& path);
    Store(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path path_;
};

// Opens (creating when missing) and migrates the database file. No partial Store exists on failure.
StoreResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& path);

// The schema version (`user_version`), or an error when it is not an unsigned 32-bit number.
std::uint32_t read_schema_version(const Db& db);  // throws SqlError
StoreResult<std::uint32_t> read_schema_version(Store& store);

// The version that a fully migrated file has.
inline constexpr std::uint32_t kSchemaVersion = 13;

// Applies the migration steps after the file's version, one transaction each. Stops at the first
// failing step, leaving the version at the last step that committed.
void migrate(const Db& db, std::uint32_t up_to = kSchemaVersion);  // throws SqlError

// The message text of a store failure, as commands answer it. The engine's "database is locked" means
// another process held the file past the busy timeout, which the user can do something about.
inline std::string sql_error_text(const StoreError& e) {
    if ((e.code & 0xFF) == SQLITE_BUSY) return "Another program is using Ticktally's data. Try again in a moment.";
    return e.message;
}

}  // namespace tt
