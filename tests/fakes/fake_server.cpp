#include "fakes/fake_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tt::test {

FakeHttpServer::FakeHttpServer(Handler handler) {
    auto all = [handler](const httplib::Request& request, httplib::Response& response) { handler(request, response); };
    server_.Get(".*", all);
    server_.Post(".*", all);
    server_.Put(".*", all);
    server_.Delete(".*", all);
    server_.Patch(".*", all);
    server_.set_keep_alive_timeout(1);
    server_.set_tcp_nodelay(true);  // answers go out in two writes: no Nagle delay between them
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: could not bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // cpp-httplib 0.11 has no wait_until_ready: poll.
    while (!server_.is_running()) std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

std::vector<std::string> path_segments(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    std::size_t start = 0;
    if (!path.empty() && path.front() == '/') start = 1;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        segments.push_back(percent_decode(path.substr(start, end - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto amp = body.find('&', start);
        const auto end = amp == std::string_view::npos ? body.size() : amp;
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            std::string name = percent_decode(pair.substr(0, eq), true);
            std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
            fields.emplace(std::move(name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return fields;
}

std::string header_value(const httplib::Request& request, const std::string& name) {
    return request.has_header(name.c_str()) ? request.get_header_value(name.c_str()) : std::string();
}

FakeRequest record_request(const httplib::Request& request) {
    FakeRequest seen{request.method, request.target, request.target.substr(0, request.target.find('?')), {},
                     request.body};
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        seen.headers.emplace(lower, value);
    }
    return seen;
}

bool send_canned(std::deque<CannedRoute>& canned, const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    for (auto it = canned.begin(); it != canned.end(); ++it) {
        const bool prefix = it->path.ends_with('*');
        const bool matches = prefix ? path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                                    : it->path == path;
        if (it->method != request.method || !matches) continue;
        const CannedAnswer answer = it->answer;
        canned.erase(it);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (!answer.body.empty()) response.set_content(answer.body, answer.content_type);
        return true;
    }
    return false;
}

}  // namespace tt::test
