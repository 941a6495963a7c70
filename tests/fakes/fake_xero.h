#pragma once
// A stand-in for Xero on 127.0.0.1, written from Xero's public API documents: the identity service
// (authorize, token with the authorization-code grant and PKCE S256, refresh with rotation,
// revocation), the connections list and the Projects API (projects, tasks, projects users, time
// entries). One port serves all three hosts; point the app's address variables at base_url().
//
// Time (token expiry, the 60-calls-a-minute limit) comes from the clock it is given.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_server.h"
#include "util/clock.h"

namespace tt::test {

struct FakeXeroTask {
    std::string task_id;
    std::string name;
    std::string charge_type = "TIME";
    std::string status = "ACTIVE";
};

struct FakeXeroProject {
    std::string project_id;
    std::string name;
    std::string status = "INPROGRESS";
    std::optional<std::string> contact_id;
    std::vector<FakeXeroTask> tasks;
};

struct FakeXeroUser {
    std::string user_id;
    std::string name;
    std::string email;
};

struct FakeXeroTenant {
    std::string tenant_id;
    std::string name;
    std::vector<FakeXeroProject> projects;
    std::vector<FakeXeroUser> users;
    // False for an organisation without Xero Projects: its Projects API calls answer 401.
    bool projects_enabled = true;
    std::string tenant_type = "ORGANISATION";  // a practice: "PRACTICEMANAGER", its name may be empty (null)
    // The sign-in that connected it to the app; empty: not connected (not in the connections list). A
    // sign-in connects the organisations its user ticks (FakeXero::consent_tenants).
    std::string auth_event_id = "auth-event-0000";
    std::string updated_date_utc = "2024-01-01T00:00:00.0000000";
};

struct FakeTimeEntry {
    std::string tenant_id;
    std::string project_id;
    std::string time_entry_id;
    std::string user_id;
    std::string task_id;
    std::string date_utc;
    std::int64_t duration = 0;  // minutes
    std::string description;
    std::string date_entered_utc;
    std::string status = "ACTIVE";
};

struct FakeTokenGrant {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 1800;
    std::string id_token;
    std::string scope = "openid profile email offline_access projects";
};

class FakeXero {
public:
    explicit FakeXero(const Clock& clock);
    ~FakeXero();

    std::string base_url() const { return server_->base_url(); }

    // --- Set-up -------------------------------------------------------------------------------
    std::string client_id = "FAKECLIENTID0000000000000000000A";
    void add_tenant(FakeXeroTenant tenant);
    // The signed-in Xero user (the id token's claims).
    FakeXeroUser signed_in_user{"a1b2c3d4-0000-4000-8000-000000000001", "Sam Carter", "sam@example.com"};
    // Calls allowed per tenant in any 60 s on the clock before 429s answer.
    int minute_limit = 60;
    // Access-token lifetime handed out, in seconds.
    std::int64_t access_token_lifetime_s = 1800;
    // The redirect addresses and scopes of the app's registration: the authorize page refuses others.
    std::vector<std::string> redirect_uris{"http://localhost:47615/callback"};
    std::set<std::string> registered_scopes{"openid", "profile", "email", "offline_access", "projects"};
    // The organisations the user ticks on the consent page of the next sign-in; none set: all of them.
    std::optional<std::vector<std::string>> consent_tenants;
    // The status of a time entry's create: Xero answers 200 or 201.
    int create_status = 200;

    // Tokens as a finished sign-in would hold them, without the browser round trip.
    FakeTokenGrant issue_tokens();

    // --- Hooks --------------------------------------------------------------------------------
    // The next `times` calls of `method` on exactly `path` (raw path, no query) get `answer`, before
    // any check. Consumed in the order they were added.
    void fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times = 1);
    // Makes the next authorize request redirect back with this OAuth error instead of a code.
    void deny_next_authorization(const std::string& error);
    // What happens in Xero meanwhile: a time entry locked or invoiced, a project closed.
    void set_time_entry_status(const std::string& time_entry_id, const std::string& status);
    void set_project_status(const std::string& project_id, const std::string& status);
    // Every access token handed out so far stops working now.
    void expire_access_tokens();
    // The next request of `method` whose raw path starts with `path_prefix` is carried out, but its
    // answer is cut off part-way: the caller sees a broken connection.
    void cut_next_answer(const std::string& method, const std::string& path_prefix);
    // Refresh answers, once worked out, wait until released: what happens while one is on its way.
    void hold_refresh_answers();
    // Blocks until a refresh answer is held (at most `timeout_ms`); false when none came.
    bool wait_for_held_refresh(int timeout_ms = 10'000);
    void release_refresh_answers();

    // --- Inspection ---------------------------------------------------------------------------
    std::vector<FakeTimeEntry> time_entries() const;
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests_to(const std::string& method, const std::string& path_prefix) const;
    int rate_limited_count() const;
    // Requests answered from an idempotency key seen before, without being carried out again.
    int idempotent_replay_count() const;
    int token_refresh_count() const;
    // Whether this refresh token would still be accepted.
    bool refresh_token_valid(const std::string& refresh_token) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace tt::test
