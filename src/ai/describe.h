#pragma once
// Writing AI descriptions: into one entry, into groups of drafts on the review, and the check the entry
// editor makes before it offers to write one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// What reaching the AI takes: the keychain with the user's key or the team sign-in, the transport the
// requests leave through, and the addresses of the two services.
struct AiAccess {
    CredentialStore* credentials = nullptr;
    const HttpTransport& http;
    ServiceAddress anthropic;
    ServiceAddress describe;
};

// The shortest entry worth describing, in seconds: a minute, or two thirds of the rounding step.
std::int64_t describe_threshold_seconds(std::optional<std::int64_t> rounding_minutes);
// The threshold for the stored settings; settings that cannot be read count as no rounding.
std::int64_t describe_threshold_seconds(Store& store);

// One entry's description, cleaned, from its activity; or the message for the user.
std::expected<std::string, std::string> describe_entry_flow(Store& store, const AiAccess& ai, std::int64_t local_id);

// Describes the entry and writes the description into it, re-arming its push when it changed; answers
// the description.
std::expected<std::string, std::string> write_entry_description(Store& store, const Clock& clock, const AiAccess& ai,
                                                                std::int64_t local_id);

// Whether the entry is long enough and enough activity was seen while it ran; a missing entry is not.
std::expected<bool, std::string> entry_describable(Store& store, std::int64_t local_id);

// Describes each group of drafts from its open drafts' activity, commits and calendar event, and writes
// the description into every open draft of the group; answers how many groups were described. With a
// single group its refusal is the answer; with several, a group with too little to go on is skipped.
std::expected<std::int64_t, std::string> describe_drafts(Store& store, const Clock& clock, const AiAccess& ai,
                                                         const std::vector<std::vector<std::int64_t>>& groups);

}  // namespace tt
