#pragma once
// The app's one log file: "<epoch ms> <message>" a line, appended by every thread.
#include <filesystem>
#include <string_view>

namespace tt {

class Clock;

// Sets the log file once; later calls are ignored. Until it is set, lines are dropped.
void set_log_file_path(const std::filesystem::path& path, const Clock& clock);
// Appends one line; never fails towards the caller (a line that cannot be written is lost).
void append_log_line(std::string_view message);

}  // namespace tt
