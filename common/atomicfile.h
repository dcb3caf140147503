#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tk::common {

/// Writes bytes to path whole or not at all: into a new file beside it, flushed to the disk, then
/// renamed over it in one step and the folder flushed, so a crash, a full disk or a failed write
/// leaves the previous file as it was. A file that exists keeps its permissions; a new one gets
/// the usual ones (0666 less the umask). The system's reason ("No space left on device") when it
/// failed. Settings, the run journal, gain schedules and screenshots are all written this way.
std::optional<std::string> WriteFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes);

/// Where KeepAside put a file, or the system's reason when it could not.
struct KeptFile {
    std::filesystem::path path;
    std::string error;
    bool Ok() const { return error.empty(); }
};

/// Moves a file that could not be read out of the way of the next write, beside it under the
/// first free name of "<name>.unreadable", "<name>.unreadable.2", ..., so that nothing written
/// at path afterwards replaces what the operator may still need.
KeptFile KeepAside(const std::filesystem::path& path);

}  // namespace tk::common
