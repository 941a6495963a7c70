#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include <fmt/format.h>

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

// A relative path whose parts never climb above where it starts.
bool stays_inside(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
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

std::expected<void, std::string> unpack(std::string_view bytes, const fs::path& into) {
    ReadArchive in;
    archive_read_support_filter_gzip(in.a);
    archive_read_support_filter_zstd(in.a);
    archive_read_support_filter_none(in.a);
    archive_read_support_format_tar(in.a);
    if (archive_read_open_memory(in.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected("the release archive cannot be read: " + archive_message(in.a));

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
            if (!target || !stays_inside(name.parent_path() / target))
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
    if (!any) return std::unexpected(std::string("the release archive is empty"));
    return {};
}

std::string random_suffix() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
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

std::expected<void, std::string> install_release(const fs::path& root, std::string_view version,
                                                 std::string_view archive) {
    if (!is_safe_version(version)) return std::unexpected(fmt::format("`{}` is not a version folder", version));
    std::error_code ec;
    // Absolute and free of links, so libarchive's link guard only sees what the archive makes.
    const fs::path versions = fs::weakly_canonical(root / "versions", ec);
    if (ec) return std::unexpected(fmt::format("cannot find the install folder: {}", ec.message()));
    fs::create_directories(versions, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", versions.string(), ec.message()));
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
    return switch_current(root, version);
}

}  // namespace tt
