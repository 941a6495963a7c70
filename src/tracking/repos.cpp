/*
 * Finds git repositories by scanning folders under the user's home, or takes one path by hand, and
 * keeps them as path and name rows in the repo table. Both ways go through the same steps: a .git
 * entry must exist, path_file_name derives the name, and upsert_repo writes the row keyed by path.
 * A scan goes root by root through scan_for_repos, which walks the tree with scan_into and sorts
 * what it found. The add, remove and scan commands turn store errors into message text.
 */
#include "tracking/repos.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "util/trim.h"
#include "util/unicode.h"

namespace tt {

namespace fs = std::filesystem;

namespace {

// A text quoted and escaped for a message: quotes, backslashes and control characters escaped, and
// each byte that is not valid UTF-8 written as \xHH.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t next = i;
        const char32_t cp = next_code_point(text, next);
        // The decoder reports bad input as U+FFFD, but the text may also hold a real one. Only the
        // real one is the three bytes EF BF BD, so it is kept and anything else is escaped.
        if (cp == 0xFFFD && (next - i != 3 || text.substr(i, 3) != "\xEF\xBF\xBD")) {
            out += fmt::format("\\x{:02X}", c);
            i = next;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
            else out.append(text.substr(i, next - i));
        }
        i = next;
    }
    return out + "\"";
}

constexpr std::string_view kScanRoots[] = {"Developer", "Projects", "Sites", "repos", "code", "src"};

// Accepts a .git of any kind, since worktrees and submodules have a file there instead of a
// folder. An error while looking counts as no repository.
bool has_git_entry(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ".git", ec);
}

// The folder budget of one scan, passed by reference so that all branches of the recursion draw on
// the same number.
struct Walk {
    std::size_t folders_left;
};

// Children are tested for .git before the recursion, so depth 3 finds root/a/b/c, while c itself
// is never opened. Results come in directory order, which is unspecified.
void scan_into(const fs::path& folder, int depth, Walk& walk, std::vector<fs::path>& found) {
    if (depth <= 0 || walk.folders_left == 0) return;
    --walk.folders_left;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unreadable folder is passed over and the scan goes on, though it has already used one
    // unit of the budget.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        if (name.native().starts_with('.')) continue;
        std::error_code kind_ec;
        // The entry itself, not what a link points to.
        const fs::file_status status = it->symlink_status(kind_ec);
        if (kind_ec || !fs::is_directory(status)) continue;
        const fs::path entry = folder / name;
        if (has_git_entry(entry)) found.push_back(entry);
        else scan_into(entry, depth - 1, walk, found);
    }
}

}  // namespace

StoreResult<std::vector<Repo>> query_repos(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare("SELECT path, name FROM repo ORDER BY name");
        std::vector<Repo> repos;
        while (stmt.step()) repos.push_back(Repo{stmt.text(0), stmt.text(1)});
        return repos;
    });
}

StoreResult<void> upsert_repo(Store& store, std::string_view path, std::string_view name) {
    return store.with([&](Db& db) {
        // The conflict clause needs a unique key on path. A known path keeps its single row and
        // only its name changes.
        db.run("INSERT INTO repo (path, name) VALUES (?1, ?2)\n"
               "         ON CONFLICT (path) DO UPDATE SET name = excluded.name",
               path, name);
    });
}

Json repos_json(const std::vector<Repo>& repos) {
    Json out = Json::array();
    for (const Repo& repo : repos) {
        Json object = Json::object();
        object["path"] = repo.path;
        object["name"] = repo.name;
        out.push_back(std::move(object));
    }
    return out;
}

std::optional<std::string> path_file_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    // The bound is inclusive so that the end of the text is handled like a slash: "/a/b/" gives
    // "", "a", "b", "", and the last part that counts is "b".
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, slash - pos);
        // Empty parts (doubled or trailing slashes) and "." name nothing.
        if (!part.empty() && part != ".") last = part;
        else if (part == "." && pos == 0) last = part;
        pos = slash + 1;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return make_valid_utf8(last);
}

std::expected<void, std::string> add_repo(Store& store, std::string_view given) {
    std::string path(trim_white_space(given));
    if (path.starts_with('~')) {
        const char* home = std::getenv("HOME");
        if (home && is_valid_utf8(home)) path = std::string(home) + path.substr(1);
    }
    // File system calls stop at a NUL, so without the first test a shorter path would be checked
    // than the one stored.
    if (path.find('\0') != std::string::npos || !has_git_entry(fs::path(path)))
        return std::unexpected(std::string("That folder isn't a git repository."));
    auto name = path_file_name(path);
    if (!name) return std::unexpected(std::string("That folder has no name."));
    if (auto stored = upsert_repo(store, path, *name); !stored) return std::unexpected(sql_error_text(stored.error()));
    return {};
}

// The path must equal the stored text exactly, as it is neither trimmed nor expanded here. An
// unknown path deletes nothing and still succeeds.
std::expected<void, std::string> remove_repo(Store& store, std::string_view path) {
    auto done = store.with([&](Db& db) { db.run("DELETE FROM repo WHERE path = ?1", path); });
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

// The result counts repositories found and written, including those already known, not just new
// ones. The first store error ends the scan.
std::expected<std::int64_t, std::string> scan_repos(Store& store) {
    const char* home = std::getenv("HOME");
    if (!home) return std::unexpected(std::string("environment variable not found"));
    if (!is_valid_utf8(home)) return std::unexpected("environment variable was not valid unicode: " + quoted(home));
    std::int64_t count = 0;
    for (std::string_view root : kScanRoots) {
        const fs::path folder = *home ? fs::path(home) / root : fs::path(root);
        for (const fs::path& found : scan_for_repos(folder, kScanDepth)) {
            auto name = path_file_name(found.native());
            if (!name) continue;
            auto stored = upsert_repo(store, make_valid_utf8(found.native()), *name);
            if (!stored) return std::unexpected(sql_error_text(stored.error()));
            ++count;
        }
    }
    return count;
}

std::vector<fs::path> scan_for_repos(const fs::path& folder, int depth, std::size_t folder_limit) {
    std::vector<fs::path> found;
    std::error_code ec;
    // The root may be a link (a code folder kept elsewhere); nothing below it is followed.
    if (depth <= 0 || !fs::is_directory(folder, ec)) return found;
    Walk walk{folder_limit};
    scan_into(folder, depth, walk, found);
    if (found.size() > 1) sort_paths(found);
    return found;
}

// Comparing whole components puts "a/b" before "a-b", because "a" is a prefix of "a-b"; plain text
// order would reverse them, as "-" sorts before "/".
void sort_paths(std::vector<fs::path>& paths) {
    std::ranges::stable_sort(paths, [](const fs::path& a, const fs::path& b) {
        auto ai = a.begin();
        auto bi = b.begin();
        for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
            const int c = ai->native().compare(bi->native());
            if (c != 0) return c < 0;
        }
        return ai == a.end() && bi != b.end();
    });
}

}  // namespace tt
