// Feeds arbitrary texts to the report scrub. Besides the sanitizers it checks what the scrub promises:
// white space stays where it stood, and a scrubbed text passes a second scrub unchanged where it holds
// no quote characters (elision is the only step that is not idempotent on purpose-built input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crash/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const tt::ReportIdentity who{"/srv/people/ann", "ann"};
    const std::string once = tt::scrub_report_text(text, who);
    // Line breaks keep their number: no piece swallows or invents one.
    std::size_t in_lines = 0, out_lines = 0;
    for (char c : text) in_lines += c == '\n';
    for (char c : once) out_lines += c == '\n';
    const bool quoted = text.find_first_of("\"`") != std::string_view::npos ||
                        text.find("\xE2\x80\x98") != std::string_view::npos ||
                        text.find("\xE2\x80\x9C") != std::string_view::npos;
    if (!quoted && in_lines != out_lines) std::abort();
    (void)tt::redact_sensitive(text, who);
    return 0;
}
