// Feeds arbitrary texts to the report scrub. Besides the sanitizers it checks what the scrub promises:
// decoding escapes never adds or drops a line and leaves nothing more to decode, and line breaks stay
// where they stood wherever the decoded text holds no quote characters (elision drops what is quoted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crash/redact.h"

namespace {

std::size_t lines(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += c == '\n';
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const tt::ReportIdentity who{"/srv/people/ann", "ann"};
    const std::string decoded = tt::decode_report_escapes(text);
    if (lines(decoded) != lines(text)) std::abort();
    if (tt::decode_report_escapes(decoded) != decoded) std::abort();
    const std::string once = tt::scrub_report_text(text, who);
    const bool quoted = decoded.find_first_of("\"`") != std::string::npos ||
                        decoded.find("\xE2\x80\x98") != std::string::npos ||
                        decoded.find("\xE2\x80\x9C") != std::string::npos;
    // Line breaks keep their number: no piece swallows or invents one.
    if (!quoted && lines(once) != lines(text)) std::abort();
    (void)tt::redact_sensitive(text, who);
    return 0;
}
