#pragma once
// The local git repositories the user lets the app read: added one folder at a time or found by a scan
// of the usual code folders in the home folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace tt {

struct Repo {
    std::string path;  // as given (trimmed, "~" expanded) or as found; never made canonical
    std::string name;  // the folder's name, as editors show it in window titles
    bool operator==(const Repo&) const = default;
};

// Every watched repository, ordered by name.
StoreResult<std::vector<Repo>> query_repos(Store& store);
// Adds the repository, or gives a known path its new name.
StoreResult<void> upsert_repo(Store& store, std::string_view path, std::string_view name);

// [{"path", "name"}]
Json repos_json(const std::vector<Repo>& repos);

// The last component of a path ("/a/b/" gives "b"); none for "/", "..", "a/.." and the empty text.
std::optional<std::string> path_file_name(std::string_view path);

// The bodies of the repository commands.
std::expected<void, std::string> add_repo(Store& store, std::string_view path);
std::expected<void, std::string> remove_repo(Store& store, std::string_view path);
std::expected<std::int64_t, std::string> scan_repos(Store& store);

// How far a scan looks below each root folder.
inline constexpr int kScanDepth = 3;
// A scan of one root stops after looking into this many folders, so a root full of files (or a
// mistaken one) cannot keep the command busy for long.
inline constexpr std::size_t kScanFolderLimit = 20'000;

// The repositories at most `depth` levels below `folder` (the folder itself never counts), sorted.
// Hidden entries are skipped, a repository is not looked into, and a symbolic link below the folder is
// never followed (so a link cannot loop or lead out of the folder).
std::vector<std::filesystem::path> scan_for_repos(const std::filesystem::path& folder, int depth,
                                                  std::size_t folder_limit = kScanFolderLimit);

// Component by component, each compared byte-wise; a path that is a prefix of another in whole
// components comes first. Stable.
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace tt
