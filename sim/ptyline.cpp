/*
 * Sets up a pseudo-terminal pair as a raw serial line. Open makes the master, unlocks and opens
 * its slave, then changes the slave's terminal settings; a failure on the way closes whatever is
 * open. Both ends are non-blocking.
 */
#include "sim/ptyline.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tk::sim {

namespace {

// Reads errno, so it has to run before Close, whose calls may overwrite the error.
std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool PtyLine::Open(std::string& error) {
    Close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    char name[256];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        error = SystemError("pseudo-terminal set-up");
        Close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) {
        error = SystemError("open pty slave");
        Close();
        return false;
    }
    termios settings{};
    if (tcgetattr(m_slave, &settings) != 0) {
        error = SystemError("tcgetattr");
        Close();
        return false;
    }
    // Raw mode turns off echo, line editing and character translation, so binary bytes such as
    // 0x0D or 0x03 pass unchanged.
    cfmakeraw(&settings);
    // CLOCAL ignores modem control lines; CREAD enables receiving.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(m_slave, TCSANOW, &settings) != 0) {
        error = SystemError("tcsetattr");
        Close();
        return false;
    }
    return true;
}

void PtyLine::Close() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_slave = -1;
    m_master = -1;
    m_slavePath.clear();
}

}  // namespace tk::sim
