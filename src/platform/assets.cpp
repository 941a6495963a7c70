#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tt {

#if !TT_FRONT_END_EMBEDDED
// Built without the front end (fuzzing, core-only builds): nothing to serve.
std::span<const EmbeddedAsset> embedded_assets() { return {}; }
#endif

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    // The generated table is sorted by path.
    const auto table = embedded_assets();
    const auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedAsset::path);
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> load_embedded_asset(std::string_view path) {
    const EmbeddedAsset* asset = find_embedded_asset(path);
    if (asset == nullptr) return std::nullopt;
    // Exactly the plain size fits: a stream that decodes to more or to less is corrupt.
    std::string plain(asset->plain_size, '\0');
    std::size_t decoded = plain.size();
    const auto result = BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->plain_size) return std::nullopt;
    return plain;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"css", "text/css"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"json", "application/json"},
        {"ico", "image/x-icon"},
    }};
    const auto name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0: the whole path
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = name.substr(dot + 1);
        const auto same = [ext](std::string_view known) {
            return std::ranges::equal(ext, known, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            });
        };
        for (const auto& [known, type] : kTypes) {
            if (same(known)) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace tt
