#pragma once
// A TestApp beside the fake Xero of XeroFixture (one organisation, Fernbrook Ltd, with one project of
// two tasks and Sam as projects user), with helpers to put the connection, tokens, entries and the
// timer into the store the way sign-in and tracking would.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_app.h"
#include "xero/tokens.h"
#include "xero_fixture.h"

namespace tt::test {

inline constexpr const char* kOtherTenant = "99999999-9999-4999-8999-999999999999";

class ConnectionWorld {
public:
    Store& store() { return *app.store; }

    void connect(const std::string& tenant = kTenant, const std::string& org = "Fernbrook Ltd",
                 std::optional<std::string> email = std::string("sam@example.com")) {
        auto done = store().with([&](Db& db) {
            db.run("INSERT INTO connection (tenant_id, org_name, xero_user_id, user_name, email) "
                   "VALUES (?1, ?2, ?3, 'Sam Carter', ?4)",
                   tenant, org, std::string(kUser), email);
            db.run("INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES (?1, ?2)", tenant, org);
        });
        ASSERT_TRUE(done) << done.error().message;
        store_tokens();
    }
    void store_tokens() {
        const TokenSet set{fx.tokens.access_token, fx.tokens.refresh_token, app.clock.now_ms() + 1'800'000};
        ASSERT_TRUE(app.credentials.write(kXeroTokensAccount, token_set_json(set)));
    }
    void add_organisation_row(const std::string& tenant, const std::string& name) {
        auto done = store().with([&](Db& db) {
            db.run("INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES (?1, ?2)", tenant, name);
        });
        ASSERT_TRUE(done) << done.error().message;
    }
    void join_team(std::optional<std::string> email = std::nullopt, bool matched = false) {
        auto done = store().with([&](Db& db) {
            db.run("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at) "
                   "VALUES ('team-1', 'Harbour Crew', 'active', 'Sam Carter', ?1, ?2, 1700000000000)",
                   email, matched);
        });
        ASSERT_TRUE(done) << done.error().message;
    }
    void add_entry(std::optional<std::string> task, const std::string& sync_status = "pending",
                   std::optional<std::int64_t> deleted_at = std::nullopt) {
        auto done = store().with([&](Db& db) {
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, push_attempts, deleted_at, created_at, updated_at)"
                   " VALUES ('manual', ?1, ?2, 'work', '2026-12-16', 1700000000000, 3600, ?3, 0, ?4, 0, 0)",
                   task ? std::optional<std::string>(kProject) : std::nullopt, task, sync_status, deleted_at);
        });
        ASSERT_TRUE(done) << done.error().message;
    }
    void start_timer(std::optional<std::string> task, std::int64_t started_at) {
        auto done = store().with([&](Db& db) {
            db.run("INSERT INTO timer (id, project_id, task_id, description, started_at) VALUES (1, ?1, ?2, 'timing', ?3)",
                   task ? std::optional<std::string>(kProject) : std::nullopt, task, started_at);
        });
        ASSERT_TRUE(done) << done.error().message;
    }
    std::int64_t count(const std::string& table) {
        auto n = store().with([&](Db& db) {
            auto stmt = db.prepare("SELECT COUNT(*) FROM " + table);
            stmt.step();
            return stmt.i64(0);
        });
        EXPECT_TRUE(n);
        return n ? *n : -1;
    }
    // Requests that reached the fake's Projects API and connections list.
    std::size_t api_requests() {
        return fx.xero.requests_to("GET", "/projects.xro").size() + fx.xero.requests_to("GET", "/connections").size();
    }

    XeroFixture fx;  // first: its environment must be in place before anything reads it
    TestApp app;
};

}  // namespace tt::test
