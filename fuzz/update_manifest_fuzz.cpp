// Feeds arbitrary feed answers to the release manifest reader and the version comparison: whatever
// the update server sends, the reader answers a manifest or a message, and versions order consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = tt::parse_release_manifest(text)) {
        for (const auto& [platform, artifact] : manifest->platforms) (void)artifact.url.size();
        (void)tt::parse_semver(manifest->version);
    }
    // Two versions from the input: comparison is antisymmetric and a version equals itself.
    const auto split = text.find('\n');
    if (split != std::string_view::npos) {
        const auto a = tt::parse_semver(text.substr(0, split));
        const auto b = tt::parse_semver(text.substr(split + 1));
        if (a && b) {
            if ((tt::compare_semver(*a, *b) < 0) != (tt::compare_semver(*b, *a) > 0)) std::abort();
            if (tt::compare_semver(*a, *a) != 0) std::abort();
        }
    }
    return 0;
}
