// Feeds arbitrary signature files and public keys to the minisign check. A fixed key signs nothing
// the fuzzer makes, so every input must be refused; the reader must never crash or read past its input.
//
// Input: a public key text, a NUL, a signature text, a NUL, the signed data (missing parts are empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/minisign.h"

namespace {

// A public key of nobody's: "Ed", eight id bytes, 32 key bytes.
constexpr std::string_view kKey = "RWQBAgMEBQYHCAswVXqfxOkOM1h9osfsETZbgKXK7xQ5XoOozfIXPGGG";

std::string_view take(std::string_view& rest) {
    const auto end = rest.find('\0');
    const auto part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto key_text = take(rest);
    const auto signature = take(rest);
    const auto signed_data = rest;
    (void)tt::parse_minisign_public_key(key_text);
    static const auto key = tt::parse_minisign_public_key(kKey);
    if (!key) std::abort();
    if (tt::verify_minisign(signed_data, signature, *key)) std::abort();  // nobody holds this key's secret
    (void)tt::signed_version(signature);
    return 0;
}
