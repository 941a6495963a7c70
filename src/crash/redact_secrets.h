#pragma once
// Secrets found by where they stand or by their shape, on the decoded text: the value after a secret's
// name, the user-info of a URL, a command line's credentials, the credentials of Authorization and
// Cookie headers, private keys, JSON Web Tokens, cloud access keys and card numbers. It reads the text
// before its quotes are elided, so that a name's quotes and the value's are seen as written.
#include <optional>

#include "crash/redact_text.h"

namespace tt::redact {

// The text with every secret's span replaced by "[redacted]"; none when it holds none.
std::optional<Traced> scan_secrets(TracedView t);

}  // namespace tt::redact
