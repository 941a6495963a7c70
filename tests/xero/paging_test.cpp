/*
 * Reads paged user lists from a fake Xero whose answers are scripted beforehand, and checks the
 * helpers for page addresses, user lookup and tenant lists on plain values. A paging test queues
 * its bodies first, then runs the real get_all_pages through the fixture, and last compares the
 * users or the error text with the requests the fake recorded. The order matters, because a queued
 * answer is used up by the next matching request.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "net/http.h"
#include "xero/xero_records.h"
#include "xero_fixture.h"

namespace tt {
namespace {

using test::CannedAnswer;
using test::kTenant;

// fail_next accepts any answer, so a 200 built here scripts a good page just as a 500 scripts a
// failing one.
CannedAnswer canned(int status, std::string body) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

constexpr const char* kUsersPath = "/projects.xro/2.0/projectsusers";

// Both arguments go in as raw JSON, so "null" gives "pagination":null and the caller writes the
// commas between items. The doubled braces are how fmt prints single ones.
std::string users_page(std::string_view pagination, std::string_view items) {
    return fmt::format(R"({{"pagination":{},"items":[{}]}})", pagination, items);
}
std::string user(std::string_view id) {
    return fmt::format(R"({{"userId":"{}","name":"User {}","email":"{}@example.com"}})", id, id, id);
}

class PagingTest : public ::testing::Test {
protected:
    // Body n answers request n. A test that queues fewer bodies than the pages it announces would
    // leave the later requests to the fake's ordinary answers.
    void answer_pages(const std::vector<std::string>& bodies) {
        for (const auto& body : bodies) fx.xero.fail_next("GET", kUsersPath, canned(200, body));
    }
    std::expected<std::vector<ProjectsUser>, std::string> read_users(const std::string& list_url) {
        return get_all_pages(fx.clock, client, fx.tokens.access_token, kTenant, list_url);
    }
    std::string users_url() const { return fx.projects_base() + "/projectsusers"; }
    // Targets are path plus query in the order of arrival, so one comparison checks both which
    // pages were asked for and their sequence.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : fx.xero.requests_to("GET", kUsersPath)) out.push_back(r.target);
        return out;
    }

    // Requests add up in this fake for the whole test, so a count from targets() covers each read
    // made before it.
    test::XeroFixture fx;
    HttpClient client;
};

TEST_F(PagingTest, FollowsThePageCountOfEachPageAndKeepsTheOrder) {
    // Only pageCount drives the loop: 3 gives requests for pages 1, 2 and 3. The second page adds
    // no users yet must not end the read, and the third leaves out its own page number.
    answer_pages({users_page(R"({"page":1,"pageCount":3})", user("a") + "," + user("b")),
                  users_page(R"({"page":2,"pageCount":3,"itemCount":4})", ""),
                  users_page(R"({"pageCount":3})", user("c") + "," + user("d"))});
    auto users = read_users(users_url());
    ASSERT_TRUE(users) << users.error();
    std::vector<std::string> ids;
    for (const auto& u : *users) ids.push_back(u.user_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{kUsersPath + std::string("?page=1&pageSize=500"),
                                                   kUsersPath + std::string("?page=2&pageSize=500"),
                                                   kUsersPath + std::string("?page=3&pageSize=500")}));
    // Every page carries the tenant header.
    for (const auto& r : fx.xero.requests_to("GET", kUsersPath)) EXPECT_EQ(r.headers.at("xero-tenant-id"), kTenant);
}

TEST_F(PagingTest, OnePageWhenThereIsNothingToFollow) {
    for (const char* pagination : {"null", R"({"pageCount":0})", R"({"pageCount":1})"}) {
        SCOPED_TRACE(pagination);
        // A fresh fake for each case keeps the request count at 1; with the shared one the second
        // case would already see 2.
        test::XeroFixture fresh;
        HttpClient fresh_client;
        fresh.xero.fail_next("GET", kUsersPath, canned(200, users_page(pagination, user("a"))));
        auto users = get_all_pages(fresh.clock, fresh_client, fresh.tokens.access_token, kTenant,
                                   fresh.projects_base() + "/projectsusers");
        ASSERT_TRUE(users) << users.error();
        EXPECT_EQ(users->size(), 1u);
        EXPECT_EQ(fresh.xero.requests_to("GET", kUsersPath).size(), 1u);
    }
    // No pagination member at all.
    answer_pages({R"({"items":[]})"});
    // The shared fake has had no request until here, because the loop used its own, so one target
    // means one page.
    ASSERT_TRUE(read_users(users_url()));
    EXPECT_EQ(targets().size(), 1u);
}

TEST_F(PagingTest, AnAddressWithAQueryGetsTheAmpersand) {
    // An address that already holds a "?" gets "&page=", a plain one gets "?page=". The caller's
    // own query stays in front in both cases.
    EXPECT_EQ(xero_page_url("https://x/projects?states=INPROGRESS", 2),
              "https://x/projects?states=INPROGRESS&page=2&pageSize=500");
    EXPECT_EQ(xero_page_url("https://x/projects/p/tasks", 1), "https://x/projects/p/tasks?page=1&pageSize=500");
    answer_pages({users_page("null", "")});
    ASSERT_TRUE(read_users(users_url() + "?keep=1"));
    EXPECT_EQ(targets(), std::vector<std::string>{kUsersPath + std::string("?keep=1&page=1&pageSize=500")});
}

TEST_F(PagingTest, AFailingPageFailsTheWholeList) {
    // Page 1 is good and announces 3 pages, page 2 answers 500. The user already read from page 1
    // is not returned as a partial list, and page 3 is not requested, hence 2 targets.
    answer_pages({users_page(R"({"pageCount":3})", user("a"))});
    fx.xero.fail_next("GET", kUsersPath, canned(500, R"({"Message":"down"})"));
    auto users = read_users(users_url());
    ASSERT_FALSE(users);
    // The error names the full address of the failing page and repeats the body as received, so a
    // reader can tell which page broke.
    EXPECT_EQ(users.error(), fmt::format("GET {}?page=2&pageSize=500 failed (500 Internal Server Error): {}",
                                         users_url(), R"({"Message":"down"})"));
    EXPECT_EQ(targets().size(), 2u);
}

TEST_F(PagingTest, RecordsThatDoNotReadFailTheList) {
    struct Case {
        std::string body;
        std::string error_start;
    };
    // A null pagination means a single page, but a pagination object must carry pageCount, and as
    // an unsigned 32-bit number: -1 is refused. Repeated members are an error too, where the last
    // one could otherwise win silently.
    const std::vector<Case> cases = {
        {users_page(R"({"page":1})", user("a")), "missing field `pageCount`"},
        {users_page("null", R"({"name":"No Id"})"), "missing field `userId`"},
        {users_page("null", R"({"userId":"a","userId":"b","name":"Twice"})"), "duplicate field `userId`"},
        {users_page("null", R"({"userId":7,"name":"Number"})"), "invalid type: integer `7`"},
        {users_page(R"({"pageCount":-1})", ""), "invalid value: integer `-1`, expected u32"},
        {R"({"pagination":null})", "missing field `items`"},
        {"{\"items\":[]} trailing", ""},
    };
    // Each round queues one answer and fails on it, so nothing is left over for the next body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer_pages({c.body});
        auto users = read_users(users_url());
        ASSERT_FALSE(users);
        EXPECT_TRUE(users.error().starts_with(c.error_start)) << users.error();
    }
}

TEST_F(PagingTest, OptionalEmailMayBeNullOrAbsentAndUnknownMembersAreSkipped) {
    answer_pages({users_page(R"({"pageCount":1,"pageSize":500})",
                             R"({"userId":"a","name":"A","email":null},{"userId":"b","name":"B","extra":{"x":1}})")});
    auto users = read_users(users_url());
    ASSERT_TRUE(users) << users.error();
    // A null email and an absent one both read as nullopt. The unknown "extra" member is skipped
    // together with the object inside it.
    EXPECT_EQ(*users, (std::vector<ProjectsUser>{{"a", "A", std::nullopt}, {"b", "B", std::nullopt}}));
}

TEST_F(PagingTest, StopsWithAFailureAfterAThousandPages) {
    // Every page claims there are more than the app will ever follow.
    const std::string endless = users_page(R"({"pageCount":4294967295})", user("a"));
    // 4294967295 is the largest 32-bit count, so it parses and only the page limit can stop the
    // read. The 5 spare answers let a reader that ran past the limit go on, which the request
    // count below would then show.
    fx.xero.fail_next("GET", kUsersPath, canned(200, endless), static_cast<int>(kMaxXeroPages) + 5);
    auto users = read_users(users_url());
    ASSERT_FALSE(users);
    // Reaching the limit is an error, not a list cut short: the 1000 users read so far are
    // dropped.
    EXPECT_EQ(users.error(), fmt::format("{} has more than 1000 pages; stopped reading it.", users_url()));
    EXPECT_EQ(fx.xero.requests_to("GET", kUsersPath).size(), kMaxXeroPages);
}

TEST(FindUserByEmail, MatchesTrimmedAddressesFoldingOnlyAsciiLetters) {
    // The order matters: "sam" and "sam-2" are equal once trimmed and folded, and the first one is
    // expected. "no-mail" comes first of all to show that a missing email matches nothing, not
    // even a blank search.
    const std::vector<ProjectsUser> users = {
        {"no-mail", "No Mail", std::nullopt},
        {"sam", "Sam", "  Sam@Example.COM\t"},
        {"sam-2", "Sam Again", "sam@example.com"},
        {"eva", "Éva", "éva@example.com"},
        {"blank", "Blank", "   "},
    };
    struct Case {
        const char* email;
        std::optional<std::string> user_id;
    };
    // Trimming covers the no-break space as well as blanks and tabs. Folding stops at A to Z, so
    // "EXAMPLE" matches "example" while "É" does not match "é".
    for (const Case& c : std::vector<Case>{{"sam@example.com", "sam"},
                                          {"\u00a0SAM@EXAMPLE.com ", "sam"},
                                          {"éva@EXAMPLE.com", "eva"},
                                          {"ÉVA@example.com", std::nullopt},
                                          {"sam@example.co", std::nullopt},
                                          {"  ", "blank"}}) {
        SCOPED_TRACE(c.email);
        auto found = find_user_by_email(users, c.email);
        EXPECT_EQ(found ? std::optional<std::string>(found->user_id) : std::nullopt, c.user_id);
    }
}

TEST(Connections, ReadsTheListAndKeepsOnlyOrganisations) {
    auto list = read_connections(
        R"([{"id":"c1","tenantId":"t1","tenantName":"Acme","tenantType":"ORGANISATION","authEventId":"e1","updatedDateUtc":null},
            {"tenantId":"t2","tenantName":"Practice","tenantType":"PRACTICEMANAGER"},
            {"tenantId":"t3","tenantName":"Lower","tenantType":"organisation"}])");
    ASSERT_TRUE(list) << list.error();
    // Reading keeps tenants of all types; keep_organisations filters afterwards, by exact text, so
    // "organisation" in lower case is dropped.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], (XeroConnection{"t1", "Acme", "ORGANISATION", "e1", std::nullopt}));
    EXPECT_EQ(keep_organisations(*list), (std::vector<OrganisationRow>{{"t1", "Acme"}}));

    // An organisation is read strictly: one without a name fails the list.
    auto nameless = read_connections(R"([{"tenantId":"t1","tenantName":null,"tenantType":"ORGANISATION"}])");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error(), "invalid type: null, expected a string");
    // A repeated member fails the list, and so does a single object where an array is expected.
    EXPECT_FALSE(read_connections(R"([{"tenantId":"t1","tenantType":"ORGANISATION","tenantType":"ORGANISATION"}])"));
    EXPECT_FALSE(read_connections(R"({"tenantId":"t1"})"));
}

TEST(Connections, TenantsOfOtherTypesAreReadOnlyAsFarAsTheyRead) {
    // Xero's schema requires no member: a practice may come without a name, or without a type.
    auto list = read_connections(
        R"([{"tenantId":"p1","tenantName":null,"tenantType":"PRACTICEMANAGER","authEventId":null},
            {"tenantId":"p2"},
            {"tenantName":"no id","tenantType":"PRACTICE"},
            {"tenantId":7,"tenantType":null},
            {"tenantId":"t1","tenantName":"Acme","tenantType":"ORGANISATION"}])");
    ASSERT_TRUE(list) << list.error();
    // Five entries give three: those with no tenantId or a numeric one are left out instead of
    // failing the list. "p2" stays, with empty text for its name and type.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], (XeroConnection{"p1", "", "PRACTICEMANAGER", std::nullopt, std::nullopt}));
    EXPECT_EQ((*list)[1], (XeroConnection{"p2", "", "", std::nullopt, std::nullopt}));
    EXPECT_EQ(keep_organisations(*list), (std::vector<OrganisationRow>{{"t1", "Acme"}}));
}

}  // namespace
}  // namespace tt
