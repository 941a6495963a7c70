#include "fakes/fake_sentry.h"

#include <fmt/format.h>

namespace tt::test {

namespace {

using json = nlohmann::json;

// One line of the envelope, from `at`; moves `at` past its newline.
std::string next_line(const std::string& body, std::size_t& at) {
    const auto end = body.find('\n', at);
    std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? body.size() : end + 1;
    return line;
}

}  // namespace

struct FakeSentry::Impl {
    mutable std::mutex mutex;
    std::vector<json> events;
    std::vector<std::string> refusals;

    void refuse(httplib::Response& response, int status, const std::string& why) {
        refusals.push_back(why);
        response.status = status;
        response.set_content(json{{"detail", why}}.dump(), "application/json");
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        if (request.method != "POST" || request.path != fmt::format("/api/{}/envelope/", kProject))
            return refuse(response, 404, "no such project");
        const std::string auth = header_value(request, "X-Sentry-Auth");
        if (auth.rfind("Sentry ", 0) != 0 || auth.find(fmt::format("sentry_key={}", kPublicKey)) == std::string::npos)
            return refuse(response, 401, "bad sentry_key");
        if (header_value(request, "Content-Type") != "application/x-sentry-envelope")
            return refuse(response, 415, "not an envelope");
        const std::string& body = request.body;
        std::size_t at = 0;
        const json header = json::parse(next_line(body, at), nullptr, false);
        if (header.is_discarded() || !header.is_object()) return refuse(response, 400, "bad envelope header");
        std::vector<json> taken;
        while (at < body.size()) {
            const json item = json::parse(next_line(body, at), nullptr, false);
            if (item.is_discarded() || !item.is_object() || !item.contains("type")) return refuse(response, 400, "bad item header");
            std::string payload;
            if (item.contains("length")) {
                const auto length = item["length"].get<std::size_t>();
                if (at + length > body.size()) return refuse(response, 400, "short payload");
                payload = body.substr(at, length);
                at += length;
                if (at < body.size() && body[at] == '\n') ++at;
            } else {
                payload = next_line(body, at);
            }
            if (item["type"] != "event") continue;
            json event = json::parse(payload, nullptr, false);
            if (event.is_discarded() || !event.is_object()) return refuse(response, 400, "bad event");
            if (header.contains("event_id") && event.value("event_id", "") != header["event_id"])
                return refuse(response, 400, "event id differs from the envelope's");
            taken.push_back(std::move(event));
        }
        for (auto& e : taken) events.push_back(std::move(e));
        response.status = 200;
        response.set_content(json{{"id", header.value("event_id", "")}}.dump(), "application/json");
    }
};

FakeSentry::FakeSentry() : impl_(std::make_unique<Impl>()) {
    server_ = std::make_unique<FakeHttpServer>(
        [this](const httplib::Request& request, httplib::Response& response) { impl_->handle(request, response); });
}

FakeSentry::~FakeSentry() { server_.reset(); }

std::string FakeSentry::dsn() const {
    return fmt::format("http://{}@127.0.0.1:{}/{}", kPublicKey, server_->port(), kProject);
}

std::vector<nlohmann::json> FakeSentry::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

std::vector<std::string> FakeSentry::refusals() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refusals;
}

}  // namespace tt::test
