#pragma once
// SHA-256 of a text, written in lower-case hex.
#include <cstddef>
#include <string>
#include <string_view>

namespace tt {

// The first `hex_digits` hex digits of the digest (64 for all of it).
std::string sha256_hex(std::string_view text, std::size_t hex_digits = 64);

}  // namespace tt
