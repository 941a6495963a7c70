/*
 * Sends HTTP requests through libcurl and holds the address, encoding and text helpers that go
 * with them. HttpClient::send checks the request, sets up the client's single easy handle and runs
 * the transfer; meanwhile curl calls write_header and write_body, which fill the response through
 * a Transfer on send's stack. A callback stops a transfer by returning fewer bytes than it was
 * given, after noting the reason in the Transfer for send to report. A client built with an
 * Exchange passes each request to that function instead and has no curl handle.
 */
#include "net/http.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace tt {

namespace {

// curl's global set-up must come before the first easy handle; call_once makes clients created at
// the same moment on several threads wait for that one run.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// std::tolower is undefined for negative values, which a plain char above 0x7F can have, so each
// byte goes through unsigned char first.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The characters an HTTP token may hold. Space, colon, CR and LF are not among them, so a method
// or header name that passes cannot run on into the rest of its line.
bool is_tchar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_tchar(c)) return false;
    return true;
}

// The length 3 is given because the literal would otherwise end at its own NUL and only CR and LF
// would be searched for. NUL counts because header lines reach curl as C strings, which end at the
// first one.
bool splits_header(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Whether the address points at this machine by one of the names test servers use.
bool is_loopback_address(const std::string& url) {
    // The host is taken from curl's own parser rather than searched for in the text, so in
    // `localhost@other` it is `other` that gets compared. An address that cannot be parsed counts
    // as not loopback, which is the stricter answer.
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            const std::string h = lower(host);
            loopback = h == "127.0.0.1" || h == "localhost";
            curl_free(host);
        }
    }
    curl_url_cleanup(parsed);
    return loopback;
}

// Schemes and hosts ignore case, so those parts come back in lower case for comparing; a full URL
// keeps its case because its path may depend on it. A part that cannot be read gives an empty
// string.
std::string url_part(CURLU* parsed, CURLUPart part) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(parsed, part, &text, 0) == CURLUE_OK && text) out = part == CURLUPART_URL ? text : lower(text);
    curl_free(text);
    return out;
}

}  // namespace

// Sets two addresses on one URL handle, first the old one and then the location, so that curl
// resolves a relative location itself: `/y` after an https page stays https on the same host. An
// empty result means the redirect may be followed.
std::string redirect_refusal(std::string_view from_text, std::string_view location_text, bool allow_plain_http) {
    const std::string from(from_text);
    const std::string location(location_text);
    CURLU* parsed = curl_url();
    if (!parsed) return "Out of memory";
    std::string refusal;
    // A relative location is resolved against the address it came from, as curl itself does.
    if (curl_url_set(parsed, CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) {
        refusal = "Refused to follow a redirect: the address it came from cannot be read.";
    } else {
        // Must be read before the next curl_url_set, which replaces the address held in the
        // handle.
        const std::string from_scheme = url_part(parsed, CURLUPART_SCHEME);
        if (curl_url_set(parsed, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
            refusal = "Refused to follow a redirect to a malformed address.";
        } else {
            const std::string scheme = url_part(parsed, CURLUPART_SCHEME);
            if (allow_plain_http) {
                if (scheme != "http" && scheme != "https")
                    refusal = fmt::format("Refused to follow a redirect to a {} address.", scheme);
            } else if (scheme != from_scheme) {
                // A change of scheme is refused in both directions, so http to https is turned
                // down as well as https to http.
                refusal = fmt::format("Refused to follow a redirect from {} to {}.", from_scheme, scheme);
            } else if (scheme == "http" && !is_loopback_address(url_part(parsed, CURLUPART_URL))) {
                refusal = "Refused to follow a redirect to plain http on another machine.";
            }
        }
    }
    curl_url_cleanup(parsed);
    return refusal;
}

namespace {

// The state of one request, shared between send and the two callbacks, which receive it as their
// user pointer. It lives on send's stack and points at the response and the caller's sink without
// owning them.
struct Transfer {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    std::uint64_t max_body = 0;
    // Set when redirects are followed. Without it a 3xx answer is an ordinary final answer, and
    // its Location is not checked.
    bool following = false;
    bool allow_plain_http = false;
    const HttpClient::BodySink* sink = nullptr;
    std::uint64_t received = 0;
    bool final_headers = false;  // the headers of the answer whose body is read have all arrived
    bool too_large = false;
    std::string refused_redirect;
};

// curl calls this for each piece of body as it arrives. Any return value other than the piece's
// length makes curl give up the transfer with an error.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->final_headers = true;
    const std::size_t length = size * count;
    // The test comes before the piece is stored, and a piece that crosses the cap is dropped
    // whole. With a cap of 100 and 90 bytes received, a piece of 10 passes and a piece of 11 stops
    // the transfer. A cap of 0 skips the test.
    if (t->max_body != 0 && t->received + length > t->max_body) {
        t->too_large = true;
        return 0;  // stops the transfer: nothing past the cap is ever held
    }
    t->received += length;
    // A sink that answers false stops the transfer the same way, but too_large stays unset, so
    // send does not report the body as too large.
    if (t->sink) return (*t->sink)(std::string_view(data, length)) ? length : 0;
    t->response->body.append(data, length);
    return length;
}

// curl passes header lines one at a time, including the status line that opens a block and the
// empty line that closes it. Lines that are merely skipped must still return their full size, or
// the transfer would end.
size_t write_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    auto* headers = &t->response->headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers->clear();  // a new response begins (after a 1xx, say): only the last one counts
        return size * count;
    }
    // The empty line closes the block, so the status and all its headers are known here. This is
    // the point to judge a redirect.
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        const HttpHeader* location = nullptr;
        // The first Location counts if there are several. The pointer stays valid because the list
        // does not change before it is used.
        if (t->following && code >= 300 && code < 400)
            for (const auto& h : *headers)
                if (h.name == "location" && !location) location = &h;
        if (location) {
            // Checked here, before curl connects anywhere: curl's own protocol list cannot tell
            // this machine's plain http from another's.
            char* from = nullptr;
            // The effective URL is that of the current hop, not of the original request, so in a
            // chain of redirects a relative location resolves against the page that sent it.
            curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &from);
            t->refused_redirect = redirect_refusal(from ? from : "", location->value, t->allow_plain_http);
            if (!t->refused_redirect.empty()) return 0;
        }
        // A 1xx answer or a redirect about to be followed is not the final answer. If the next hop
        // then fails to connect, the error still says that no final headers had arrived.
        if (!interim && !location) t->final_headers = true;
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return size * count;
    std::string_view value = line.substr(colon + 1);
    // One blank at most is removed: `X-Id:  7` with two spaces is stored as name `x-id` and value
    // ` 7`.
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->push_back({lower(line.substr(0, colon)), std::string(value)});
    return size * count;
}

// Owns the header list until send returns. curl keeps only a pointer to the list, so it has to
// outlive the transfer.
struct SlistGuard {
    curl_slist* list = nullptr;
    ~SlistGuard() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        // On failure curl returns null and leaves the old list as it was. The result is therefore
        // checked before it replaces `list`, which would otherwise be lost and never freed.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

}  // namespace

// Defined here so that the header needs no curl types. Closing the handle also closes the
// connections it kept open.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(HttpOptions options) : options_(options), handle_(std::make_unique<Handle>()) {
    global_init_once();
    // May give null when curl cannot create a handle; the constructor does not report it, and send
    // answers with an error instead.
    handle_->curl = curl_easy_init();
}
// Leaves handle_ null, which is why send must look at exchange_ before it looks at the handle.
HttpClient::HttpClient(HttpOptions options, Exchange exchange)
    : options_(options), exchange_(std::move(exchange)) {}
// The destructor and the moves are defaulted here, not in the header, because unique_ptr can
// delete a Handle only where its full definition is visible.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// Names were stored in lower case and are compared exactly, so a name with capitals finds nothing.
// The view points into this response and is valid only while its headers stay unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& h : headers)
        if (h.name == lower_name) return std::string_view(h.value);
    return std::nullopt;
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
    // nullptr becomes an empty BodySink, which makes the body collect in HttpResponse::body.
    return send(request, nullptr);
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request, const BodySink& body_sink) {
    // The checks below do not run on this path: the exchange gets the request as the caller wrote
    // it. An empty sink is passed as a null pointer, so the exchange has one thing to test.
    if (exchange_) return exchange_(request, options_, body_sink ? &body_sink : nullptr);
    if (!handle_ || !handle_->curl) return std::unexpected(HttpError{"The HTTP client could not be created."});
    if (!is_token(request.method))
        return std::unexpected(HttpError{"Refused to send the request: its method is not a valid HTTP method."});

    SlistGuard headers;
    for (const auto& h : request.headers) {
        if (!is_token(h.name))
            return std::unexpected(HttpError{"Refused to send the request: a header name holds characters "
                                             "that header names cannot have."});
        // Never quote the value: it may be a token.
        if (splits_header(h.value))
            return std::unexpected(HttpError{
                fmt::format("Refused to send the request: header `{}` holds a line break or NUL.", h.name)});
        // "Name;" is curl's way of sending a header with an empty value.
        if (!headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return std::unexpected(HttpError{"Out of memory"});
    }
    if (request.content_type) {
        if (splits_header(*request.content_type))
            return std::unexpected(
                HttpError{"Refused to send the request: header `Content-Type` holds a line break or NUL."});
        if (!headers.append("Content-Type: " + *request.content_type))
            return std::unexpected(HttpError{"Out of memory"});
    } else {
        // A name with a bare colon tells curl to leave that header out, whereas the `Name;` form
        // above sends it with an empty value.
        headers.append("Content-Type:");  // no form type of curl's own on a POST
    }
    headers.append("Expect:");  // send bodies at once, without waiting for a 100 Continue

    CURL* curl = handle_->curl;
    // Clears every option of the previous request, its method, body and callbacks included, so
    // everything below has to be set again for each send.
    curl_easy_reset(curl);  // keeps the connection cache of this client
    char error_buffer[CURL_ERROR_SIZE] = {0};
    HttpResponse response;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // A request that starts at this machine may use http even when the option is off.
    const bool plain_http = options_.allow_plain_http || is_loopback_address(request.url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain_http ? "http,https" : "https");
    if (options_.max_redirects > 0) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
        // The header callback holds each redirect to the scheme rule; this is curl's own outer bound.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plain_http ? "http,https" : "https");
    } else {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    }
    // A declared length over the cap is refused before any of the body arrives.
    if (options_.max_body_bytes != 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
    if (options_.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Requests to this machine go direct, even when the environment names a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.stall_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_time.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    Transfer transfer;
    transfer.curl = curl;
    transfer.response = &response;
    transfer.max_body = options_.max_body_bytes;
    transfer.following = options_.max_redirects > 0;
    // Takes the option alone, not `plain_http`: a request that starts at this machine over http
    // still has its redirects held to the strict rule.
    transfer.allow_plain_http = options_.allow_plain_http;
    transfer.sink = body_sink ? &body_sink : nullptr;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    if (request.body) {
        // The explicit size lets the body hold NUL bytes, as curl would otherwise measure it as a
        // C string. curl does not copy the data, so the request must stay alive until the transfer
        // ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        // POSTFIELDS makes the request a POST; this changes only the method word, so a PUT or
        // DELETE carries its body in the same way.
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // NOBODY also tells curl to expect no body. Changing only the method word to HEAD would
        // leave it waiting for the bytes that Content-Length announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        // An empty body of size 0 is set explicitly, because a POST without POSTFIELDS would make
        // curl ask its read callback for data.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Blocks until the transfer ends; both callbacks run inside this call.
    const CURLcode code = curl_easy_perform(curl);
    // The buffers above live on this stack: take them out of the handle before it outlives them.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        // The text comes from the most specific source: a refused redirect, then curl's error
        // buffer, then the generic text of the code. The refusal has to win because curl itself
        // sees only a callback that stopped early.
        std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        if (!transfer.refused_redirect.empty()) message = transfer.refused_redirect;
        long arrived = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &arrived);
        // The cap can be hit in two ways: curl refuses a declared length that is over it, or
        // write_body counts past it when no length was declared.
        const bool too_large = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED;
        return std::unexpected(
            HttpError{std::move(message), transfer.final_headers, too_large, static_cast<int>(arrived)});
    }
    // Answers such as 404 or 500 also end up here: an HTTP error status is a normal response, and
    // callers must check it themselves.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

// The views point at string literals, so they stay valid for the whole run. A code that is not
// listed, such as 299, gets the default text.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// Works on bytes, not characters: `/` is 0x2F and becomes %2F, and a two-byte UTF-8 letter such as
// C3 A9 becomes %C3%A9.
std::string percent_encode_path_segment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The high four bits give the first hex digit and the low four the second.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Not interchangeable with percent_encode_path_segment: `a b~` becomes `a+b%7E` here and `a%20b~`
// there.
std::string form_encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_')
            out += c;
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", b);
    }
    return out;
}

// Names and values go through the path encoder, so a space is written %20, not `+`. Encoding `&`
// and `=` keeps the pairs apart: a = `1 2` and b = `x&y` give `a=1%202&b=x%26y`.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Even a pair with an empty name and value adds `=`, so `out` is empty only before the
        // first pair.
        if (!out.empty()) out += '&';
        out += percent_encode_path_segment(name);
        out += '=';
        out += percent_encode_path_segment(value);
    }
    return out;
}

bool is_allowed_base_url(std::string_view url) {
    // Refuses spaces, control characters and DEL anywhere in the address, before it is taken
    // apart.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string scheme = lower(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    // The authority runs to the first `/`, `?` or `#`, or to the end when there is none:
    // `localhost:8080/v1` gives `localhost:8080`.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // With an `@`, the part before it is user information and the real host comes after it, so
    // `localhost@other` would only look local.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // https may name any host; a leading colon means that the host is empty.
    if (scheme == "https") return authority.front() != ':';
    if (scheme != "http") return false;
    std::string_view host = authority;
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
        // For plain http a colon must be followed by one to five digits, so `localhost:` is
        // refused and `localhost:8080` leaves `localhost` as the host.
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        host = authority.substr(0, colon);
    }
    const std::string h = lower(host);
    // The whole host must match, so a longer name that merely begins with `localhost` does not
    // pass.
    return h == "127.0.0.1" || h == "localhost";
}

// A variable that is set but empty counts as not set. The built-in address goes through the same
// check as an override.
std::expected<std::string, std::string> service_base_url(const char* env_var, std::string_view built_in) {
    const char* value = std::getenv(env_var);
    const bool overridden = value != nullptr && value[0] != '\0';
    std::string url = overridden ? std::string(value) : std::string(built_in);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!is_allowed_base_url(url)) {
        if (overridden)
            return std::unexpected(fmt::format(
                "{} must be an https:// address (or http://127.0.0.1 or http://localhost for tests).", env_var));
        return std::unexpected(fmt::format("The built-in address {} is not an https:// address.", url));
    }
    return url;
}

// Created on the first call, which is thread-safe for a local static, and kept until the program
// ends, so callers may hold on to the reference.
const HttpTransport& curl_transport() {
    static const HttpTransport transport;
    return transport;
}

// Copies valid sequences unchanged and decides from the lead byte how many bytes must follow and
// which range the second may have. Those ranges shut out overlong forms (E0, F0), surrogates (ED)
// and values above U+10FFFF (F4).
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence (80 to C1 and F5 to FF); each of these is
        // replaced on its own.
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) need = 1;
        else if (lead == 0xE0) need = 2, lo = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
        else if (lead == 0xED) need = 2, hi = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) need = 2;
        else if (lead == 0xF0) need = 3, lo = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
        else if (lead == 0xF4) need = 3, hi = 0x8F;
        std::size_t j = i + 1;
        std::size_t got = 0;
        // Stops at the first byte that does not fit without consuming it. In E2 82 41 the first
        // two bytes become one replacement, and 41 is then read afresh as `A`.
        while (need != 0 && got < need && j < bytes.size()) {
            const unsigned char c = at(j);
            const bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++got;
            ++j;
        }
        if (need != 0 && got == need) {
            out.append(bytes.substr(i, need + 1));
        } else {
            out += "\xEF\xBF\xBD";  // one replacement for the longest invalid start
        }
        // `j` is at least i + 1, so the loop moves forward even on a lone bad byte or a sequence
        // cut off at the end.
        i = j;
    }
    return out;
}

}  // namespace tt
