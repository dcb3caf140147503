/*
 * Reads whole files into memory and words the errors that loaders return. Faults travel as values:
 * each failing step here returns a LoadError, which Message turns into one line of text.
 */
#include "control/loadresult.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tk::control {

std::string LoadError::Message() const {
    std::string text = file;
    if (line > 0) text += ", line " + std::to_string(line);
    text += ": ";
    text += what;
    return text;
}

std::string NotANumberText(const std::string& field, const char* fieldName) {
    if (field.empty())
        return std::string("an empty field where a number belongs (") + fieldName + ")";
    return "\"" + field + "\" is not a number (" + fieldName + ")";
}

namespace {

std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : std::string("unknown error");
}

}  // namespace

LoadResult<std::string> ReadFileBytes(const std::filesystem::path& path) {
    // Cleared first, so that an error left by an earlier call is not reported as the reason here.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return LoadError{path.string(), 0, "cannot be opened: " + Reason(errno)};
    std::string bytes;
    char buffer[4096];
    // A short last block makes read fail but still counts its bytes: 5000 bytes arrive as 4096,
    // then 904.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // A directory opens but cannot be read; bad() tells a read fault from the end of the file.
    if (in.bad()) return LoadError{path.string(), 0, "cannot be read: " + Reason(errno)};
    return bytes;
}

}  // namespace tk::control
