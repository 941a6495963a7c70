#pragma once
// The token rules, on one word judged whole: e-mail addresses, API keys, bearer tokens and other long
// tokens; stack frames keep their function names and places.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "crash/redact_text.h"

namespace tt::redact {

// Where the core of a word (the word without non-core characters at either end) begins and ends.
std::pair<std::size_t, std::size_t> core_bounds(std::string_view word);

// The authentication scheme, in any case: whatever follows it is a token, however short.
bool is_bearer(std::string_view core);

// The word's core replaced when it looks like an address, a key or a token, or whatever it looks like
// when it is the token after "Bearer" (`bearer_token`). None: unchanged.
std::optional<Traced> redact_word(TracedView w, bool bearer_token);

// Real e-mail addresses ("ann.smith@example.com") inside a word the token rules leave whole (a path in
// a home folder, a stack frame): each address goes, the rest of the word stays. None: it holds none.
std::optional<Traced> redact_addresses(TracedView w);

// A stack frame as WebKit writes it: "name@scheme://…", "name@blob:scheme://…", "@scheme://…" or
// "name@[native" (the name has no "@" and no ":"). Answers where the "@" stands.
std::optional<std::size_t> frame_sign(std::string_view word);

}  // namespace tt::redact
