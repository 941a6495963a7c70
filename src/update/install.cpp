#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "update/manifest.h"
#include "update/update_keeper.h"
#include "util/atomic_file.h"

namespace tt {

namespace fs = std::filesystem;

namespace {

struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};
struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

// A version is a folder name: nothing that could climb out of `versions`.
bool is_safe_version(std::string_view version) {
    if (version.empty() || version == "." || version == ".." || version.size() > 64) return false;
    for (char c : version)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+'))
            return false;
    return true;
}

// Symbolic links unpacked so far: their paths (normalised, relative to the unpacked folder) and targets.
using LinkMap = std::map<std::string, fs::path>;

std::string link_key(const fs::path& name) {
    fs::path normal = name.lexically_normal();
    if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();  // "p/q/" is "p/q"
    return normal.string();
}

// Whether the link at `name` resolves inside the unpacked folder. Each step of the way that lands on
// another link of the archive continues from that link's target, as the kernel would, so a chain of
// links that each look harmless cannot climb out either.
bool link_stays_inside(const LinkMap& links, const fs::path& name) {
    const auto at_link = links.find(link_key(name));
    if (at_link == links.end()) return false;
    std::deque<fs::path> todo;
    for (const auto& part : fs::path(at_link->first).parent_path()) todo.push_back(part);
    if (at_link->second.empty() || at_link->second.is_absolute()) return false;
    for (const auto& part : at_link->second) todo.push_back(part);
    std::vector<fs::path> at;
    int expansions = 0;
    while (!todo.empty()) {
        const fs::path part = todo.front();
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        fs::path so_far;
        for (const auto& p : at) so_far /= p;
        const auto link = links.find(so_far.string());
        if (link == links.end()) continue;
        // A loop never resolves; the kernel gives up after 40 links as well.
        if (++expansions > 40 || link->second.empty() || link->second.is_absolute()) return false;
        at.pop_back();
        std::vector<fs::path> parts(link->second.begin(), link->second.end());
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return true;
}

bool has_dot_dot(const fs::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

std::expected<void, std::string> unpack(const fs::path& archive_file, const fs::path& into) {
    ReadArchive in;
    archive_read_support_filter_gzip(in.a);
    archive_read_support_filter_zstd(in.a);
    archive_read_support_filter_none(in.a);
    archive_read_support_format_tar(in.a);
    if (archive_read_open_filename(in.a, archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected("the release archive cannot be read: " + archive_message(in.a));
    LinkMap links;

    DiskWriter out;
    // libarchive's own guards too, on top of the checks below.
    archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    bool any = false;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return std::unexpected("the release archive is damaged: " + archive_message(in.a));
        const char* raw_name = archive_entry_pathname(entry);
        const fs::path name = raw_name ? fs::path(raw_name) : fs::path();
        if (name.empty() || name.is_absolute() || has_dot_dot(name))
            return std::unexpected(fmt::format("the release archive holds a path outside its folder: {}", name.string()));
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr)
            return std::unexpected(fmt::format("the release archive holds a hard link: {}", name.string()));
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            links[link_key(name)] = target ? fs::path(target) : fs::path();
            if (!link_stays_inside(links, name))
                return std::unexpected(fmt::format("the release archive holds a link out of its folder: {}", name.string()));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(fmt::format("the release archive holds a special file: {}", name.string()));
        }
        const fs::path target = into / name;
        archive_entry_set_pathname(entry, target.c_str());
        // Nobody else's files: no set-id bits, nothing writable by others.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.a, entry) != ARCHIVE_OK)
            return std::unexpected(fmt::format("cannot unpack {}: {}", name.string(), archive_message(out.a)));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int rr;
            while ((rr = archive_read_data_block(in.a, &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK)
                    return std::unexpected(fmt::format("cannot write {}: {}", name.string(), archive_message(out.a)));
            }
            if (rr != ARCHIVE_EOF)
                return std::unexpected("the release archive is damaged: " + archive_message(in.a));
        }
        if (archive_write_finish_entry(out.a) != ARCHIVE_OK)
            return std::unexpected(fmt::format("cannot finish {}: {}", name.string(), archive_message(out.a)));
        any = true;
    }
    if (archive_write_close(out.a) != ARCHIVE_OK) return std::unexpected(archive_message(out.a));
    // A later link can change where an earlier one leads: every link again, against all of them.
    for (const auto& [name, target] : links)
        if (!link_stays_inside(links, name))
            return std::unexpected(fmt::format("the release archive holds a link out of its folder: {}", name));
    if (!any) return std::unexpected(std::string("the release archive is empty"));
    return {};
}

std::string random_suffix() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

constexpr const char* kTrialFile = "trial";
constexpr const char* kRolledBackFile = "rolled-back";
constexpr const char* kWayBackFile = "way-back";

// `text` into `path` through a new file renamed over it; when no new file can be made, over the
// existing file's own bytes (a reader may then see a torn file for a moment, which it rejects whole).
std::expected<void, std::string> write_state_file(const fs::path& path, const std::string& text) {
    auto whole = write_file_atomically(path, text, 0644);
    if (whole) return whole;
    // Only over a regular file: a named pipe put there would block this open until someone reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return whole;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return whole;
    }
    bool done = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    done = ::fsync(fd) == 0 && done;
    ::close(fd);
    if (!done) return whole;
    return {};
}

// The whole of a state file as its writer makes it: a regular file of fewer than kStateFileCap bytes.
// Read without ever blocking, as the launcher and the supervisor read it before anything starts:
// anything else at its path (a named pipe, a device, a link) or a larger file is none.
constexpr std::size_t kStateFileCap = 4096;
std::optional<std::string> read_state_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buffer(kStateFileCap, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got < buffer.size()) text = buffer.substr(0, got);
    }
    ::close(fd);
    return text;
}

// The file exactly as its writer makes it, and nothing else: "key value" lines ended by "\n", each key
// once. The launcher asks this program rather than reading the file itself, so a file that one of
// them would take and the other not cannot be.
std::optional<UpdateTrial> read_trial_file(const fs::path& path, bool with_failures) {
    const auto read = read_state_file(path);
    if (!read) return std::nullopt;
    const std::string& text = *read;
    if (text.empty() || text.back() != '\n') return std::nullopt;
    UpdateTrial trial;
    trial.failures = with_failures ? -1 : 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, space);
        const std::string value(line.substr(space + 1));
        if (key == "version" && trial.version.empty() && is_safe_version(value)) trial.version = value;
        else if (key == "previous" && trial.previous.empty() && is_safe_version(value)) trial.previous = value;
        else if (with_failures && key == "failures" && trial.failures < 0 && !value.empty() && value.size() <= 6 &&
                 value.find_first_not_of("0123456789") == std::string::npos)
            trial.failures = std::stoi(value);
        else return std::nullopt;
    }
    if (trial.version.empty() || trial.previous.empty() || trial.failures < 0) return std::nullopt;
    return trial;
}

// The file's first line, when it is a version folder's name.
std::optional<std::string> read_version_file(const fs::path& path) {
    const auto text = read_state_file(path);
    if (!text) return std::nullopt;
    std::string line = text->substr(0, text->find('\n'));
    if (!is_safe_version(line)) return std::nullopt;
    return line;
}

}  // namespace

std::optional<fs::path> installed_root_of(const fs::path& executable) {
    std::error_code ec;
    const fs::path program = fs::canonical(executable, ec);
    if (ec) return std::nullopt;
    const fs::path versions = program.parent_path().parent_path();
    if (versions.filename() != "versions") return std::nullopt;
    const fs::path root = versions.parent_path();
    if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
    return root;
}

std::optional<fs::path> installed_launcher_of(const fs::path& executable) {
    const auto root = installed_root_of(executable);
    if (!root) return std::nullopt;
    const fs::path launcher = root->parent_path().parent_path() / "bin" / kProgramName;
    std::error_code ec;
    if (!fs::is_regular_file(launcher, ec)) return std::nullopt;
    return launcher;
}

fs::path current_program(const fs::path& root) { return root / "current" / kProgramName; }

fs::path version_program(const fs::path& root, std::string_view version) {
    return root / "versions" / std::string(version) / kProgramName;
}

std::optional<std::string> current_version(const fs::path& root) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(root / "current", ec);
    if (ec || target.lexically_normal().parent_path() != "versions") return std::nullopt;
    std::string version = target.lexically_normal().filename().string();
    if (!is_safe_version(version)) return std::nullopt;
    return version;
}

std::optional<UpdateTrial> read_update_trial(const fs::path& root) { return read_trial_file(root / kTrialFile, true); }

std::expected<void, std::string> write_update_trial(const fs::path& root, const UpdateTrial& trial) {
    if (!is_safe_version(trial.version) || !is_safe_version(trial.previous) || trial.failures < 0)
        return std::unexpected(std::string("not a trial of two version folders"));
    return write_state_file(root / kTrialFile,
                            fmt::format("version {}\nprevious {}\nfailures {}\n", trial.version, trial.previous, trial.failures));
}

fs::path launch_program(const fs::path& root) {
    const auto files = installed_update_files(root);
    const auto version = launch_version(*files);
    if (version && *version != current_version(root)) return version_program(root, *version);
    return current_program(root);
}

std::optional<UpdateTrial> read_way_back(const fs::path& root) { return read_trial_file(root / kWayBackFile, false); }

std::expected<void, std::string> write_way_back(const fs::path& root, const UpdateTrial& way_back) {
    if (!is_safe_version(way_back.version) || !is_safe_version(way_back.previous))
        return std::unexpected(std::string("not a way back between two version folders"));
    return write_state_file(root / kWayBackFile, fmt::format("version {}\nprevious {}\n", way_back.version, way_back.previous));
}

void clear_way_back(const fs::path& root) {
    std::error_code ignored;
    fs::remove(root / kWayBackFile, ignored);
}

void clear_update_trial(const fs::path& root) {
    std::error_code ignored;
    fs::remove(root / kTrialFile, ignored);
}

std::expected<void, std::string> switch_current_on_trial(const fs::path& root, std::string_view version) {
    return put_on_trial(*installed_update_files(root), version);
}

std::optional<std::string> rolled_back_version(const fs::path& root) {
    return read_version_file(root / kRolledBackFile);
}

std::expected<void, std::string> mark_rolled_back(const fs::path& root, std::string_view version) {
    if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
    return write_state_file(root / kRolledBackFile, fmt::format("{}\n", version));
}

std::string exec_current_program(const fs::path& root, const std::vector<std::string>& arguments) {
    const std::string program = current_program(root).string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    return fmt::format("cannot start {}: {}", program, std::strerror(errno));
}

std::expected<void, std::string> switch_current(const fs::path& root, std::string_view version) {
    if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
    const fs::path link = root / "current";
    const fs::path fresh = root / (".current-" + random_suffix());
    std::error_code ec;
    fs::create_symlink(fs::path("versions") / version, fresh, ec);
    if (ec) return std::unexpected(fmt::format("cannot make the link to {}: {}", version, ec.message()));
    // rename(2) replaces the old link in one step: `current` always points at a whole version.
    fs::rename(fresh, link, ec);
    if (ec) {
        fs::remove(fresh, ec);
        return std::unexpected(fmt::format("cannot switch to {}: {}", version, ec.message()));
    }
    return {};
}

std::expected<fs::path, std::string> versions_folder(const fs::path& root) {
    std::error_code ec;
    // Absolute and free of links, so libarchive's link guard only sees what the archive makes.
    const fs::path versions = fs::weakly_canonical(root / "versions", ec);
    if (ec) return std::unexpected(fmt::format("cannot find the install folder: {}", ec.message()));
    fs::create_directories(versions, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", versions.string(), ec.message()));
    return versions;
}

std::expected<fs::path, std::string> new_download_path(const fs::path& root) {
    auto versions = versions_folder(root);
    if (!versions) return versions;
    return *versions / (".download-" + random_suffix());
}

std::expected<void, std::string> install_release(const fs::path& root, std::string_view version,
                                                 const fs::path& archive) {
    if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
    auto found = versions_folder(root);
    if (!found) return std::unexpected(found.error());
    const fs::path& versions = *found;
    std::error_code ec;
    const fs::path staging = versions / (".incoming-" + random_suffix());
    fs::create_directory(staging, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", staging.string(), ec.message()));

    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto unpacked = unpack(archive, staging); !unpacked) {
        cleanup();
        return unpacked;
    }
    const fs::path program = staging / kProgramName;
    if (!fs::is_regular_file(program, ec) || access(program.c_str(), X_OK) != 0) {
        cleanup();
        return std::unexpected(std::string("the release archive holds no program"));
    }
    const fs::path target = versions / version;
    // A copy of this version left by an earlier attempt goes; `current` never points at it here,
    // since only newer versions than the running one are installed.
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    if (ec) {
        cleanup();
        return std::unexpected(fmt::format("cannot move the new version into place: {}", ec.message()));
    }
    return switch_current_on_trial(root, version);
}

PrunedVersions prune_old_versions(const fs::path& executable) {
    const auto root = installed_root_of(executable);
    if (!root) return {};
    std::error_code ec;
    const std::string running = fs::canonical(executable, ec).parent_path().filename().string();
    if (ec) return {};
    // A layout this user cannot change (installed for all users) is its installer's to tidy.
    if (access((*root / "versions").c_str(), W_OK) != 0) return {};
    return prune_versions(*installed_update_files(*root), running);
}

namespace {

class InstalledFiles final : public UpdateFiles {
public:
    InstalledFiles(fs::path root, SwitchLink switch_link) : root_(std::move(root)), switch_link_(std::move(switch_link)) {}
    ~InstalledFiles() override {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    InstalledFiles(const InstalledFiles&) = delete;
    InstalledFiles& operator=(const InstalledFiles&) = delete;

    // A lock on the layout's folder itself, so a layout that this user cannot write is held too. A holder
    // keeps it for the moments of one step; one that has not let go after kLongestHold (a process stuck
    // halfway) is not waited for any longer, so no start hangs on it.
    void hold() override {
        if (depth_++ > 0) return;
        lock_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_fd_ < 0) return;
        const auto give_up = std::chrono::steady_clock::now() + kLongestHold;
        while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void release() override {
        if (depth_ == 0 || --depth_ > 0) return;
        if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
    }

    std::optional<std::string> current() const override { return current_version(root_); }
    std::expected<void, std::string> switch_current(std::string_view version) override {
        return switch_link_ ? switch_link_(root_, version) : tt::switch_current(root_, version);
    }
    std::optional<UpdateTrial> trial() const override { return read_update_trial(root_); }
    std::expected<void, std::string> write_trial(const UpdateTrial& trial) override {
        return write_update_trial(root_, trial);
    }
    void clear_trial() override { clear_update_trial(root_); }
    std::optional<UpdateTrial> way_back() const override { return read_way_back(root_); }
    std::expected<void, std::string> write_way_back(const UpdateTrial& way_back) override {
        return tt::write_way_back(root_, way_back);
    }
    void clear_way_back() override { tt::clear_way_back(root_); }
    std::optional<std::string> rolled_back() const override { return rolled_back_version(root_); }
    std::expected<void, std::string> mark_rolled_back(std::string_view version) override {
        return tt::mark_rolled_back(root_, version);
    }
    std::expected<void, std::string> runnable(std::string_view version) const override {
        if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
        const fs::path program = version_program(root_, version);
        if (::access(program.c_str(), X_OK) != 0)
            return std::unexpected(fmt::format("{} cannot be run: {}", program.string(), std::strerror(errno)));
        return {};
    }
    // Only folders named by a version are this layout's own; anything else is left alone.
    std::expected<std::vector<std::string>, std::string> installed() const override {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ / "versions", ec)) {
            const std::string name = entry.path().filename().string();
            std::error_code kind_ec;
            if (parse_semver(name) && is_safe_version(name) && entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec))
                names.push_back(name);
        }
        if (ec) return std::unexpected(fmt::format("cannot list the installed versions: {}", ec.message()));
        return names;
    }
    std::expected<void, std::string> remove(std::string_view version) override {
        if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
        std::error_code ec;
        fs::remove_all(root_ / "versions" / std::string(version), ec);
        if (ec) return std::unexpected(fmt::format("cannot remove version {}: {}", version, ec.message()));
        return {};
    }

private:
    static constexpr std::chrono::seconds kLongestHold{10};
    fs::path root_;
    SwitchLink switch_link_;
    int depth_ = 0;
    int lock_fd_ = -1;
};

}  // namespace

std::unique_ptr<UpdateFiles> installed_update_files(const fs::path& root, SwitchLink switch_link) {
    return std::make_unique<InstalledFiles>(root, std::move(switch_link));
}

}  // namespace tt
