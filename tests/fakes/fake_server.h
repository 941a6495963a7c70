#pragma once
// A loopback HTTP server for fakes: one handler sees every request, with the raw path split into
// decoded segments (so an encoded "/" stays inside its segment).
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tt::test {

class FakeHttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Binds 127.0.0.1 on a free port and serves until destroyed.
    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string base_url() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

std::string percent_decode(std::string_view text, bool plus_is_space = false);
// The path of a request target (query left off), split at "/" and each segment decoded.
std::vector<std::string> path_segments(std::string_view target);
// An application/x-www-form-urlencoded body; a field given twice keeps its first value.
std::map<std::string, std::string> parse_form(std::string_view body);
// The first value of a request header, or "" (names compare without case).
std::string header_value(const httplib::Request& request, const std::string& name);

// One request as it arrived.
struct FakeRequest {
    std::string method;
    std::string target;  // raw path and query
    std::string path;    // raw path
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// An answer a test forces on a call.
struct CannedAnswer {
    int status = 500;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/json";
};

// A forced answer waiting for the next request with this method and path (a path ending in "*": any
// path that starts with what comes before it).
struct CannedRoute {
    std::string method;
    std::string path;
    CannedAnswer answer;
};

// The request as a fake keeps it in its log (header names in lower case).
FakeRequest record_request(const httplib::Request& request);
// Sends and drops the first forced answer that matches the request; false when none does.
bool send_canned(std::deque<CannedRoute>& canned, const httplib::Request& request, httplib::Response& response);

}  // namespace tt::test
