#pragma once
// The front end, compiled into the program: every file of the front-end build, Brotli-compressed,
// looked up by its exact path ("/index.html", "/assets/...").
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tt {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> brotli;  // one Brotli stream
    std::size_t plain_size;
};

// The table the build generated (empty in builds without the front end).
std::span<const EmbeddedAsset> embedded_assets();
// Exact match on the path; the query of a page address takes no part.
const EmbeddedAsset* find_embedded_asset(std::string_view path);
// The decompressed bytes, or none when the path is not in the table or its data is corrupt.
std::optional<std::string> load_embedded_asset(std::string_view path);
// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// The content security policy sent with every page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:";

}  // namespace tt
