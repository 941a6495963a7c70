#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace tt {

namespace {

std::string errno_message(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, const std::string& text,
                                                       mode_t mode) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("can't write {}: {}", target.string(), errno_message(errno)));
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("can't write {}: {}", target.string(), errno_message(code)));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("can't write {}: {}", target.string(), errno_message(code)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("can't write {}: {}", target.string(), errno_message(code)));
    }
    return {};
}

}  // namespace tt
