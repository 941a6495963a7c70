/*
 * Answers a small part of Xero's sign-in and Projects API over a local HTTP server, from state
 * held in memory. Requests enter through the handler set up in the FakeXero constructor, which
 * passes them to Impl::handle; that logs the request, tries the canned answers, then routes to the
 * identity, connections or projects code. A sign-in makes a grant, and the access and refresh
 * tokens point back to it, so revoking the grant ends them together. One mutex guards the shared
 * state, and the public methods take it too, so a test can change or read things while the server
 * runs. Two effects come after the routing, when the work is already done: cutting the answer
 * short and holding back a refresh answer.
 */
#include "fakes/fake_xero.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace tt::test {

namespace {

using json = nlohmann::ordered_json;

// An authorization code is still accepted at exactly 300,000 ms of age and refused one millisecond
// later, because token() compares with a strict less-than.
constexpr std::int64_t kCodeLifetimeMs = 5 * 60 * 1000;
// What issue_tokens() signs in with. It contains offline_access, so those tokens come with a
// refresh token.
constexpr std::string_view kFullScope = "openid profile email offline_access projects";
constexpr std::int64_t kMinuteMs = 60'000;
// The refusal text in read_entry_body spells this limit out as 59940, so the two have to change
// together.
constexpr std::int64_t kMaxDurationMinutes = 59'940;

// Encodes with the URL alphabet and no '=' padding, the form that JWT segments and PKCE challenges
// use. A 32-byte digest gives ten full groups and two bytes over, so 40 + 3 = 43 characters.
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // The step through unsigned char matters: where char is signed, a byte of 0x80 or more would
    // otherwise be sign-extended and spoil the neighbouring bits of n.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
    // around for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left over gives two characters: "f" is 0x66, n is 0x660000, the top six bits are 25
    // ('Z') and the next six are 32 ('g'), so "Zg".
    if (bytes.size() - i == 1) {
        const unsigned n = byte(i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

// Returns the 32 raw digest bytes, not hex text, because a PKCE challenge is the base64url form of
// the raw bytes.
std::string sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string utc_text(std::int64_t epoch_ms) {
    // Whole seconds only: the division drops the milliseconds, so 1,500 gives
    // "1970-01-01T00:00:01Z".
    const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// "2024-03-01T09:30:00Z", optionally with fractional seconds.
bool is_utc_date_time(const std::string& text) {
    // Nineteen characters of shape plus the closing Z make 20. This check is also what makes the
    // indexing of text[i] below valid, including text[19] just after the shape.
    if (text.size() < 20) return false;
    // Each 'd' stands for a digit and other characters must match as they are. This tests the
    // shape and not the calendar, so a month of 13 passes.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kShape[i]) return false;
    }
    std::size_t i = kShape.size();
    if (text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    // The length is compared first, so text[i] is not read when the fractional digits run to the
    // end of the text. Anything after the Z, or an offset such as +00:00 in its place, is refused.
    return i + 1 == text.size() && text[i] == 'Z';
}

void send_json(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

// The problem-details body the Projects API answers failures with.
void send_problem(httplib::Response& response, int status, std::string_view title, std::string_view detail) {
    send_json(response, status, json{{"type", nullptr}, {"title", title}, {"status", status}, {"detail", detail}});
}

// The body the Projects API gives a refused change of a time entry or project.
void send_model_error(httplib::Response& response, int status, std::string_view message, std::string_view field,
                      std::string_view problem) {
    send_json(response, status, json{{"Message", message}, {"ModelState", {{field, json::array({problem})}}}});
}

// The status is 400 for each OAuth error sent from here, invalid_client included; callers tell the
// cases apart by the error word.
void send_oauth_error(httplib::Response& response, std::string_view error) {
    send_json(response, 400, json{{"error", error}});
}

// A missing parameter and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string query_param(const httplib::Request& request, const std::string& name) {
    return request.has_param(name.c_str()) ? request.get_param_value(name.c_str()) : std::string();
}

}  // namespace

// The server's whole state and its request handling. handle() and take_cut() lock the mutex
// themselves; the other methods expect the caller to hold it. The mutex is not recursive, so
// calling either of those two with the lock held would deadlock.
struct FakeXero::Impl {
    // Keeps a reference to the clock, so the clock has to outlive this object. Expiry times and
    // the rate limit follow that clock and not the wall clock.
    explicit Impl(const Clock& c) : clock(c) {}

    // Looked up by the full token text. The grant number lets revoke() find the access tokens that
    // belong to a refresh token.
    struct AccessToken {
        std::int64_t expires_at_ms;
        int grant;
    };
    // What the authorize step saw, kept so that token() can check that the exchange comes from the
    // same flow: same redirect URI, and a verifier that hashes to the challenge.
    struct AuthCode {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
        std::string scope;
        std::int64_t expires_at_ms;
    };

    const Clock& clock;
    mutable std::mutex mutex;
    // A copy of the owner's public client_id, renewed under the lock before each request and in
    // issue_tokens(), so a test may change that field between requests.
    std::string client_id;
    std::vector<FakeXeroTenant> tenants;
    std::vector<FakeTimeEntry> entries;
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, int> refresh_tokens;  // valid refresh token -> grant
    std::map<int, bool> grants;                 // grant -> revoked
    struct GrantInfo {
        std::string auth_event_id;  // the sign-in that made it
        std::string scope;          // as asked for at the authorize page
    };
    std::map<int, GrantInfo> grant_info;
    int next_event = 1;
    std::map<std::string, AuthCode> codes;
    std::deque<CannedRoute> canned;
    std::optional<std::string> denial;
    std::vector<FakeRequest> log;
    std::map<std::string, std::deque<std::int64_t>> windows;  // tenant -> call instants in the last minute
    int rate_limited = 0;
    int refreshes = 0;
    std::map<std::string, std::pair<int, std::string>> idempotent;  // tenant and key -> status, body
    int replays = 0;
    std::deque<std::pair<std::string, std::string>> cuts;  // method, path prefix
    bool hold_refreshes = false;
    // Counts up and is not lowered on release, so once a refresh has been held,
    // wait_for_held_refresh() succeeds at once from then on.
    int held_refreshes = 0;
    std::condition_variable held_changed;
    // Shared by ids and tokens. It is what keeps tokens distinct while a test's clock stands
    // still.
    int next_id = 1;
    int next_grant = 1;
    std::string base;
    FakeXero* owner = nullptr;

    // Spends the oldest matching cut, one per answer. The method must be equal, while the path
    // needs only to begin with the stored prefix.
    bool take_cut(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        for (auto it = cuts.begin(); it != cuts.end(); ++it) {
            if (it->first == request.method && request.path.starts_with(it->second)) {
                cuts.erase(it);
                return true;
            }
        }
        return false;
    }

    std::string new_id() {
        return fmt::format("00000000-0000-4000-8000-{:012d}", next_id++);
    }
    std::string new_token(std::string_view kind) {
        return fmt::format("{}-{}-{:06d}", kind, clock.now_ms(), next_id++);
    }

    // Compares whole words, so a longer scope that merely contains the wanted text does not count.
    static bool has_scope(const std::string& scope, std::string_view wanted) {
        std::istringstream words(scope);
        std::string word;
        while (words >> word)
            if (word == wanted) return true;
        return false;
    }

    // A new sign-in (authentication event): the organisations the user ticks on the consent page are
    // connected by it. Answers its grant.
    int sign_in(const std::string& scope) {
        const int grant = next_grant++;
        grants[grant] = false;
        const std::string event = fmt::format("auth-event-{:04d}", next_event++);
        grant_info[grant] = {event, scope};
        // No list at all means every organisation is ticked; an empty list means none is. An
        // organisation that is not ticked keeps the event of an earlier sign-in, so it stays
        // connected.
        const auto& ticked = owner->consent_tenants;
        for (auto& t : tenants)
            if (!ticked || std::find(ticked->begin(), ticked->end(), t.tenant_id) != ticked->end())
                t.auth_event_id = event;
        // The choice holds for one sign-in; the next one connects every organisation again unless
        // the test sets a new list.
        owner->consent_tenants.reset();
        return grant;
    }

    // An access token as Xero hands it out: a JWT whose payload names the sign-in that made the grant.
    std::string access_jwt(int grant) {
        // The claims are for the client to read. This server finds a token by its full text in
        // access_tokens and does not check the signature. The fresh jti makes two tokens issued in
        // the same second differ, without which the second would overwrite the first in that map.
        const auto now_s = clock.now_ms() / 1000;
        const auto& info = grant_info[grant];
        json scopes = json::array();
        std::istringstream words(info.scope);
        for (std::string word; words >> word;) scopes.push_back(word);
        json claims{{"nbf", now_s},
                    {"exp", now_s + owner->access_token_lifetime_s},
                    {"iss", base + "/identity"},
                    {"aud", base + "/identity/resources"},
                    {"client_id", client_id},
                    {"sub", "sub-" + owner->signed_in_user.user_id},
                    {"auth_time", now_s},
                    {"xero_userid", owner->signed_in_user.user_id},
                    {"global_session_id", fmt::format("session-{}", grant)},
                    {"jti", new_token("jti")},
                    {"authentication_event_id", info.auth_event_id},
                    {"scope", scopes}};
        return base64url(json{{"alg", "RS256"}, {"kid", "fake"}, {"typ", "JWT"}}.dump()) + "." +
               base64url(claims.dump()) + "." + base64url("not-a-real-signature");
    }

    // Issues the tokens of one grant. sign_in() must have filled grant_info for it first, since a
    // lookup of an unknown grant would quietly add an entry with no scope. The two sign-in paths
    // ask for an ID token and the refresh path does not.
    FakeTokenGrant grant_tokens(int grant, bool with_id_token) {
        FakeTokenGrant out;
        out.access_token = access_jwt(grant);
        out.expires_in = owner->access_token_lifetime_s;
        out.scope = grant_info[grant].scope;
        // Lifetimes are in seconds and the clock in milliseconds: with expires_in at 1800, the
        // token ends 1,800,000 ms from now.
        access_tokens[out.access_token] = {clock.now_ms() + out.expires_in * 1000, grant};
        // Only a grant that asked for offline access can be refreshed.
        if (has_scope(grant_info[grant].scope, "offline_access")) {
            out.refresh_token = new_token("rt");
            refresh_tokens[out.refresh_token] = grant;
        }
        if (with_id_token) {
            const auto now_s = clock.now_ms() / 1000;
            const auto& user = owner->signed_in_user;
            // The name splits at its first space: "A B C" gives "A" and "B C". Without a space,
            // npos makes substr take the whole name as the given name, and the family name is left
            // empty.
            const auto space = user.name.find(' ');
            json claims{{"nbf", now_s},
                        {"exp", now_s + 300},
                        {"iss", base + "/identity"},
                        {"aud", client_id},
                        {"iat", now_s},
                        {"sub", "sub-" + user.user_id},
                        {"auth_time", now_s},
                        {"xero_userid", user.user_id},
                        {"preferred_username", user.email},
                        {"email", user.email},
                        {"given_name", user.name.substr(0, space)},
                        {"family_name", space == std::string::npos ? "" : user.name.substr(space + 1)},
                        {"name", user.name}};
            out.id_token = base64url(json{{"alg", "RS256"}, {"typ", "JWT"}}.dump()) + "." +
                           base64url(claims.dump()) + "." + base64url("not-a-real-signature");
        }
        return out;
    }

    // Leaves out id_token and refresh_token when there is none, so a client sees a missing key and
    // not an empty string.
    json token_reply(const FakeTokenGrant& tokens) {
        json reply;
        if (!tokens.id_token.empty()) reply["id_token"] = tokens.id_token;
        reply["access_token"] = tokens.access_token;
        reply["expires_in"] = tokens.expires_in;
        reply["token_type"] = "Bearer";
        if (!tokens.refresh_token.empty()) reply["refresh_token"] = tokens.refresh_token;
        reply["scope"] = tokens.scope;
        return reply;
    }

    // The pointer goes into the tenants vector, so it holds only until a tenant is added; use it
    // under the same lock. Null when the id is unknown.
    FakeXeroTenant* find_tenant(const std::string& id) {
        for (auto& t : tenants)
            if (t.tenant_id == id) return &t;
        return nullptr;
    }

    // --- identity ------------------------------------------------------------------------------
    void authorize(const httplib::Request& request, httplib::Response& response) {
        // Two kinds of failure are kept apart. A wrong client id or redirect URI ends in a 400
        // page, as there is no address to trust with an answer; later problems go back to the app
        // as a redirect with an error and its state.
        const std::string redirect_uri = query_param(request, "redirect_uri");
        const auto& registered = owner->redirect_uris;
        if (query_param(request, "client_id") != client_id) {
            response.status = 400;
            response.set_content("<html><body>unauthorized_client</body></html>", "text/html");
            return;
        }
        // Xero never sends the browser to an address the app did not register: it shows its error page.
        if (std::find(registered.begin(), registered.end(), redirect_uri) == registered.end()) {
            response.status = 400;
            response.set_content("<html><body>Invalid redirect_uri</body></html>", "text/html");
            return;
        }
        const std::string state = query_param(request, "state");
        const std::string scope = query_param(request, "scope");
        // An empty scope fails, and one unregistered word fails the whole request.
        bool known_scopes = !scope.empty();
        {
            std::istringstream words(scope);
            for (std::string word; words >> word;)
                known_scopes = known_scopes && owner->registered_scopes.count(word) != 0;
        }
        // A redirect URI that already carries a query gets its parameters joined with '&', so its
        // own ones survive.
        std::string location = redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&");
        if (!known_scopes) {
            location += "error=invalid_scope&state=" + httplib::detail::encode_query_param(state);
        } else if (denial) {
            location += "error=" + *denial + "&state=" + httplib::detail::encode_query_param(state);
            // One refusal per call of deny_next_authorization(). A request stopped earlier, for
            // instance by an unknown scope, does not spend it.
            denial.reset();
        } else if (query_param(request, "response_type") != "code" ||
                   query_param(request, "code_challenge_method") != "S256" ||
                   query_param(request, "code_challenge").empty()) {
            location += "error=invalid_request&state=" + httplib::detail::encode_query_param(state);
        } else {
            // Nothing is signed in yet: the code just remembers the request, and the grant is made
            // when token() redeems it.
            const std::string code = new_token("code");
            codes[code] = {client_id, redirect_uri, query_param(request, "code_challenge"),
                           query_param(request, "scope"), clock.now_ms() + kCodeLifetimeMs};
            location += "code=" + code + "&scope=" + httplib::detail::encode_query_param(query_param(request, "scope")) +
                        "&state=" + httplib::detail::encode_query_param(state);
        }
        response.status = 302;
        response.set_header("Location", location);
    }

    void token(const httplib::Request& request, httplib::Response& response) {
        // Matched as a prefix, so a charset after the media type is accepted.
        if (header_value(request, "Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
            return send_oauth_error(response, "invalid_request");
        auto form = parse_form(request.body);
        if (form["client_id"] != client_id) return send_oauth_error(response, "invalid_client");
        const std::string grant_type = form["grant_type"];
        if (grant_type == "authorization_code") {
            auto it = codes.find(form["code"]);
            if (it == codes.end()) return send_oauth_error(response, "invalid_grant");
            // Copied because the erase on the next line invalidates the iterator, while the checks
            // below still need the values.
            const AuthCode code = it->second;
            codes.erase(it);  // single use, also when the exchange fails
            // The PKCE check: the verifier sent now, hashed and encoded, must equal the challenge
            // sent to the authorize step.
            if (code.expires_at_ms < clock.now_ms() || code.redirect_uri != form["redirect_uri"] ||
                base64url(sha256(form["code_verifier"])) != code.challenge)
                return send_oauth_error(response, "invalid_grant");
            // sign_in() runs only after the checks have passed, so a failed exchange neither
            // connects organisations nor uses up the consent choice.
            return send_json(response, 200, token_reply(grant_tokens(sign_in(code.scope), true)));
        }
        if (grant_type == "refresh_token") {
            auto it = refresh_tokens.find(form["refresh_token"]);
            if (it == refresh_tokens.end() || grants[it->second]) return send_oauth_error(response, "invalid_grant");
            // Taken before the erase, which invalidates the iterator. Access tokens issued earlier
            // for this grant stay valid until they expire; just the refresh token is replaced.
            const int grant = it->second;
            refresh_tokens.erase(it);  // rotation: the old refresh token is spent
            // Counted after the checks, so refused refreshes do not show in token_refresh_count().
            ++refreshes;
            return send_json(response, 200, token_reply(grant_tokens(grant, false)));
        }
        send_oauth_error(response, "unsupported_grant_type");
    }

    void revoke(const httplib::Request& request, httplib::Response& response) {
        auto form = parse_form(request.body);
        if (form["client_id"] != client_id) return send_oauth_error(response, "invalid_client");
        // Looks among the refresh tokens only, so passing an access token changes nothing and
        // still gets the 200.
        auto it = refresh_tokens.find(form["token"]);
        if (it != refresh_tokens.end()) {
            // Copied first, because the erase_if calls remove the element that the iterator points
            // to. One refresh token takes the whole grant with it, its access tokens included.
            const int grant = it->second;
            grants[grant] = true;
            std::erase_if(refresh_tokens, [&](const auto& kv) { return kv.second == grant; });
            std::erase_if(access_tokens, [&](const auto& kv) { return kv.second.grant == grant; });
        }
        response.status = 200;  // unknown tokens too (RFC 7009)
    }

    // --- API -----------------------------------------------------------------------------------
    bool authorised(const httplib::Request& request, httplib::Response& response) {
        // Checks the bearer token and writes the 401 itself when it fails, so a caller just
        // returns on false.
        const std::string header = header_value(request, "Authorization");
        if (header.rfind("Bearer ", 0) == 0) {
            auto it = access_tokens.find(header.substr(7));
            // The token must end strictly after now: at the exact expiry instant it is already
            // refused.
            if (it != access_tokens.end() && it->second.expires_at_ms > clock.now_ms() && !grants[it->second.grant])
                return true;
        }
        send_json(response, 401,
                  json{{"Type", nullptr}, {"Title", "Unauthorized"}, {"Status", 401},
                       {"Detail", "AuthenticationUnsuccessful"}, {"Instance", new_id()}, {"Extensions", json::object()}});
        return false;
    }

    // False (with the 429 written) when the tenant used up its minute.
    bool within_minute_limit(const std::string& tenant_id, httplib::Response& response) {
        // A sliding window and not a fixed minute: call instants that are 60,000 ms old or older
        // fall out of the front. Instants are appended in time order, so looking at the front is
        // enough.
        auto& window = windows[tenant_id];
        const std::int64_t now = clock.now_ms();
        while (!window.empty() && window.front() <= now - kMinuteMs) window.pop_front();
        if (static_cast<int>(window.size()) >= owner->minute_limit) {
            // The wait runs until the oldest call leaves the window, rounded up to whole seconds.
            // With the oldest at 10,000 and now at 12,300, 57,700 ms remain and the header says
            // 58; rounded down to 57, a client that obeyed it would be refused again.
            const std::int64_t wait_ms = window.front() + kMinuteMs - now;
            ++rate_limited;
            response.status = 429;
            response.set_header("Retry-After", std::to_string(std::max<std::int64_t>(1, (wait_ms + 999) / 1000)));
            response.set_header("X-Rate-Limit-Problem", "minute");
            return false;
        }
        // Refused calls are not recorded, so retrying too early does not lengthen the wait.
        window.push_back(now);
        // Read after the push, so this call is included: with a limit of 60, the first call
        // reports 59.
        response.set_header("X-MinLimit-Remaining", std::to_string(owner->minute_limit - static_cast<int>(window.size())));
        return true;
    }

    void connections(httplib::Response& response) {
        json list = json::array();
        for (const auto& t : tenants) {
            if (t.auth_event_id.empty()) continue;  // never connected to this app
            // A practice may have no name: Xero then sends null.
            const json name = t.name.empty() && t.tenant_type != "ORGANISATION" ? json(nullptr) : json(t.name);
            // The connection id comes from the tenant id and stays the same across sign-ins, while
            // authEventId changes. It equals the authentication_event_id claim in the access
            // token, so a client can tell which organisations the latest sign-in connected.
            list.push_back({{"id", "conn-" + t.tenant_id}, {"authEventId", t.auth_event_id}, {"tenantId", t.tenant_id},
                            {"tenantType", t.tenant_type}, {"tenantName", name},
                            {"createdDateUtc", "2024-01-01T00:00:00.0000000"},
                            {"updatedDateUtc", t.updated_date_utc}});
        }
        send_json(response, 200, list);
    }

    // Sends one page of an already filtered list; to_json turns one item into its JSON form.
    template <typename T, typename ToJson>
    void send_page(const httplib::Request& request, httplib::Response& response, const std::vector<T>& items,
                   ToJson to_json) {
        long page = 1;
        long page_size = 50;
        try {
            if (request.has_param("page")) page = std::stol(query_param(request, "page"));
            if (request.has_param("pageSize")) page_size = std::stol(query_param(request, "pageSize"));
        } catch (const std::exception&) {
            return send_problem(response, 400, "Bad Request", "page and pageSize must be whole numbers");
        }
        if (page < 1 || page_size < 1) return send_problem(response, 400, "Bad Request", "page and pageSize start at 1");
        // A larger size is lowered without an error, and the pagination block reports the size
        // really used.
        page_size = std::min(page_size, 500L);
        const long count = static_cast<long>(items.size());
        // pageCount rounds up: 101 items at 50 a page give (101 + 49) / 50 = 3, and no items give
        // 0.
        json out{{"pagination",
                  {{"page", page}, {"pageSize", page_size}, {"pageCount", (count + page_size - 1) / page_size},
                   {"itemCount", count}}},
                 {"items", json::array()}};
        // Pages count from 1: page 3 at size 50 starts at index 100, and with 101 items it holds
        // one. A page past the end sends an empty list with status 200.
        for (long i = (page - 1) * page_size; i < std::min(count, page * page_size); ++i)
            out["items"].push_back(to_json(items[static_cast<std::size_t>(i)]));
        send_json(response, 200, out);
    }

    // contactId is left out when the project has none, not sent as null. minutesLogged is a fixed
    // 0 and does not follow the stored time entries.
    static json project_json(const FakeXeroProject& p) {
        json out{{"projectId", p.project_id}};
        if (p.contact_id) out["contactId"] = *p.contact_id;
        out["name"] = p.name;
        out["currencyCode"] = "NZD";
        out["minutesLogged"] = 0;
        out["status"] = p.status;
        return out;
    }

    // Takes the project as well, because its id goes into the task's JSON.
    static json task_json(const FakeXeroProject& p, const FakeXeroTask& t) {
        return json{{"taskId", t.task_id}, {"name", t.name}, {"rate", {{"currency", "NZD"}, {"value", 100.0}}},
                    {"chargeType", t.charge_type}, {"estimateMinutes", 0}, {"projectId", p.project_id},
                    {"totalMinutes", 0}, {"status", t.status}};
    }

    static json entry_json(const FakeTimeEntry& e) {
        return json{{"timeEntryId", e.time_entry_id}, {"userId", e.user_id}, {"projectId", e.project_id},
                    {"taskId", e.task_id}, {"dateUtc", e.date_utc}, {"dateEnteredUtc", e.date_entered_utc},
                    {"duration", e.duration}, {"description", e.description}, {"status", e.status}};
    }

    // Reads a TimeEntryCreateOrUpdate body; writes the 400 and answers false when it does not validate.
    bool read_entry_body(const httplib::Request& request, httplib::Response& response, FakeXeroTenant& tenant,
                         FakeXeroProject& project, FakeTimeEntry& entry) {
        // entry is filled in field by field, also when the answer ends up false, so callers pass a
        // scratch object and store it only on true.
        if (header_value(request, "Content-Type").rfind("application/json", 0) != 0) {
            send_problem(response, 415, "Unsupported Media Type", "Send the time entry as application/json");
            return false;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value, which the next
        // check turns into a 400.
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            send_problem(response, 400, "Bad Request", "The request body is not a JSON object");
            return false;
        }
        // Problems are gathered and not reported one at a time, so a single 400 lists them all.
        std::vector<std::string> problems;
        // A missing or mistyped field comes back empty. The later checks skip empty values, so
        // such a field is reported once and not a second time as unknown.
        const auto text = [&](const char* key, bool required) -> std::string {
            if (!body.contains(key)) {
                if (required) problems.push_back(fmt::format("{} is required", key));
                return {};
            }
            if (!body[key].is_string()) {
                problems.push_back(fmt::format("{} must be a string", key));
                return {};
            }
            return body[key].get<std::string>();
        };
        entry.user_id = text("userId", true);
        entry.task_id = text("taskId", true);
        entry.date_utc = text("dateUtc", true);
        // An update replaces the whole entry: a PUT without a description clears the stored one.
        entry.description = text("description", false);
        // Needs a JSON integer: 30 passes, while 30.0 and "30" are refused.
        if (!body.contains("duration") || !body["duration"].is_number_integer()) {
            problems.push_back("duration is required and must be a whole number of minutes");
        } else {
            entry.duration = body["duration"].get<std::int64_t>();
            if (entry.duration < 1 || entry.duration > kMaxDurationMinutes)
                problems.push_back("duration must be between 1 and 59940 minutes");
        }
        if (!entry.date_utc.empty() && !is_utc_date_time(entry.date_utc)) problems.push_back("dateUtc is not a UTC date");
        if (!entry.user_id.empty() &&
            std::none_of(tenant.users.begin(), tenant.users.end(), [&](const auto& u) { return u.user_id == entry.user_id; }))
            problems.push_back("userId is not a projects user");
        if (!entry.task_id.empty() &&
            std::none_of(project.tasks.begin(), project.tasks.end(), [&](const auto& t) { return t.task_id == entry.task_id; }))
            problems.push_back("taskId is not a task of this project");
        if (!problems.empty()) {
            json model{{"message", "Validation failed"}, {"errors", problems}};
            send_json(response, 400, model);
            return false;
        }
        return true;
    }

    // Serves the paths below projects.xro/2.0, with rest holding the segments after that prefix.
    // The gates run in order: token, tenant header, known tenant, minute limit, Projects enabled,
    // and then the route. Each writes its own answer and ends the request.
    void projects_api(const httplib::Request& request, httplib::Response& response,
                      const std::vector<std::string>& rest) {
        if (!authorised(request, response)) return;
        const std::string tenant_id = header_value(request, "xero-tenant-id");
        if (tenant_id.empty()) return send_problem(response, 400, "Bad Request", "Xero-Tenant-Id header is missing");
        FakeXeroTenant* tenant = find_tenant(tenant_id);
        if (!tenant) return send_problem(response, 403, "Forbidden", "AuthorizationUnsuccessful");
        // Stands ahead of the routing, so calls that end in 404 or fail validation use up the
        // minute too. Calls without a known tenant do not, as there is no window to charge.
        if (!within_minute_limit(tenant_id, response)) return;
        // Xero answers an organisation without Projects as an unauthorised caller.
        if (!tenant->projects_enabled) return send_problem(response, 401, "Unauthorized", "Projects is not enabled");

        const std::string& method = request.method;
        if (rest.size() == 1 && rest[0] == "projectsusers" && method == "GET")
            return send_page(request, response, tenant->users, [](const FakeXeroUser& u) {
                return json{{"userId", u.user_id}, {"name", u.name}, {"email", u.email}};
            });
        if (rest.empty() || rest[0] != "projects") return send_problem(response, 404, "Not Found", "No such resource");
        if (rest.size() == 1 && method == "GET") {
            // The filter looks for the project's status as text inside the parameter, so
            // "INPROGRESS,CLOSED" lets both through. Without the parameter the projects are not
            // filtered.
            const std::string states = query_param(request, "states");
            std::vector<FakeXeroProject> chosen;
            for (const auto& p : tenant->projects)
                if (states.empty() || states.find(p.status) != std::string::npos) chosen.push_back(p);
            return send_page(request, response, chosen, project_json);
        }
        auto project = std::find_if(tenant->projects.begin(), tenant->projects.end(),
                                    [&](const auto& p) { return p.project_id == rest[1]; });
        if (project == tenant->projects.end()) return send_problem(response, 404, "Not Found", "Project not found");
        if (rest.size() == 2 && method == "GET") return send_json(response, 200, project_json(*project));
        if (rest.size() == 3 && rest[2] == "tasks" && method == "GET") {
            const FakeXeroProject& p = *project;
            return send_page(request, response, p.tasks, [&](const FakeXeroTask& t) { return task_json(p, t); });
        }
        if (rest.size() < 3 || rest[2] != "time") return send_problem(response, 404, "Not Found", "No such resource");

        if (rest.size() == 3 && method == "GET") {
            // Entries of all tenants and projects share one vector, so both ids have to match.
            std::vector<FakeTimeEntry> list;
            for (const auto& e : entries)
                if (e.tenant_id == tenant_id && e.project_id == project->project_id) list.push_back(e);
            return send_page(request, response, list, entry_json);
        }
        if (rest.size() == 3 && method == "POST") {
            // A closed project refuses new time before the body is read. Updating and deleting are
            // not stopped by it; they look at the entry's own status further down.
            if (project->status == "CLOSED")
                return send_model_error(response, 400, "The request is invalid.", "projectId",
                                        "Time cannot be added to a closed project.");
            // The id and the entry date are set after the body has passed, and the entry is stored
            // last, so a refused create leaves nothing behind.
            FakeTimeEntry entry;
            if (!read_entry_body(request, response, *tenant, *project, entry)) return;
            entry.tenant_id = tenant_id;
            entry.project_id = project->project_id;
            entry.time_entry_id = new_id();
            entry.date_entered_utc = utc_text(clock.now_ms());
            entries.push_back(entry);
            return send_json(response, owner->create_status, entry_json(entry));
        }
        if (rest.size() != 4) return send_problem(response, 404, "Not Found", "No such resource");
        // All three ids must match, so an entry asked for under another project or organisation is
        // a 404.
        auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.tenant_id == tenant_id && e.project_id == project->project_id && e.time_entry_id == rest[3];
        });
        if (existing == entries.end()) return send_problem(response, 404, "Not Found", "Time entry not found");
        if (method == "GET") return send_json(response, 200, entry_json(*existing));
        // Comes before the body is read, so a locked or invoiced entry is refused whatever the
        // update says. Reading it with GET still works.
        if ((method == "PUT" || method == "DELETE") && (existing->status == "LOCKED" || existing->status == "INVOICED"))
            return send_model_error(response, 400, "The request is invalid.", "timeEntryId",
                                    fmt::format("A time entry that is {} cannot be changed.",
                                                existing->status == "LOCKED" ? "locked" : "invoiced"));
        if (method == "PUT") {
            // Works on a copy: the id, project, entered date and status carry over, and a body
            // that fails validation leaves the stored entry as it was.
            FakeTimeEntry updated = *existing;
            if (!read_entry_body(request, response, *tenant, *project, updated)) return;
            *existing = updated;
            response.status = 204;
            return;
        }
        if (method == "DELETE") {
            entries.erase(existing);
            response.status = 204;
            return;
        }
        send_problem(response, 405, "Method Not Allowed", "Method not allowed");
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // Held for the whole request, so requests are carried out one after another and the
        // helpers below need no locking of their own.
        std::lock_guard lock(mutex);
        log.push_back(record_request(request));
        // Logged before this point, so requests that get a canned answer still show in requests().
        // A canned answer skips everything below: no token is spent, no call is counted and no
        // idempotency key is kept.
        if (send_canned(canned, request, response)) return;

        const auto segments = path_segments(request.target);
        const std::string& method = request.method;
        if (segments == std::vector<std::string>{"identity", "connect", "authorize"} && method == "GET")
            return authorize(request, response);
        if (segments == std::vector<std::string>{"connect", "token"} && method == "POST") return token(request, response);
        if (segments == std::vector<std::string>{"connect", "revocation"} && method == "POST")
            return revoke(request, response);
        if (segments == std::vector<std::string>{"connections"} && method == "GET") {
            if (!authorised(request, response)) return;
            return connections(response);
        }
        if (segments.size() >= 2 && segments[0] == "projects.xro" && segments[1] == "2.0") {
            // A create or update carrying a key seen before answers that request's result again and does
            // nothing; keys are kept per organisation.
            const std::string key = header_value(request, "Idempotency-Key");
            // Keys count for POST and PUT only; on GET and DELETE the header is ignored.
            const bool keyed = !key.empty() && (method == "POST" || method == "PUT");
            if (keyed && key.size() > 128)
                return send_model_error(response, 400, "The request is invalid.", "Idempotency-Key",
                                        "The key is longer than 128 characters.");
            // A header value cannot contain a line break, so the separator keeps tenant "ab" with
            // key "c" apart from tenant "a" with key "bc".
            const std::string slot = header_value(request, "xero-tenant-id") + "\n" + key;
            if (keyed) {
                // Looked up ahead of projects_api, so a repeated answer does not use up the
                // tenant's minute.
                if (auto seen = idempotent.find(slot); seen != idempotent.end()) {
                    ++replays;
                    response.status = seen->second.first;
                    // A stored 204 has no body, and then no content type is set either.
                    if (!seen->second.second.empty())
                        response.set_content(seen->second.second, "application/json; charset=utf-8");
                    return;
                }
            }
            // Drops the two prefix segments. With nothing after them the list is empty, and
            // projects_api answers 404.
            projects_api(request, response, std::vector<std::string>(segments.begin() + 2, segments.end()));
            // Kept once carried out or refused for what it asked; not when it never got in.
            if (keyed && response.status != 401 && response.status != 429 && response.status < 500)
                idempotent[slot] = {response.status, response.body};
            return;
        }
        send_problem(response, 404, "Not Found", "No such resource");
    }
};

// Impl and its owner pointer come first, because the handler uses both as soon as the server takes
// requests. The handler captures this, so the object has to stay at the same address.
FakeXero::FakeXero(const Clock& clock) : impl_(std::make_unique<Impl>(clock)) {
    impl_->owner = this;
    server_ = std::make_unique<FakeHttpServer>(
        [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The inner block lets go of the mutex before handle(), which locks the same one.
                std::lock_guard lock(impl_->mutex);
                impl_->client_id = client_id;
            }
            impl_->handle(request, response);
            // Asked after handle(), so the change is made and its idempotency key stored before
            // the answer is lost. A client that retries with the same key then gets the kept
            // result and not a second entry.
            if (impl_->take_cut(request)) {
                // Done, but the answer never arrives: the connection closes part-way through it.
                const std::string body = response.body.empty() ? std::string(64, ' ') : response.body;
                response.body.clear();
                // Declares more bytes than it will send. For a 200-byte body the length says 264,
                // the first call writes 100, and the next call, at a non-zero offset, returns
                // false and ends the transfer. The client sees a broken answer and not a short
                // valid one.
                response.set_content_provider(
                    body.size() + 64, "application/json",
                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0) sink.write(body.data(), body.size() / 2);
                        return offset == 0;
                    });
            }
            if (request.method == "POST" && request.path == "/connect/token" &&
                parse_form(request.body)["grant_type"] == "refresh_token") {
                // Reached after handle(), so the old refresh token is already spent while the
                // client still waits for its new one. That leaves time to test what happens during
                // a refresh in flight.
                std::unique_lock lock(impl_->mutex);
                if (impl_->hold_refreshes) {
                    ++impl_->held_refreshes;
                    impl_->held_changed.notify_all();
                    // Waiting gives up the mutex, so the test and other requests can go on while
                    // this answer is held.
                    impl_->held_changed.wait(lock, [this] { return !impl_->hold_refreshes; });
                }
            }
        });
    // Known only once the server exists. The tokens' issuer and audience claims are built from it.
    impl_->base = server_->base_url();
}

// Releases first, as a handler still waiting on a held refresh would otherwise not return. The
// server then goes before the other members, because its handler uses impl_.
FakeXero::~FakeXero() {
    release_refresh_answers();
    server_.reset();
}

void FakeXero::add_tenant(FakeXeroTenant tenant) {
    std::lock_guard lock(impl_->mutex);
    impl_->tenants.push_back(std::move(tenant));
}

// Signs in directly, without the authorize page or a code. It is still a full sign-in: it makes a
// grant, connects the ticked organisations and uses up the consent choice. The client id is copied
// here as well, since no request may have come in yet.
FakeTokenGrant FakeXero::issue_tokens() {
    std::lock_guard lock(impl_->mutex);
    impl_->client_id = client_id;
    return impl_->grant_tokens(impl_->sign_in(std::string(kFullScope)), true);
}

// Queues one copy of the answer per call, in order; zero or a negative count queues nothing.
void FakeXero::fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i) impl_->canned.push_back({method, path, answer});
}

// Holds one refusal at a time: a second call before it is used replaces the error.
void FakeXero::deny_next_authorization(const std::string& error) {
    std::lock_guard lock(impl_->mutex);
    impl_->denial = error;
}

// Sets the end to 0 and keeps the tokens, leaving refresh tokens and grants alone, so a client can
// recover by refreshing.
void FakeXero::expire_access_tokens() {
    std::lock_guard lock(impl_->mutex);
    for (auto& [token, info] : impl_->access_tokens) info.expires_at_ms = 0;
}

// Sets any text without checking it. LOCKED and INVOICED are the values that make PUT and DELETE
// refuse; an unknown id changes nothing.
void FakeXero::set_time_entry_status(const std::string& time_entry_id, const std::string& status) {
    std::lock_guard lock(impl_->mutex);
    for (auto& e : impl_->entries)
        if (e.time_entry_id == time_entry_id) e.status = status;
}

void FakeXero::set_project_status(const std::string& project_id, const std::string& status) {
    std::lock_guard lock(impl_->mutex);
    for (auto& t : impl_->tenants)
        for (auto& p : t.projects)
            if (p.project_id == project_id) p.status = status;
}

// Cuts queue up, so two calls with the same arguments cut two answers.
void FakeXero::cut_next_answer(const std::string& method, const std::string& path_prefix) {
    std::lock_guard lock(impl_->mutex);
    impl_->cuts.emplace_back(method, path_prefix);
}

int FakeXero::idempotent_replay_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->replays;
}

// Stays on until release_refresh_answers(), and holds each refresh request that finishes
// meanwhile, refused ones included.
void FakeXero::hold_refresh_answers() {
    std::lock_guard lock(impl_->mutex);
    impl_->hold_refreshes = true;
}

// False means the time ran out. The wait gives up the mutex, which the handler needs to report
// that it is holding an answer.
bool FakeXero::wait_for_held_refresh(int timeout_ms) {
    std::unique_lock lock(impl_->mutex);
    return impl_->held_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                        [this] { return impl_->held_refreshes > 0; });
}

// Wakes all waiters, because held handlers and wait_for_held_refresh() share one condition
// variable. Later refreshes are answered at once; calling this with nothing held does no harm.
void FakeXero::release_refresh_answers() {
    std::lock_guard lock(impl_->mutex);
    impl_->hold_refreshes = false;
    impl_->held_changed.notify_all();
}

// A copy taken under the lock, so it does not change when later requests come in; call again for
// newer entries.
std::vector<FakeTimeEntry> FakeXero::time_entries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->entries;
}

std::vector<FakeRequest> FakeXero::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<FakeRequest> FakeXero::requests_to(const std::string& method, const std::string& path_prefix) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<FakeRequest> out;
    for (const auto& r : impl_->log)
        if (r.method == method && r.path.rfind(path_prefix, 0) == 0) out.push_back(r);
    return out;
}

// Counts the 429s of the minute limit; canned ones are not included.
int FakeXero::rate_limited_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rate_limited;
}

int FakeXero::token_refresh_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refreshes;
}

// Being in the map is the whole test, since refreshing and revoking both remove the token. Expired
// access tokens make no difference here.
bool FakeXero::refresh_token_valid(const std::string& refresh_token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refresh_tokens.count(refresh_token) != 0;
}

}  // namespace tt::test
