/*
 * Joins the app under test to two local fakes that know the same project, so a push can run from
 * stored row to HTTP request and back. The constructor fills the fakes first, then sets the
 * address variables, and only then reads them into the app's context. No connection exists until a
 * test calls `connect_xero` or `join_team`. Rows are written straight into the app's store, where
 * the push and the test's checks both find them. Helpers report their own failures through gtest,
 * and those that return a value fall back to 0 or an empty entry.
 */
#pragma once
// What the push tests stand on: a TestApp whose clock is the test's, a fake Xero with one organisation
// (one project, two tasks, one projects user) and a fake team service with the same project, the app's
// addresses pointed at both, and helpers to connect either way and to write and read entries.
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_team_service.h"
#include "fakes/fake_xero.h"
#include "store/entries.h"
#include "support/scoped_env.h"
#include "support/test_app.h"
#include "team/team_client.h"
#include "xero/tokens.h"

namespace tt::test {

inline constexpr const char* kPushTenant = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kPushProject = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kPushTask = "33333333-3333-4333-8333-333333333333";
// Belongs to the same project as `kPushTask`, so an entry can switch tasks without its remote path
// changing.
inline constexpr const char* kPushOtherTask = "33333333-3333-4333-8333-444444444444";
inline constexpr const char* kPushUser = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kMemberToken = "member-token-1";

// A new entry's fields; the defaults make a pending entry with a task, started at the clock's start.
struct EntrySpec {
    // Tests fill this with designated initialisers, which must follow the order of declaration, so
    // moving a field can break their build.
    std::optional<std::string> project_id = kPushProject;
    std::optional<std::string> task_id = kPushTask;
    std::string description = "Homepage layout";
    std::string date = "2023-11-14";
    // Independent of `date`: a test that moves one to another day has to move the other too.
    std::optional<std::int64_t> started_at = 1'699'950'000'000;  // 2023-11-14T08:20:00Z
    std::int64_t duration_seconds = 1'500;
    std::string sync_status = "pending";
    std::optional<std::string> xero_time_entry_id = std::nullopt;
    std::optional<std::string> xero_project_id = std::nullopt;
    // Milliseconds on the clock's scale. Null means no automatic push, though a push by id still
    // sends the entry.
    std::optional<std::int64_t> next_push_at = std::nullopt;
    std::int64_t push_attempts = 0;
    std::optional<std::int64_t> deleted_at = std::nullopt;
};

class PushWorld {
public:
    // Keeps the clock's address, so the clock must outlive this object. The app and the fake Xero
    // run on the same time, which token expiry depends on.
    explicit PushWorld(const Clock& clock) : xero(clock) {
        app.context.clock = &clock;
        FakeXeroTenant tenant{kPushTenant, "Fernbrook Ltd", {}, {}, true};
        tenant.projects.push_back(project());
        tenant.users.push_back(FakeXeroUser{kPushUser, "Sam Carter", "sam@example.com"});
        xero.add_tenant(tenant);
        team.add_member({kMemberToken, "Sam Carter", "sam@example.com", true});
        team.add_project(project());
        // One fake server answers for both the API and the identity service, hence the same
        // address twice.
        env.set("TICKTALLY_XERO_API_URL", xero.base_url());
        env.set("TICKTALLY_XERO_IDENTITY_URL", xero.base_url());
        env.set("TICKTALLY_XERO_CLIENT_ID", xero.client_id);
        env.set("TICKTALLY_TEAM_URL", team.base_url());
        app.context.services = read_service_addresses();
    }

    // Returns a new object each time, so the two fakes start with equal projects.
    static FakeXeroProject project() {
        return FakeXeroProject{kPushProject, "Website", "INPROGRESS", std::nullopt,
                               {FakeXeroTask{kPushTask, "Design", "TIME", "ACTIVE"},
                                FakeXeroTask{kPushOtherTask, "Build", "TIME", "ACTIVE"}}};
    }

    Store& store() { return *app.store; }
    std::int64_t now() const { return app.context.clock->now_ms(); }

    // The user's own connection, matched to the projects user unless `user` says otherwise.
    void connect_xero(std::optional<std::string> user = kPushUser, bool with_tokens = true) {
        insert_connection(kPushTenant, user);
        if (with_tokens) store_tokens();
    }
    void store_tokens() {
        const auto grant = xero.issue_tokens();
        // Valid for 1,800,000 ms, or 30 minutes, from the clock's current time.
        const TokenSet set{grant.access_token, grant.refresh_token, now() + 1'800'000};
        ASSERT_TRUE(app.credentials.write(kXeroTokensAccount, token_set_json(set)));
    }
    // Membership of a team whose connection matched the member.
    void join_team() {
        // The tenant id is the team's id behind a `team:` prefix, so it has to agree with the row
        // inserted next. No Xero tokens are stored on this route.
        insert_connection("team:team-1", std::string("team"));
        ASSERT_TRUE(store().with([](Db& db) {
            db.run("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at)"
                   " VALUES ('team-1', 'Fernbrook Studio', 'active', 'Sam Carter', NULL, 1, 0)");
        }));
        ASSERT_TRUE(app.credentials.write(kTeamMemberAccount, kMemberToken));
    }

    void set_setting(const std::string& key, const std::string& value) {
        ASSERT_TRUE(store().with([&](Db& db) {
            // An upsert, so a setting that already exists is replaced rather than refused.
            db.run("INSERT INTO setting (key, value) VALUES (?1, ?2)"
                   " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                   key, value);
        }));
    }

    std::int64_t add_entry(const EntrySpec& e = {}) {
        auto id = store().with([&](Db& db) {
            // Bypasses the app's own edit functions so that a test can start from states such as
            // hidden or already failed. The bound values must stay in column order.
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, xero_time_entry_id, xero_project_id, next_push_at, push_attempts, deleted_at,"
                   " created_at, updated_at)"
                   " VALUES ('manual', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0, 0)",
                   e.project_id, e.task_id, e.description, e.date, e.started_at, e.duration_seconds, e.sync_status,
                   e.xero_time_entry_id, e.xero_project_id, e.next_push_at, e.push_attempts, e.deleted_at);
            // Read inside the same store call as the insert, so the id is the one this insert
            // produced.
            return db.last_insert_rowid();
        });
        EXPECT_TRUE(id) << id.error().message;
        return id ? *id : 0;
    }

    Entry entry(std::int64_t local_id) {
        // Two layers: the outer one is empty when the store fails, the inner one when no row has
        // this id. Hidden entries are returned too.
        auto e = load_entry(store(), local_id);
        EXPECT_TRUE(e && *e) << "entry " << local_id;
        return e && *e ? **e : Entry{};
    }

    // The Projects API path of the project's time entries, or of one of them.
    static std::string time_path(const std::optional<std::string>& time_entry_id = std::nullopt) {
        std::string path = fmt::format("/projects.xro/2.0/projects/{}/time", kPushProject);
        return time_entry_id ? path + "/" + *time_entry_id : path;
    }
    std::string time_url(const std::optional<std::string>& time_entry_id = std::nullopt) const {
        return xero.base_url() + time_path(time_entry_id);
    }

    // Destroyed in reverse order, so `env` goes before the fakes whose addresses it holds, and the
    // app goes last.
    TestApp app;
    FakeXero xero;
    FakeTeamService team;
    ScopedEnv env;

private:
    // For a team, `user` is a fixed word rather than a Xero user id. An empty optional is stored
    // as NULL.
    void insert_connection(const std::string& tenant, const std::optional<std::string>& user) {
        ASSERT_TRUE(store().with([&](Db& db) {
            db.run("INSERT INTO connection (tenant_id, org_name, xero_user_id) VALUES (?1, 'Fernbrook Ltd', ?2)",
                   tenant, user);
        }));
    }
};

}  // namespace tt::test
