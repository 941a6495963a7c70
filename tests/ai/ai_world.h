#pragma once
// A store with AI settings, the two fake AI services behind their address variables, and small
// writers of the rows that descriptions are made from (entries, activity, drafts, repositories).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/backends.h"
#include "fakes/fake_ai.h"
#include "net/http.h"
#include "net/services.h"
#include "store/tracking_settings.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt::test {

inline constexpr const char* kTestKey = "sk-ant-test-0123456789abcd";
inline constexpr const char* kMemberToken = "member-token-1";

// One request through the app's transport, to the addresses the environment gives at the call.
inline std::expected<std::string, std::string> request_description(const AiBackend& backend, const DescribeInput& input) {
    return request_ai_description(curl_transport(), read_service_addresses().anthropic, backend, input);
}

class AiWorld {
public:
    AiWorld() {
        env.set("TICKTALLY_ANTHROPIC_URL", anthropic.base_url());
        env.set("TICKTALLY_DESCRIBE_URL", service.base_url());
        // The context read the addresses when it was made, before the fakes were there.
        app.context.services = read_service_addresses();
        anthropic.add_key(kTestKey);
        service.add_member(kMemberToken);
    }

    Store& store() { return *app.store; }

    void set_ai(bool on, bool own_key, bool on_clock_off = false, AiModel model = AiModel::Haiku) {
        TrackingSettings settings = load_tracking_settings(store());
        settings.ai = AiSettings{on, own_key, model, on_clock_off};
        ASSERT_TRUE(save_tracking_settings(store(), settings));
    }
    void set_use_git(bool on) {
        TrackingSettings settings = load_tracking_settings(store());
        settings.use_git = on;
        ASSERT_TRUE(save_tracking_settings(store(), settings));
    }
    // AI on with the user's own key, stored in the keychain.
    void use_own_key(AiModel model = AiModel::Haiku) {
        set_ai(true, true, false, model);
        ASSERT_TRUE(app.credentials.write(kAnthropicKeyAccount, kTestKey));
    }
    // AI on through the describing service, as a member of a team.
    void use_service() {
        set_ai(true, false);
        join_team();
        ASSERT_TRUE(app.credentials.write("team-member", kMemberToken));
    }
    void join_team() {
        ASSERT_TRUE(store().with([](Db& db) {
            db.run("INSERT INTO team (team_id, name, status, member_name, email, matched, checked_at)"
                   " VALUES ('team-1', 'Fernbrook Studio', 'active', 'Sam', NULL, 1, 0)");
        }));
    }
    void set_rounding(std::optional<std::int64_t> minutes) {
        ASSERT_TRUE(store().with([&](Db& db) {
            if (minutes) db.run("INSERT OR REPLACE INTO setting (key, value) VALUES ('rounding_minutes', ?1)", std::to_string(*minutes));
            else db.run("DELETE FROM setting WHERE key = 'rounding_minutes'");
        }));
    }

    std::int64_t add_entry(std::optional<std::int64_t> started_at, std::int64_t seconds, const std::string& description = "",
                           const std::string& sync_status = "pending") {
        auto id = store().with([&](Db& db) {
            db.run("INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,"
                   " sync_status, created_at, updated_at) VALUES ('manual', 'p-1', 't-1', ?1, '2026-12-16', ?2, ?3, ?4, 0, 0)",
                   description, started_at, seconds, sync_status);
            return db.last_insert_rowid();
        });
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
    void add_activity(const std::string& app_name, const std::string& title, std::int64_t from, std::int64_t to) {
        ASSERT_TRUE(store().with([&](Db& db) {
            db.run("INSERT INTO activity (app_name, title, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)", app_name, title,
                   from, to);
        }));
    }
    std::int64_t add_draft(std::int64_t from, std::int64_t to, const std::string& description = "",
                           const std::string& kind = "activity", const std::string& state = "open",
                           const std::string& commits_json = "[]") {
        auto id = store().with([&](Db& db) {
            db.run("INSERT INTO draft (date, started_at, ended_at, description, sources, project_id, task_id, state,"
                   " commits, kind, created_at, updated_at) VALUES ('2026-12-16', ?1, ?2, ?3, 'Code', 'p-1', 't-1', ?4, ?5,"
                   " ?6, 0, 0)",
                   from, to, description, state, commits_json, kind);
            return db.last_insert_rowid();
        });
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
    std::string entry_description(std::int64_t id) {
        auto text = store().with([&](Db& db) {
            auto q = db.prepare("SELECT description FROM entry WHERE local_id = ?1");
            q.bind(1, id);
            return q.step() ? q.text(0) : std::string("<missing>");
        });
        return text ? *text : "<error>";
    }

    TestApp app;
    FakeAnthropic anthropic;
    FakeDescribeService service;
    ScopedEnv env;
};

}  // namespace tt::test
