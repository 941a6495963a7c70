#pragma once
// Reading a file the code under test wrote.
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace tt {

// The file's bytes, or "" when it cannot be read (a missing file reads as empty).
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        // A read that fails midway, as /proc/PID/stat does once that process has ended.
        return {};
    }
}

}  // namespace tt
