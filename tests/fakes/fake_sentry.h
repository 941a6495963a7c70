#pragma once
// A stand-in for a Sentry service on 127.0.0.1: it takes envelopes at /api/{project}/envelope/ from
// senders that name the project's public key in X-Sentry-Auth, checks each envelope's framing (a
// header line, then items each with a header line and a payload of the stated length) and keeps the
// events.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"

namespace tt::test {

class FakeSentry {
public:
    FakeSentry();
    ~FakeSentry();

    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kProject = "42";
    // http://KEY@127.0.0.1:PORT/42
    std::string dsn() const;

    std::vector<nlohmann::json> events() const;
    // Envelopes refused (bad key, project or framing), with the reason.
    std::vector<std::string> refusals() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace tt::test
