#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace tt {

inline constexpr const char* kAppId = "hk.fernbrook.ticktally";
inline constexpr const char* kDatabaseFile = "ticktally.sqlite";
inline constexpr const char* kLogFile = "spike.log";

// $XDG_DATA_HOME/hk.fernbrook.ticktally, or ~/.local/share/hk.fernbrook.ticktally.
std::expected<std::filesystem::path, std::string> app_data_dir();
// Creates the folder (and its parents) when missing and makes it private to the user (0700).
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tt
