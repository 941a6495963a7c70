#include "store/store.h"

#include <fmt/format.h>

namespace tt {

namespace {

const char* storage_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) fail();
    columns_ = sqlite3_column_count(stmt_);
}

Stmt::~Stmt() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void Stmt::fail() const {
    throw SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
    return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail();
    return *this;
}

Stmt& Stmt::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
    return *this;
}

bool Stmt::step() {
    // A statement whose placeholders were not all bound is a caller's mistake: refuse it before it runs.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void Stmt::run() {
    while (step()) {
    }
}

void Stmt::check_column(int col, int expected_type) const {
    const int count = columns_;
    if (col < 0 || col >= count) throw SqlError{SQLITE_RANGE, fmt::format("Invalid column index: {}", col)};
    const int type = sqlite3_column_type(stmt_, col);
    if (type != expected_type)
        throw SqlError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                    storage_name(type), col, sqlite3_column_name(stmt_, col))};
}

std::int64_t Stmt::i64(int col) const {
    check_column(col, SQLITE_INTEGER);
    return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> Stmt::opt_i64(int col) const {
    if (col >= 0 && col < columns_) {
        const int type = sqlite3_column_type(stmt_, col);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type == SQLITE_INTEGER) return sqlite3_column_int64(stmt_, col);
    }
    return i64(col);
}

std::string Stmt::text(int col) const {
    check_column(col, SQLITE_TEXT);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
    if (col >= 0 && col < columns_) {
        const int type = sqlite3_column_type(stmt_, col);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type == SQLITE_TEXT) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
            return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
        }
    }
    return text(col);
}

void Db::exec(const std::string& sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw SqlError{sqlite3_extended_errcode(db_), std::move(message)};
    }
}

Store::~Store() {
    sqlite3_close_v2(db_);
}

std::uint32_t read_schema_version(const Db& db) {
    auto stmt = db.prepare("PRAGMA user_version");
    if (!stmt.step()) throw SqlError{SQLITE_ERROR, "user_version gave no row"};
    const std::int64_t v = stmt.i64(0);
    if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
        throw SqlError{SQLITE_MISMATCH, fmt::format("Schema version {} is out of range", v)};
    return static_cast<std::uint32_t>(v);
}

StoreResult<std::uint32_t> read_schema_version(Store& store) {
    return store.with([](Db& db) { return read_schema_version(db); });
}

StoreResult<std::unique_ptr<Store>> open_store(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const std::string file = path.string();
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        StoreError error{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
        sqlite3_close_v2(raw);
        return std::unexpected(std::move(error));
    }
    std::unique_ptr<Store> store(new Store(raw, path));
    sqlite3_extended_result_codes(raw, 1);
    auto opened = store->with([](Db& db) {
        if (sqlite3_busy_timeout(db.raw(), 5000) != SQLITE_OK)
            throw SqlError{sqlite3_extended_errcode(db.raw()), sqlite3_errmsg(db.raw())};
        // Where the file system cannot hold a write-ahead journal the engine keeps its mode; go on.
        sqlite3_exec(db.raw(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        db.exec("PRAGMA foreign_keys = ON");
        migrate(db);
    });
    if (!opened) return std::unexpected(std::move(opened.error()));
    return store;
}

}  // namespace tt
