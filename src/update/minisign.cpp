/*
 * Decodes minisign keys and signatures and checks them with libsodium. Both kinds of input pass
 * through file_text, which accepts plain text or base64, and lines_of, which cuts it into lines.
 * verify_minisign hashes its data and hands over to verify_minisign_hash, which callers that
 * hashed in pieces use directly. There the format, algorithm and key id are checked before the two
 * signatures, and the trusted comment is answered once both match.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tt {

namespace {

// With no characters to ignore and no end pointer, libsodium refuses the text unless all of it is
// padded standard base64, so a line break or space inside it fails. The buffer is sized for the
// longest result and then cut to the decoded length.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    return line;
}

// A line without its carriage return; the trusted comment is signed exactly as it stands.
std::string_view strip_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Empty lines at the end are dropped, so a final line break doesn't change the line count that
// verify_minisign_hash checks; empty lines elsewhere still count. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(strip_cr(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The text of a minisign file, given as it is or in base64.
std::optional<std::string> file_text(std::string_view given) {
    given = trim_line(given);
    if (given.starts_with("untrusted comment:")) return std::string(given);
    auto decoded = base64_decode(given);
    if (!decoded) return std::nullopt;
    std::string text(decoded->begin(), decoded->end());
    if (!std::string_view(text).starts_with("untrusted comment:")) return std::nullopt;
    return text;
}

bool sodium_ready() {
    // sodium_init answers 1 when the library was already started, which counts as ready too. The
    // static makes the call happen once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    text = trim_line(text);
    std::string key_line(text);
    // A bare key line is valid base64 but doesn't decode to a minisign file, so file_text gives
    // none and the line is used as it is.
    if (auto file = file_text(text)) {
        auto lines = lines_of(*file);
        if (lines.size() < 2) return std::unexpected(std::string("the public key file has no key line"));
        key_line = std::string(lines[1]);
    }
    auto raw = base64_decode(key_line);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

MinisignHasher::MinisignHasher() {
    (void)sodium_ready();
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignHasher::update(std::string_view piece) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Ends the hash: call it once, after the last update, since libsodium's state can't be continued
// afterwards.
MinisignHash MinisignHasher::finish() {
    MinisignHash hash{};
    crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
}

std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                        const MinisignPublicKey& key) {
    MinisignHasher hasher;
    hasher.update(data);
    return verify_minisign_hash(hasher.finish(), signature, key);
}

std::expected<std::string, std::string> verify_minisign_hash(const MinisignHash& hash, std::string_view signature,
                                                             const MinisignPublicKey& key) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    auto text = file_text(signature);
    if (!text) return std::unexpected(std::string("the signature is not a minisign signature"));
    const auto lines = lines_of(*text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count is tested first, so that lines[2] exists.
    if (lines.size() != 4 || !lines[2].starts_with("trusted comment: "))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    auto sig = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature; the reads at offsets 2 and 10 below
    // depend on this size.
    if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature's data is malformed"));
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        return std::unexpected(std::string("the signature is not prehashed (legacy algorithm Ed)"));
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
        return std::unexpected(std::string("the signature's algorithm is not supported"));
    // The key id only tells a wrong key from a bad signature, for a clearer message; the proof is
    // the signature check below.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected(std::string("the signature was made with another key"));
    auto global = base64_decode(lines[3]);
    // crypto_sign_verify_detached takes no signature length and reads 64 bytes, so the size must
    // be checked first.
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("the signature's data is malformed"));

    if (crypto_sign_verify_detached(sig->data() + 10, hash.data(), hash.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the signature does not match the file"));

    const auto comment = lines[2].substr(std::strlen("trusted comment: "));
    // The global signature covers the 64 signature bytes followed by the comment's text, without
    // the "trusted comment: " prefix. This ties the comment to this one signature, so it can't be
    // moved to another file's.
    std::vector<std::uint8_t> signed_part(sig->begin() + 10, sig->end());
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the trusted comment does not match its signature"));
    return std::string(comment);
}

// The first field with a value wins: "timestamp:1", a tab and "version:1.2.3" give "1.2.3". An
// empty "version:" is passed over, as are the empty fields between repeated separators. The value
// isn't checked to be a semantic version.
std::optional<std::string> signed_version(std::string_view comment) {
    while (!comment.empty()) {
        const auto end = comment.find_first_of(" \t");
        const auto field = comment.substr(0, end);
        if (field.starts_with("version:") && field.size() > 8) return std::string(field.substr(8));
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace tt
