#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "util/clock.h"

namespace tt {

namespace {

struct LogTarget {
    std::string path;
    const Clock* clock;
};

std::once_flag g_once;
std::atomic<const LogTarget*> g_target{nullptr};

}  // namespace

void set_log_file_path(const std::filesystem::path& path, const Clock& clock) {
    std::call_once(g_once, [&] {
        // Lives for the whole process, as the path does.
        g_target.store(new LogTarget{path.string(), &clock});
    });
}

void append_log_line(std::string_view message) {
    const LogTarget* target = g_target.load();
    if (!target) return;
    // The log holds window titles and client names: private to the user. Opened per line, so a file
    // moved or deleted meanwhile is created again.
    const int fd = ::open(target->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A file made by an older version, or by someone's umask, is tightened like a new one.
    struct stat info{};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0600) (void)::fchmod(fd, 0600);
    // One write per line, so lines of different threads never interleave.
    const std::string line = fmt::format("{} {}\n", target->clock->now_ms(), message);
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace tt
