#pragma once
// Checks minisign signatures with libsodium. Only prehashed signatures (algorithm "ED": Ed25519 over
// the BLAKE2b-512 hash of the file) are accepted; the trusted comment is covered by the global
// signature, and names the version a release was signed for ("version:1.2.3" among its fields).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tt {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key line of a minisign public key file ("RW..."), the whole file, or the file in base64.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

using MinisignHash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// The hash a prehashed signature covers, taken piece by piece, so a file never has to be held whole.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::string_view piece);
    MinisignHash finish();

private:
    crypto_generichash_state state_{};
};

// Verifies `signature` (the text of a .minisig file, or that text in base64) over `data`; answers the
// trusted comment, or what was wrong.
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                        const MinisignPublicKey& key);
// The same over data already hashed with MinisignHasher.
std::expected<std::string, std::string> verify_minisign_hash(const MinisignHash& hash, std::string_view signature,
                                                             const MinisignPublicKey& key);

// The value of the "version:" field of a trusted comment (fields separated by tabs or spaces).
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace tt
