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

// Unpacks the archive into ROOT/versions/<version> (replacing an earlier copy of that version), checks
// that it holds the program, then points `current` at it with one rename. Entries with absolute paths
// or "..", links (symbolic or hard) that leave the folder, device files and FIFOs refuse the whole
// archive, and `current` stays as it was.
std::expected<void, std::string> install_release(const std::filesystem::path& root, std::string_view version,
                                                 std::string_view archive);

// Points ROOT/current at versions/<version>, atomically.
std::expected<void, std::string> switch_current(const std::filesystem::path& root, std::string_view version);

// The program `current` points at.
std::filesystem::path current_program(const std::filesystem::path& root);

// Replaces this process by the program `current` points at, with `arguments` after its name. Answers
// only when that fails, with the reason.
std::string exec_current_program(const std::filesystem::path& root, const std::vector<std::string>& arguments);

}  // namespace tt
