/*
 * Collects text commands from a named pipe without ever blocking. Open sets up the pipe and two
 * descriptors on it, and calls Close when a later step fails. ReadLines drains what is waiting,
 * cuts it at line ends and keeps the unfinished tail in m_partial for the next call.
 */
#include "sim/controlfifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tk::sim {

namespace {

constexpr std::size_t kLongestLine = 4096;

}  // namespace

bool ControlFifo::Open(const std::string& path, std::string& error) {
    Close();
    if (::mkfifo(path.c_str(), 0600) == 0) {
        m_made = true;
    } else if (errno != EEXIST) {
        error = "mkfifo " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    m_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_reader < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    struct stat info {};
    // An existing path is accepted above, and it may be an ordinary file, so the type is checked
    // on the open descriptor.
    if (::fstat(m_reader, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        error = path + " is not a FIFO";
        Close();
        return false;
    }
    // The reader must be open first: a non-blocking open for writing fails with ENXIO while a FIFO
    // has no reader.
    m_keepOpen = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_keepOpen < 0) {
        error = "open " + path + " for writing: " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

void ControlFifo::Close() {
    if (m_keepOpen >= 0) ::close(m_keepOpen);
    if (m_reader >= 0) ::close(m_reader);
    m_keepOpen = -1;
    m_reader = -1;
    // A FIFO that was there before Open stays; one made here goes.
    if (m_made) ::unlink(m_path.c_str());
    m_made = false;
    m_partial.clear();
}

std::vector<std::string> ControlFifo::ReadLines() {
    std::vector<std::string> lines;
    if (m_reader < 0) return lines;
    char buffer[1024];
    for (;;) {
        const ssize_t count = ::read(m_reader, buffer, sizeof buffer);
        if (count <= 0) break;
        m_partial.append(buffer, static_cast<std::size_t>(count));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = m_partial.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(m_partial.substr(start, end - start));
    }
    // "reset\nsil" returns "reset" and keeps "sil" until the rest arrives.
    m_partial.erase(0, start);
    if (m_partial.size() > kLongestLine) m_partial.clear();  // no line is that long: drop the junk
    return lines;
}

}  // namespace tk::sim
