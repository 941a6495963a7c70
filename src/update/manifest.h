#pragma once
// The release manifest at the update feed's /latest.json:
//   {"version": "0.3.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../ticktally-0.3.0.tar.zst", "signature": "..."}}}
// "signature" is the release archive's minisign signature file, as text or in base64.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tt {

// This program's platform key in the manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct ReleaseArtifact {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    std::string version;  // without a leading "v"
    std::map<std::string, ReleaseArtifact, std::less<>> platforms;
};

// Strict: "version" (a semantic version, "v" allowed in front) and "platforms" are required, each
// platform entry needs "url" and "signature" texts; other members are ignored.
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version precedence (build metadata is ignored).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tt
