#pragma once
// What the app reads from Xero's API replies: the connections list, and the paged lists of the
// Projects API (projects, tasks, projects users), fetched page after page until the last one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "store/xero_cache.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

// Every page asks for this many items, so that typical lists take one request.
inline constexpr std::uint32_t kXeroPageSize = 500;
// A list that claims more pages than this is refused rather than followed for ever.
inline constexpr std::uint32_t kMaxXeroPages = 1000;

// One element of the connections list: an organisation (or another kind of tenant) this login reaches.
struct XeroConnection {
    std::string tenant_id;
    std::string tenant_name;
    std::string tenant_type;  // only "ORGANISATION" is an organisation
    std::optional<std::string> auth_event_id;
    std::optional<std::string> updated_date_utc;
    bool operator==(const XeroConnection&) const = default;
};

// A Xero Projects user: the id time entries are filed under.
struct ProjectsUser {
    std::string user_id;
    std::string name;
    std::optional<std::string> email;
    bool operator==(const ProjectsUser&) const = default;
};

// Record readers. Unknown members are skipped; a member given twice, a missing required member and a
// value of the wrong kind are errors with the JSON reader's wording.
std::expected<XeroConnection, std::string> read_xero_connection(const JValue& value);
std::expected<XeroProject, std::string> read_xero_project(const JValue& value);  // tasks left empty
std::expected<XeroTask, std::string> read_xero_task(const JValue& value);
std::expected<ProjectsUser, std::string> read_projects_user(const JValue& value);
// The connections reply: a JSON list of connections.
std::expected<std::vector<XeroConnection>, std::string> read_connections(std::string_view body);

// "{list}{?|&}page={page}&pageSize=500": "&" when the list address already has a query.
std::string xero_page_url(std::string_view list_url, std::uint32_t page);

// The whole of a paged list: GETs page 1, 2, ... with the token and tenant header until the page count
// the last page read gives (1 without pagination), at most kMaxXeroPages pages. Any failing page fails
// the whole list with the request's error text or the reader's message; nothing partial comes back.
std::expected<std::vector<XeroProject>, std::string> get_all_projects(const Clock& clock, HttpClient& client,
                                                                      const std::string& access_token,
                                                                      const std::string& tenant_id,
                                                                      const std::string& list_url);
std::expected<std::vector<XeroTask>, std::string> get_all_tasks(const Clock& clock, HttpClient& client,
                                                                const std::string& access_token,
                                                                const std::string& tenant_id,
                                                                const std::string& list_url);
// The projects users list.
std::expected<std::vector<ProjectsUser>, std::string> get_all_pages(const Clock& clock, HttpClient& client,
                                                                    const std::string& access_token,
                                                                    const std::string& tenant_id,
                                                                    const std::string& list_url);

// The first user whose e-mail equals `email` after trimming white space and folding ASCII letters;
// users without an e-mail never match.
std::optional<ProjectsUser> find_user_by_email(const std::vector<ProjectsUser>& users, std::string_view email);

// One GET of the connections list (no tenant header), read as connections.
std::expected<std::vector<XeroConnection>, std::string> fetch_connections(const Clock& clock, HttpClient& client,
                                                                          const ServiceAddress& api,
                                                                          const std::string& access_token);
// The organisations among the connections, in list order.
std::vector<OrganisationRow> keep_organisations(const std::vector<XeroConnection>& connections);

}  // namespace tt
