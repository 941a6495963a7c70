#pragma once
// The scrub's reading of a text: its escapes decoded, and what is quoted elided.
#include <optional>
#include <string_view>

#include "crash/redact_text.h"

namespace tt::redact {

// Decodes percent-escapes (UTF-8 sequences of them included), "%uXXXX", "\uXXXX" (surrogate pairs
// included), "\u{X…}", "\xXX", "\/", numeric references (also without their ";"), named references and
// compatibility forms, to the end: what an escape decodes to is read again. Each decoded character
// remembers the written bytes it came from.
Traced decode(std::string_view text);

// What stands between a pair of quotes becomes "…"; a quote left open runs to the end of the text.
// None: the text holds no quote.
std::optional<Traced> elide_quotes(TracedView t);

}  // namespace tt::redact
