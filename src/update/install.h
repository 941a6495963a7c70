#pragma once
// The installed layout that updates replace:
//   ROOT/versions/<version>/ticktally   one folder per installed version
//   ROOT/current -> versions/<version>  the version that starts next
// A release archive (.tar.zst or .tar.gz) holds the program and its files at its top level.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tt {

inline constexpr const char* kProgramName = "ticktally";

// The layout's root when `executable` runs from ROOT/versions/<version>/ with a `current` link beside
// `versions`; none for a program run from anywhere else (a build folder, a distribution's package).
std::optional<std::filesystem::path> installed_root_of(const std::filesystem::path& executable);

// The installed layout's stable launcher, PREFIX/bin/ticktally beside ROOT = PREFIX/lib/ticktally, which
// updates never move; none when `executable` is not in the installed layout or the launcher is missing.
std::optional<std::filesystem::path> installed_launcher_of(const std::filesystem::path& executable);

// ROOT/versions as an absolute path free of links, made when missing: where downloads and new
// versions are written.
std::expected<std::filesystem::path, std::string> versions_folder(const std::filesystem::path& root);
// A fresh name for a download in ROOT/versions (".download-<random>"), on the file system it unpacks to.
std::expected<std::filesystem::path, std::string> new_download_path(const std::filesystem::path& root);

// Unpacks the archive file into ROOT/versions/<version> (replacing an earlier copy of that version),
// checks that it holds the program, then points `current` at it with one rename. Entries with absolute
// paths or "..", symbolic links that lead out of the folder (alone or through other links of the
// archive), hard links, device files and FIFOs refuse the whole archive, and `current` stays as it was.
std::expected<void, std::string> install_release(const std::filesystem::path& root, std::string_view version,
                                                 const std::filesystem::path& archive);

// Run from ROOT/versions/<v>/ of the installed layout: removes the other version folders, except the
// newest and the one `current` points at. Answers the versions removed and what could not be.
struct PrunedVersions {
    std::vector<std::string> removed;
    std::vector<std::string> failures;
};
PrunedVersions prune_old_versions(const std::filesystem::path& executable);

// Points ROOT/current at versions/<version>, atomically.
std::expected<void, std::string> switch_current(const std::filesystem::path& root, std::string_view version);

// The program `current` points at.
std::filesystem::path current_program(const std::filesystem::path& root);

// Replaces this process by the program `current` points at, with `arguments` after its name. Answers
// only when that fails, with the reason.
std::string exec_current_program(const std::filesystem::path& root, const std::vector<std::string>& arguments);

}  // namespace tt
