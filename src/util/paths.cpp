#include "util/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace tt {

std::expected<std::filesystem::path, std::string> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kAppId;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("unknown path: no home folder"));
    return std::filesystem::path(home) / ".local" / "share" / kAppId;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    // The store holds window titles and client work; a home folder is not always private.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return {};
}

}  // namespace tt
