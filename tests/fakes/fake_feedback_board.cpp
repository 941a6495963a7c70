#include "fakes/fake_feedback_board.h"

#include <deque>

namespace tt::test {

namespace {

using json = nlohmann::ordered_json;

void send_json(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

std::size_t count_chars(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

struct FakeFeedbackBoard::Impl {
    mutable std::mutex mutex;
    FakeFeedbackBoard* owner = nullptr;
    std::string key;
    std::deque<CannedRoute> canned;
    std::vector<FakeRequest> log;
    std::vector<json> posts;

    void handle(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        log.push_back(record_request(request));
        if (send_canned(canned, request, response)) return;
        // (A build without a key sends "Bearer " and nothing more; the server sees "Bearer".)
        const std::string expected = key.empty() ? "Bearer" : "Bearer " + key;
        if (header_value(request, "Authorization") != expected)
            return send_json(response, 401, {{"error", "unauthorized"}});
        if (request.method == "GET" && request.path == "/api/board-config")
            return send_json(response, 200, {{"name", "Ticktally"}, {"postTypes", owner->post_types}});
        if (request.method == "POST" && request.path == "/api/posts") return create_post(request, response);
        if (request.method == "GET" && request.path == "/api/posts") return send_json(response, 200, posts);
        send_json(response, 404, {{"error", "not_found"}});
    }

    // A post: title (1 to 200 characters), description (text), type (a slug of the board, optional),
    // email (optional, with an at sign). Other members are refused.
    void create_post(const httplib::Request& request, httplib::Response& response) {
        if (header_value(request, "Content-Type").rfind("application/json", 0) != 0)
            return send_json(response, 415, {{"error", "unsupported_media_type"}});
        json body = json::parse(request.body, nullptr, false);
        auto invalid = [&](const char* what) { send_json(response, 422, {{"error", "invalid"}, {"field", what}}); };
        if (body.is_discarded() || !body.is_object()) return invalid("body");
        for (const auto& [name, value] : body.items())
            if (name != "title" && name != "description" && name != "type" && name != "email") return invalid("body");
        if (!body.contains("title") || !body["title"].is_string() || body["title"].get<std::string>().empty() ||
            count_chars(body["title"].get<std::string>()) > 200)
            return invalid("title");
        if (!body.contains("description") || !body["description"].is_string()) return invalid("description");
        if (body.contains("type")) {
            bool known = false;
            for (const auto& t : owner->post_types) known = known || (body["type"].is_string() && t["slug"] == body["type"]);
            if (!known) return invalid("type");
        }
        if (body.contains("email") &&
            (!body["email"].is_string() || body["email"].get<std::string>().find('@') == std::string::npos))
            return invalid("email");
        json stored = body;
        stored["id"] = posts.size() + 1;
        posts.push_back(stored);
        send_json(response, 201, stored);
    }
};

FakeFeedbackBoard::FakeFeedbackBoard(std::string key) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->key = std::move(key);
    server_ = std::make_unique<FakeHttpServer>(
        [this](const httplib::Request& request, httplib::Response& response) { impl_->handle(request, response); });
}

FakeFeedbackBoard::~FakeFeedbackBoard() { server_.reset(); }

void FakeFeedbackBoard::fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i) impl_->canned.push_back({method, path, answer});
}

std::vector<nlohmann::ordered_json> FakeFeedbackBoard::posts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->posts;
}

std::vector<FakeRequest> FakeFeedbackBoard::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

}  // namespace tt::test
