// The log path can be set once per process: every test here shares one log file, and the test of
// the time before it is set runs in a fresh process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/log.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tt {
namespace {

namespace fs = std::filesystem;


std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));  // a last line without its line feed shows up as such
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(LogBeforeSetup, DropsLinesUntilThePathIsSetAndKeepsTheFirstPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::TempDir dir;
            FakeClock clock(5000);
            bool ok = ::chdir(dir.path().c_str()) == 0;
            // Nothing to write to yet: no file appears anywhere, and the line is not kept for later.
            append_log_line("too early");
            ok = ok && fs::is_empty(dir.path());
            set_log_file_path(dir / "spike.log", clock);
            set_log_file_path(dir / "other.log", clock);
            append_log_line("app started");
            ok = ok && read_text(dir / "spike.log") == "5000 app started\n" && !fs::exists(dir / "other.log");
            std::error_code ec;
            fs::remove_all(dir.path(), ec);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The process's one log file, set on first use (not at start-up: other tests of the same binary may
// need the path unset).
struct SharedLog {
    SharedLog() { set_log_file_path(path, clock); }
    test::TempDir dir;
    fs::path path = dir / "spike.log";
    FakeClock clock;
};

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(log.path, ec);
    }
    std::string text() const { return read_text(log.path); }

    static SharedLog& shared() {
        static SharedLog instance;
        return instance;
    }
    SharedLog& log = shared();
};

TEST_F(LogTest, WritesTheClockTimeASpaceAndTheMessageALine) {
    log.clock.set(1'700'000'000'123);
    append_log_line("app started");
    log.clock.advance(1);
    append_log_line("queue: pushed 3 entries — “Café”");
    log.clock.set(-5);  // a clock before 1970 reads 0
    append_log_line("");
    EXPECT_EQ(text(),
              "1700000000123 app started\n"
              "1700000000124 queue: pushed 3 entries — “Café”\n"
              "0 \n");
}

TEST_F(LogTest, CreatesThePrivateFileAgainAfterItWasDeleted) {
    log.clock.set(1000);
    append_log_line("first");
    struct stat st {};
    ASSERT_EQ(::stat(log.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::remove(log.path);
    log.clock.set(2000);
    append_log_line("second");
    EXPECT_EQ(text(), "2000 second\n");
    ASSERT_EQ(::stat(log.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, AnExistingFileOpenToOthersIsTightened) {
    {
        std::ofstream old(log.path);
        old << "1 from an older version\n";
    }
    ASSERT_EQ(::chmod(log.path.c_str(), 0644), 0);
    log.clock.set(4000);
    append_log_line("next");
    EXPECT_EQ(text(), "1 from an older version\n4000 next\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LineThatCannotBeWrittenIsLostQuietly) {
    // A folder where the file belongs: the open fails, the caller notices nothing.
    fs::create_directories(log.path);
    append_log_line("lost");
    EXPECT_TRUE(fs::is_empty(log.path));
    fs::remove(log.path);

    log.clock.set(3000);
    append_log_line("back");
    EXPECT_EQ(text(), "3000 back\n");
}

// Long lines, each filled with its writer's letter, so a torn write shows.
std::string payload(int n, char fill) { return std::string(static_cast<std::size_t>(1000 + 13 * n), fill); }

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    log.clock.set(42);
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                const char fill = static_cast<char>('a' + t);
                for (int n = 0; n < kLines; ++n)
                    append_log_line(fmt::format("{}-{} {}", t, n, payload(n, fill)));
            });
        }
    }
    const auto lines = split_lines(text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> next_of_writer;
    for (const auto& line : lines) {
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "42 %d-%d ", &t, &n), 2) << line.substr(0, 40);
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
        ASSERT_EQ(line, fmt::format("42 {}-{} {}", t, n, payload(n, static_cast<char>('a' + t))));
        // Each writer's lines arrive whole and in its own order.
        EXPECT_EQ(n, next_of_writer[t]++);
    }
}

}  // namespace
}  // namespace tt
