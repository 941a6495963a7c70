#pragma once
// Stand-ins on 127.0.0.1 for the two places an AI description is written: Anthropic's Messages API
// (POST /v1/messages, `x-api-key` and `anthropic-version` headers, its error bodies) and the maker's
// describing service (POST /v1/describe with the team member token). Each checks the request as the
// real service would before it answers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace tt::test {

class FakeAnthropic {
public:
    FakeAnthropic();
    ~FakeAnthropic();

    std::string base_url() const { return server_->base_url(); }

    // Keys the API accepts; others get 401 authentication_error.
    void add_key(const std::string& key);
    // The text of the one text block of a successful answer, and its stop reason.
    void set_reply(std::string text, std::string stop_reason = "end_turn");
    // A successful answer with these content blocks as given (JSON objects).
    void set_reply_blocks(std::string blocks_json, std::string stop_reason = "end_turn");
    // The next `times` requests get `answer`, before any check.
    void fail_next(CannedAnswer answer, int times = 1);
    // Runs after a request was checked and before it is answered, outside the fake's lock.
    void set_before_answer(std::function<void()> hook);

    std::vector<FakeRequest> requests() const;

    // The API's own error bodies.
    static CannedAnswer error_answer(int status, const std::string& type, const std::string& message);
    static CannedAnswer overloaded() { return error_answer(529, "overloaded_error", "Overloaded"); }
    static CannedAnswer rate_limited() {
        return error_answer(429, "rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit");
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

class FakeDescribeService {
public:
    FakeDescribeService();
    ~FakeDescribeService();

    std::string base_url() const { return server_->base_url(); }

    // A member token the service knows, with the descriptions left this month.
    void add_member(const std::string& token, int quota = 1000);
    // The description it writes.
    void set_description(std::string description);
    // The `message` of its 429 when a member's quota is used up ("" sends none).
    void set_quota_message(std::string message);
    void fail_next(CannedAnswer answer, int times = 1);
    void set_before_answer(std::function<void()> hook);

    std::vector<FakeRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace tt::test
