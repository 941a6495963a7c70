#pragma once
// The installed layout that updates replace:
//   ROOT/versions/<version>/ticktally   one folder per installed version
//   ROOT/current -> versions/<version>  the version that starts next
//   ROOT/trial                          the update on trial and the version it came from (below)
//   ROOT/rolled-back                    the last version a failed trial went back from
//   ROOT/way-back                       the version that passed its trial and the one it came from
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
// checks that it holds the program, then puts it on trial and points `current` at it with one rename
// (switch_current_on_trial). Entries with absolute
// paths or "..", symbolic links that lead out of the folder (alone or through other links of the
// archive), hard links, device files and FIFOs refuse the whole archive, and `current` stays as it was.
std::expected<void, std::string> install_release(const std::filesystem::path& root, std::string_view version,
                                                 const std::filesystem::path& archive);

// Run from ROOT/versions/<v>/ of the installed layout: removes the other version folders, except the
// newest, the one `current` points at and those the trial and the way back name (update_keeper.h).
// Answers the versions removed and what could not be.
struct PrunedVersions {
    std::vector<std::string> removed;
    std::vector<std::string> failures;
};
PrunedVersions prune_old_versions(const std::filesystem::path& executable);

// Points ROOT/current at versions/<version>, atomically.
std::expected<void, std::string> switch_current(const std::filesystem::path& root, std::string_view version);

// The program `current` points at.
std::filesystem::path current_program(const std::filesystem::path& root);
// The version folder `current` names; none when it is not a link to one.
std::optional<std::string> current_version(const std::filesystem::path& root);
// ROOT/versions/<version>/ticktally.
std::filesystem::path version_program(const std::filesystem::path& root, std::string_view version);

// Replaces this process by the program `current` points at, with `arguments` after its name. Answers
// only when that fails, with the reason.
std::string exec_current_program(const std::filesystem::path& root, const std::vector<std::string>& arguments);

// How many failed starts of a new version send `current` back to the version before.
inline constexpr int kTrialStarts = 3;

// A new version on trial: until it has run for a while, a start of it that fails sends `current` back
// to `previous` (app/supervisor.h). Kept in ROOT/trial, replaced whole with each change, so a reader
// never sees half of one.
struct UpdateTrial {
    std::string version;
    std::string previous;
    // Its starts so far that failed: ended before it was ready and had run for a while, or never ready.
    int failures = 0;
    bool operator==(const UpdateTrial&) const = default;
};
// The trial recorded; none when there is none or the file is not one this program wrote. The state
// files (trial, way back, rolled-back mark) are read without ever blocking: a path that is not a regular
// file (a named pipe, a device, a link) is none, as is a file of 4 KiB or more.
std::optional<UpdateTrial> read_update_trial(const std::filesystem::path& root);
// Replaced whole where the file system allows; where no new file can be made there (no free inode or
// block, a folder that cannot be written), the file is rewritten in place, so the count still moves.
std::expected<void, std::string> write_update_trial(const std::filesystem::path& root, const UpdateTrial& trial);
void clear_update_trial(const std::filesystem::path& root);

// The way back: the version that passed its trial last (`version`) and the one it came from
// (`previous`), which stays installed, so a version that passed its trial and then keeps crashing can
// still be gone back from. Replaced when a newer update passes its own trial. `failures` is unused.
std::optional<UpdateTrial> read_way_back(const std::filesystem::path& root);
std::expected<void, std::string> write_way_back(const std::filesystem::path& root, const UpdateTrial& way_back);
void clear_way_back(const std::filesystem::path& root);

// The program a launch of the layout starts (update_keeper.h, launch_version): while a trial is pending,
// the version before the one on trial (which runs the new one under its own supervisor); otherwise the
// one `current` points at. The
// launcher asks an installed program for it (`ticktally --launch-program`), so only this program
// reads the trial.
std::filesystem::path launch_program(const std::filesystem::path& root);

// Puts `version` on trial against the version `current` names now, or when that one is still on trial,
// against the version its trial would go back to; then points `current` at it (update_keeper.h,
// put_on_trial).
std::expected<void, std::string> switch_current_on_trial(const std::filesystem::path& root, std::string_view version);

// The version a failed trial went back from: the updater installs no release up to it again.
std::optional<std::string> rolled_back_version(const std::filesystem::path& root);
std::expected<void, std::string> mark_rolled_back(const std::filesystem::path& root, std::string_view version);

}  // namespace tt
