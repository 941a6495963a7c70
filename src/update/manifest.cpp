/*
 * Turns the update feed's JSON text into a ReleaseManifest, and parses and orders semantic
 * versions. Parsing stops at the first problem and answers it as an error text, so a caller gets a
 * complete manifest or none. The version is checked with parse_semver but kept as text. Code that
 * orders versions parses them and hands the results to compare_semver, which relies on the
 * identifier rules parse_semver enforces.
 */
#include "update/manifest.h"

#include <charconv>

#include "util/json.h"

namespace tt {

namespace {

// The whole text must be digits that fit in 64 bits: "0" passes, while "", "01", "1x" and
// "18446744073709551616" give none.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_identifier(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// parse_semver then refuses them through number or is_identifier. The views point into the
// caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::expected<std::string, std::string> member_text(const JValue& object, std::string_view name) {
    auto member = find_member(object, name);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected("missing field `" + std::string(name) + "`");
    return read_string(**member);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata comes off first because it may hold a dash itself: "1.0.0+a-b" has no
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!is_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    // The first dash ends the numbers and later ones belong to identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // A number with a leading zero, as in "rc.01", is refused; compare_semver needs this
            // to rank numbers by their length.
            if (!is_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
        if (an && bn) {
            // Without leading zeros the longer number is the larger, and equal lengths fall
            // through to the text comparison. So "2" ranks below "10", and a number of any length
            // compares without overflow.
            if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
    }
    // All shared identifiers are equal here, so the longer list ranks higher: "alpha" comes before
    // "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
    auto root = parse_json(text);
    if (!root) return std::unexpected(root.error());
    if (!root->is_object()) return std::unexpected(invalid_type(*root, "a release manifest object"));
    ReleaseManifest manifest;
    auto version = member_text(*root, "version");
    if (!version) return std::unexpected(version.error());
    std::string_view v = *version;
    if (v.starts_with('v')) v.remove_prefix(1);
    if (!parse_semver(v)) return std::unexpected("the version `" + *version + "` is not a semantic version");
    manifest.version = std::string(v);

    auto platforms = find_member(*root, "platforms");
    if (!platforms) return std::unexpected(platforms.error());
    if (!*platforms) return std::unexpected(std::string("missing field `platforms`"));
    if (!(*platforms)->is_object()) return std::unexpected(invalid_type(**platforms, "a map of platforms"));
    for (const auto& [key, entry] : (*platforms)->members) {
        // The members are walked as a list, where a key can come twice; emplace alone would
        // silently keep the first entry.
        if (manifest.platforms.contains(key)) return std::unexpected("duplicate field `" + key + "`");
        if (!entry.is_object()) return std::unexpected(invalid_type(entry, "a platform entry"));
        auto url = member_text(entry, "url");
        if (!url) return std::unexpected(url.error());
        auto signature = member_text(entry, "signature");
        if (!signature) return std::unexpected(signature.error());
        manifest.platforms.emplace(key, ReleaseArtifact{std::move(*url), std::move(*signature)});
    }
    return manifest;
}

}  // namespace tt
