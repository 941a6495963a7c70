#pragma once
// A bare SQLite connection for tests that must look at a database file without opening it as a
// store (which would migrate it), or build a file as an older release left it.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/store.h"

namespace tt::test {

class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close_v2(db_);
            throw std::runtime_error(message);
        }
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // The store's own statement helpers on this connection (they throw SqlError).
    Db db() const { return Db(db_); }

    // Runs statements; a failure throws with the engine's message.
    void exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw std::runtime_error(message);
        }
    }

    // Every row of a query with `params` bound as texts to ?1, ?2, ...; each column as text ("NULL" for
    // a NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {}) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::vector<std::string>> out;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.emplace_back(text ? text : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return out;
    }

    // The first column of the first row as an integer.
    std::int64_t integer(const std::string& sql, const std::vector<std::string>& params = {}) const {
        auto r = rows(sql, params);
        if (r.empty() || r[0].empty()) throw std::runtime_error("no row: " + sql);
        return std::stoll(r[0][0]);
    }

    bool has_table(const std::string& name) const {
        return integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {name}) == 1;
    }

    std::int64_t user_version() const { return integer("PRAGMA user_version"); }

    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A database file at `path` built from the SQL fixture `name` (in tests/fixtures).
inline void write_fixture_db(const std::filesystem::path& path, const std::string& name) {
    RawDb db(path);
    db.exec(read_text_file(std::filesystem::path(TT_TEST_FIXTURES) / name));
}

}  // namespace tt::test
