#pragma once
// Reading a file the code under test wrote.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tt {

// The file's bytes, or "" when it cannot be read (a missing file reads as empty).
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tt
