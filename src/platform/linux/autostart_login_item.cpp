#include "platform/linux/autostart_login_item.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.h"

namespace tt {

namespace {

constexpr std::string_view kEntryName = "hk.fernbrook.ticktally.desktop";

std::string errno_message(int code) { return std::error_code(code, std::generic_category()).message(); }

// Desktop entries are UTF-8 text, and no escape exists for most control characters: such a path
// would give an entry that the session cannot start.
bool fits_desktop_entry(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// One argument of the Exec key: double-quoted with `"`, `` ` ``, `$` and `\` escaped, `%` doubled so it is
// no field code, and then every `\` doubled again because the key's value is itself an escaped string.
std::string quoted_exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '`': quoted += "\\`"; break;
            case '$': quoted += "\\$"; break;
            case '\\': quoted += "\\\\"; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    return escaped;
}

std::string exec_value(const std::filesystem::path& program) {
    return fmt::format("{} --background", quoted_exec_argument(program.string()));
}

std::string entry_text(const std::filesystem::path& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ticktally\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_value(program));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of `key` in the entry's main group, as written.
std::optional<std::string_view> main_group_value(std::string_view text, std::string_view key) {
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view l = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            in_main_group = l == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(l.substr(0, eq)) == key) return trim(l.substr(eq + 1));
    }
    return std::nullopt;
}

// Hidden=true is the desktop's way of switching an autostart entry off.
bool is_hidden(std::string_view text) { return main_group_value(text, "Hidden") == "true"; }

// The entry's text; none when there is no entry.
std::expected<std::optional<std::string>, std::string> read_entry(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(fmt::format("can't read {}: {}", path.string(), errno_message(errno)));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return std::unexpected(fmt::format("can't read {}: {}", path.string(), errno_message(code)));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path program) : program_(std::move(program)) {}

std::expected<std::filesystem::path, std::string> AutostartLoginItem::entry_path() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "autostart" / kEntryName;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("unknown path: no home folder"));
    return std::filesystem::path(home) / ".config" / "autostart" / kEntryName;
}

std::expected<std::filesystem::path, std::string> AutostartLoginItem::absolute_program() const {
    // The session starts entries by their Exec line, not from our working folder.
    std::error_code ec;
    std::filesystem::path program = program_.is_absolute() ? program_ : std::filesystem::absolute(program_, ec);
    if (ec) return std::unexpected(fmt::format("can't resolve {}: {}", program_.string(), ec.message()));
    if (!fits_desktop_entry(program.string()))
        return std::unexpected(fmt::format("the program's path can't go into a desktop entry: {}", program.string()));
    return program;
}

std::expected<void, std::string> AutostartLoginItem::set_enabled(bool on) {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    if (!on) {
        if (::unlink(path->c_str()) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("can't remove {}: {}", path->string(), errno_message(errno)));
        return {};
    }
    auto program = absolute_program();
    if (!program) return std::unexpected(program.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("can't create {}: {}", path->parent_path().string(), ec.message()));
    // Like any desktop entry: readable by all, writable by the user only.
    return write_file_atomically(*path, entry_text(*program), 0644);
}

std::expected<bool, std::string> AutostartLoginItem::is_enabled() {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto text = read_entry(*path);
    if (!text) return std::unexpected(text.error());
    return *text && !is_hidden(**text);
}

std::expected<bool, std::string> AutostartLoginItem::point_at_program() {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto text = read_entry(*path);
    if (!text) return std::unexpected(text.error());
    if (!*text || is_hidden(**text)) return false;
    auto program = absolute_program();
    if (!program) return std::unexpected(program.error());
    if (main_group_value(**text, "Exec") == exec_value(*program)) return false;
    if (auto written = write_file_atomically(*path, entry_text(*program), 0644); !written)
        return std::unexpected(written.error());
    return true;
}

}  // namespace tt
