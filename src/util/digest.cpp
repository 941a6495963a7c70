#include "util/digest.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tt {

std::string sha256_hex(std::string_view text, std::size_t hex_digits) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length && hex.size() < hex_digits; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace tt
