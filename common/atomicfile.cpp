/*
 * Replaces a file by way of a temporary one in the same folder, and moves an unreadable file aside
 * under a free name. System failures come back as strerror text, with errno saved before cleanup
 * calls can overwrite it. If a step up to the final rename fails, the temporary file is unlinked
 * and the target keeps its old content.
 */
#include "common/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tk::common {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// write() may take only part of the bytes, so the view shrinks by that much and the loop goes on;
// EINTR repeats the call. On false, errno still holds the reason.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The permissions a new file gets from open(2) with 0666.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> WriteFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file shares the target's folder because rename() cannot cross file systems.
    // For "data/a.ini" the template is "data/.a.ini.XXXXXX", whose X's mkstemp fills in.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Reason(errno);
    struct stat existing {};
    const mode_t mode =
        ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    // mkstemp opens the file for its owner alone, hence the explicit mode. The data must be
    // flushed before the rename, or a crash could leave the final name on incomplete content.
    const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int error = written ? errno : writeErrno;
        ::unlink(temp.c_str());
        return Reason(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Reason(error);
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

KeptFile KeepAside(const std::filesystem::path& path) {
    constexpr int kMostKept = 1000;
    for (int n = 1; n <= kMostKept; ++n) {
        std::filesystem::path target = path;
        target += n == 1 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
        // link() never replaces a file that stands at the target.
        if (::link(path.c_str(), target.c_str()) == 0) {
            // Both names refer to the file now, and dropping the old one completes the move. If
            // that fails, the new name is withdrawn.
            if (::unlink(path.c_str()) != 0) {
                const int error = errno;
                ::unlink(target.c_str());
                return {{}, Reason(error)};
            }
            return {target, {}};
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: a plain rename to a name nothing holds.
        std::error_code ec;
        if (std::filesystem::exists(target, ec)) continue;
        if (::rename(path.c_str(), target.c_str()) == 0) return {target, {}};
        return {{}, Reason(errno)};
    }
    return {{}, "too many files kept beside it"};
}

}  // namespace tk::common
