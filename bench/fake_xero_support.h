#pragma once
// Benchmarks that talk to the fake Xero: point the Xero addresses at it and sign in with a fresh grant.
#include <cstdint>
#include <cstdlib>

#include "fakes/fake_xero.h"
#include "platform/credentials.h"
#include "xero/tokens.h"

namespace tt::bench {

inline void point_at_fake_xero(const test::FakeXero& xero) {
    ::setenv("TICKTALLY_XERO_API_URL", xero.base_url().c_str(), 1);
    ::setenv("TICKTALLY_XERO_IDENTITY_URL", xero.base_url().c_str(), 1);
    ::setenv("TICKTALLY_XERO_CLIENT_ID", xero.client_id.c_str(), 1);
}

// Stores tokens of a fresh grant that stay valid for the half hour the fake gives them.
inline void sign_in_to_fake_xero(test::FakeXero& xero, CredentialStore& credentials, std::int64_t now_ms) {
    const auto grant = xero.issue_tokens();
    (void)credentials.write(kXeroTokensAccount,
                            token_set_json({grant.access_token, grant.refresh_token, now_ms + 1'800'000}));
}

}  // namespace tt::bench
