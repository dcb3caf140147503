/*
 * Publishes a board's current device path as a symlink in a private per-user folder. Prepare
 * checks the name, makes the folder and fixes m_path, so it has to succeed before PointTo is
 * called. PointTo can then be repeated whenever the target changes, and it records the target in
 * m_target. Remove, also run by the destructor, uses that record to decide whether the link is
 * still its own.
 */
#include "sim/announcement.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tk::sim {

namespace {

// Reads errno, so call it before another system call can overwrite the failure.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes `path` a private folder of this user: creates it 0700, or accepts an existing folder
// (not a symlink) that this user owns, taking away any access of others.
bool PrivateFolder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError("mkdir " + path);
        return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = SystemError("stat " + path);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = path + " is not a folder of this user";
        return false;
    }
    // Mode 0755 & 0077 gives 0055, so the folder is tightened; 0700 gives 0 and is left alone.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        error = SystemError("chmod " + path);
        return false;
    }
    return true;
}

std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool Announcement::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    if (name[0] == '.') return false;  // keeps clear of the temporary links below
    for (char c : name) {
        // Without the cast, UTF-8 bytes such as 0xC3 would be negative where char is signed, and
        // refused as control characters.
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::string Announcement::RuntimeFolder(std::string& error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    const passwd* user = ::getpwuid(::geteuid());
    const std::string folder =
        std::string("/tmp/runtime-") + (user ? user->pw_name : std::to_string(::geteuid()));
    if (!PrivateFolder(folder, error)) return {};
    return folder;
}

bool Announcement::Prepare(const std::string& name, std::string& error) {
    if (!IsValidName(name)) {
        error = "not a usable board name: '" + name + "'";
        return false;
    }
    const std::string runtime = RuntimeFolder(error);
    if (runtime.empty()) return false;
    const std::string folder = runtime + "/thermokit-boards";
    if (!PrivateFolder(folder, error)) return false;
    m_path = folder + "/" + name;
    return true;
}

bool Announcement::PointTo(const std::string& target, std::string& error) {
    const std::string slash = m_path.substr(0, m_path.rfind('/') + 1);
    // The temporary link sits in the same folder because rename cannot cross file systems.
    const std::string temporary = slash + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = SystemError("symlink " + temporary);
        return false;
    }
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
        error = SystemError("rename to " + m_path);
        ::unlink(temporary.c_str());
        return false;
    }
    // Set only after the rename, so a failed update leaves the earlier link removable.
    m_target = target;
    return true;
}

void Announcement::Remove() {
    if (m_target.empty()) return;
    // A link that another process has since pointed elsewhere stays.
    if (LinkTarget(m_path) == m_target) ::unlink(m_path.c_str());
    m_target.clear();
}

}  // namespace tk::sim
