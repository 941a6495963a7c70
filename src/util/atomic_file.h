#pragma once
// Files that other programs read while we may be rewriting them (desktop entries, icons, the update's trial).
#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tt {

// Writes the whole file beside its final place and renames it over, so a reader never sees half of it.
// The file gets `mode`; the error names the target and the reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, const std::string& text,
                                                       mode_t mode);

}  // namespace tt
