#pragma once

#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tk::testing {

// A file's bytes as they are on the disk; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
inline std::string ReadAll(const QString& path) { return ReadAll(path.toStdString()); }
inline std::string ReadAll(const std::string& path) { return ReadAll(std::filesystem::path(path)); }

// Replaces a file's bytes.
inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline void WriteAll(const QString& path, const std::string& bytes) {
    WriteAll(std::filesystem::path(path.toStdString()), bytes);
}
inline void WriteAll(const std::string& path, const std::string& bytes) {
    WriteAll(std::filesystem::path(path), bytes);
}

}  // namespace tk::testing
