#pragma once
// A stand-in for the feedback board's backend on 127.0.0.1: the board configuration with its post
// types, and posts, each refused with 401 unless the request carries the board's key as a bearer token.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"

namespace tt::test {

class FakeFeedbackBoard {
public:
    explicit FakeFeedbackBoard(std::string key);
    ~FakeFeedbackBoard();

    std::string base_url() const { return server_->base_url(); }

    // The board's post types, in its order, as {"slug", "name"} objects.
    nlohmann::ordered_json post_types = nlohmann::ordered_json::array(
        {{{"slug", "idea"}, {"name", "Idea"}}, {{"slug", "problem"}, {"name", "Problem"}}});

    // The next `times` calls of `method` on exactly `path` get `answer`, before any check.
    void fail_next(const std::string& method, const std::string& path, CannedAnswer answer, int times = 1);

    // Posts taken, as the JSON objects the board stored.
    std::vector<nlohmann::ordered_json> posts() const;
    std::vector<FakeRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace tt::test
