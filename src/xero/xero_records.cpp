#include "xero/xero_records.h"

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "util/trim.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

// Reads the members an object may have, each at most once; members not asked for are skipped.
class Members {
public:
    Members(const JValue& object, std::string_view record) : object_(object), record_(record) {}

    std::expected<void, std::string> check_object() const {
        if (!object_.is_object()) return std::unexpected(invalid_type(object_, fmt::format("struct {}", record_)));
        return {};
    }

    std::expected<std::string, std::string> text(std::string_view name) const {
        auto member = find_member(object_, name);
        if (!member) return std::unexpected(member.error());
        if (!*member) return std::unexpected(fmt::format("missing field `{}`", name));
        return read_string(**member);
    }

    // Absent and null are both none.
    std::expected<std::optional<std::string>, std::string> opt_text(std::string_view name) const {
        auto member = find_member(object_, name);
        if (!member) return std::unexpected(member.error());
        if (!*member || (*member)->is_null()) return std::optional<std::string>();
        auto value = read_string(**member);
        if (!value) return std::unexpected(value.error());
        return std::optional<std::string>(std::move(*value));
    }

private:
    const JValue& object_;
    std::string_view record_;
};

#define TT_TRY_ASSIGN(target, expr)                          \
    do {                                                     \
        auto tt_value_ = (expr);                             \
        if (!tt_value_) return std::unexpected(tt_value_.error()); \
        (target) = std::move(*tt_value_);                    \
    } while (false)

// One page: {"pagination": {"pageCount": n} | null | absent, "items": [...]}. Appends the items through
// `add` and answers the page count (1 without pagination).
std::expected<std::uint32_t, std::string> read_page(std::string_view body,
                                                    const std::function<std::expected<void, std::string>(const JValue&)>& add) {
    auto parsed = parse_json(body);
    if (!parsed) return std::unexpected(parsed.error());
    Members page(*parsed, "Paged");
    if (auto ok = page.check_object(); !ok) return std::unexpected(ok.error());

    auto pagination = find_member(*parsed, "pagination");
    if (!pagination) return std::unexpected(pagination.error());
    std::uint32_t page_count = 1;
    if (*pagination && !(*pagination)->is_null()) {
        const JValue& p = **pagination;
        if (!p.is_object()) return std::unexpected(invalid_type(p, "struct Pagination"));
        auto count = find_member(p, "pageCount");
        if (!count) return std::unexpected(count.error());
        if (!*count) return std::unexpected(std::string("missing field `pageCount`"));
        auto value = read_u32(**count);
        if (!value) return std::unexpected(value.error());
        page_count = *value;
    }

    auto items = find_member(*parsed, "items");
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(std::string("missing field `items`"));
    if ((*items)->kind != JValue::Kind::Array) return std::unexpected(invalid_type(**items, "a sequence"));
    for (const JValue& item : (*items)->items)
        if (auto ok = add(item); !ok) return std::unexpected(ok.error());
    return page_count;
}

template <class T>
std::expected<std::vector<T>, std::string> fetch_paged(const Clock& clock, HttpClient& client,
                                                       const std::string& access_token, const std::string& tenant_id,
                                                       const std::string& list_url,
                                                       std::expected<T, std::string> (*reader)(const JValue&)) {
    std::vector<T> out;
    const auto add = [&](const JValue& item) -> std::expected<void, std::string> {
        auto record = reader(item);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
        return {};
    };
    for (std::uint32_t page = 1;; ++page) {
        if (page > kMaxXeroPages)
            return std::unexpected(fmt::format("{} has more than {} pages; stopped reading it.", list_url, kMaxXeroPages));
        XeroRequest request{"GET", access_token, xero_page_url(list_url, page), tenant_id, std::nullopt, 0};
        auto body = send_xero_request(clock, client, std::move(request));
        if (!body) return std::unexpected(body.error().message);
        auto page_count = read_page(*body, add);
        if (!page_count) return std::unexpected(page_count.error());
        if (page >= *page_count) return out;
    }
}

bool same_address(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A text member as far as it reads: none when it is absent, given twice or of another kind.
std::optional<std::string> loose_text(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member || !*member || (*member)->kind != JValue::Kind::String) return std::nullopt;
    return (*member)->s;
}

// A connection of another kind than an organisation (a Practice Manager practice, say), or none for
// one that names itself an organisation, or might be one. Xero's schema requires no member, and such
// a tenant may come without a name: it is never listed or chosen, so it is read only as far as it
// reads, and one without a readable id is left out (empty id). An organisation is read strictly.
std::optional<XeroConnection> other_tenant(const JValue& item) {
    if (!item.is_object()) return std::nullopt;
    auto type = find_member(item, "tenantType");
    if (!type) return std::nullopt;  // given twice: the strict reader names the fault
    if (*type && (*type)->kind == JValue::Kind::String && (*type)->s == "ORGANISATION") return std::nullopt;
    // Absent, null or another kind of value: no organisation either.
    XeroConnection c;
    c.tenant_id = loose_text(item, "tenantId").value_or("");
    c.tenant_name = loose_text(item, "tenantName").value_or("");
    c.tenant_type = loose_text(item, "tenantType").value_or("");
    c.auth_event_id = loose_text(item, "authEventId");
    c.updated_date_utc = loose_text(item, "updatedDateUtc");
    return c;
}

}  // namespace

std::expected<XeroConnection, std::string> read_xero_connection(const JValue& value) {
    Members m(value, "Connection");
    if (auto ok = m.check_object(); !ok) return std::unexpected(ok.error());
    XeroConnection c;
    TT_TRY_ASSIGN(c.tenant_id, m.text("tenantId"));
    TT_TRY_ASSIGN(c.tenant_name, m.text("tenantName"));
    TT_TRY_ASSIGN(c.tenant_type, m.text("tenantType"));
    TT_TRY_ASSIGN(c.auth_event_id, m.opt_text("authEventId"));
    TT_TRY_ASSIGN(c.updated_date_utc, m.opt_text("updatedDateUtc"));
    return c;
}

std::expected<XeroProject, std::string> read_xero_project(const JValue& value) {
    Members m(value, "XeroProject");
    if (auto ok = m.check_object(); !ok) return std::unexpected(ok.error());
    XeroProject p;
    TT_TRY_ASSIGN(p.project_id, m.text("projectId"));
    TT_TRY_ASSIGN(p.name, m.text("name"));
    TT_TRY_ASSIGN(p.status, m.text("status"));
    return p;
}

std::expected<XeroTask, std::string> read_xero_task(const JValue& value) {
    Members m(value, "XeroTask");
    if (auto ok = m.check_object(); !ok) return std::unexpected(ok.error());
    XeroTask t;
    TT_TRY_ASSIGN(t.task_id, m.text("taskId"));
    TT_TRY_ASSIGN(t.name, m.text("name"));
    TT_TRY_ASSIGN(t.charge_type, m.text("chargeType"));
    TT_TRY_ASSIGN(t.status, m.text("status"));
    return t;
}

std::expected<ProjectsUser, std::string> read_projects_user(const JValue& value) {
    Members m(value, "ProjectsUser");
    if (auto ok = m.check_object(); !ok) return std::unexpected(ok.error());
    ProjectsUser u;
    TT_TRY_ASSIGN(u.user_id, m.text("userId"));
    TT_TRY_ASSIGN(u.name, m.text("name"));
    TT_TRY_ASSIGN(u.email, m.opt_text("email"));
    return u;
}

#undef TT_TRY_ASSIGN

std::expected<std::vector<XeroConnection>, std::string> read_connections(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->kind != JValue::Kind::Array) return std::unexpected(invalid_type(*parsed, "a sequence"));
    std::vector<XeroConnection> out;
    out.reserve(parsed->items.size());
    for (const JValue& item : parsed->items) {
        if (auto other = other_tenant(item)) {
            if (!other->tenant_id.empty()) out.push_back(std::move(*other));
            continue;
        }
        auto c = read_xero_connection(item);
        if (!c) return std::unexpected(c.error());
        out.push_back(std::move(*c));
    }
    return out;
}

std::string xero_page_url(std::string_view list_url, std::uint32_t page) {
    const char* separator = list_url.find('?') != std::string_view::npos ? "&" : "?";
    return fmt::format("{}{}page={}&pageSize={}", list_url, separator, page, kXeroPageSize);
}

std::expected<std::vector<XeroProject>, std::string> get_all_projects(const Clock& clock, HttpClient& client,
                                                                      const std::string& access_token,
                                                                      const std::string& tenant_id,
                                                                      const std::string& list_url) {
    return fetch_paged<XeroProject>(clock, client, access_token, tenant_id, list_url, &read_xero_project);
}

std::expected<std::vector<XeroTask>, std::string> get_all_tasks(const Clock& clock, HttpClient& client,
                                                                const std::string& access_token,
                                                                const std::string& tenant_id,
                                                                const std::string& list_url) {
    return fetch_paged<XeroTask>(clock, client, access_token, tenant_id, list_url, &read_xero_task);
}

std::expected<std::vector<ProjectsUser>, std::string> get_all_pages(const Clock& clock, HttpClient& client,
                                                                    const std::string& access_token,
                                                                    const std::string& tenant_id,
                                                                    const std::string& list_url) {
    return fetch_paged<ProjectsUser>(clock, client, access_token, tenant_id, list_url, &read_projects_user);
}

std::optional<ProjectsUser> find_user_by_email(const std::vector<ProjectsUser>& users, std::string_view email) {
    const std::string_view wanted = trim_white_space(email);
    for (const ProjectsUser& user : users) {
        if (!user.email) continue;
        if (same_address(trim_white_space(*user.email), wanted)) return user;
    }
    return std::nullopt;
}

std::expected<std::vector<XeroConnection>, std::string> fetch_connections(const Clock& clock, HttpClient& client,
                                                                          const ServiceAddress& api,
                                                                          const std::string& access_token) {
    auto url = connections_url(api);
    if (!url) return std::unexpected(url.error());
    XeroRequest request{"GET", access_token, *url, std::nullopt, std::nullopt, 0};
    auto body = send_xero_request(clock, client, std::move(request));
    if (!body) return std::unexpected(body.error().message);
    return read_connections(*body);
}

std::vector<OrganisationRow> keep_organisations(const std::vector<XeroConnection>& connections) {
    std::vector<OrganisationRow> out;
    for (const XeroConnection& c : connections)
        if (c.tenant_type == "ORGANISATION") out.push_back(OrganisationRow{c.tenant_id, c.tenant_name});
    return out;
}

}  // namespace tt
