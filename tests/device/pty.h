#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

namespace tk::device::testing {

// A pseudo-terminal whose master side the test drives as the board; the program opens the
// slave path like any serial port.
class Pty {
public:
    Pty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0) return;
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            CloseMaster();
            return;
        }
        const char* name = ::ptsname(m_master);
        if (!name) {
            CloseMaster();
            return;
        }
        m_slavePath = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsValid() const { return m_master >= 0; }
    QString SlavePath() const { return m_slavePath; }

    // Reads what the program sent until count bytes are in, running the event loop meanwhile;
    // gives what it has when the guard time runs out.
    QByteArray Read(int count, int guardMs = 5000) {
        QByteArray got;
        QDeadlineTimer guard(guardMs);
        while (got.size() < count && !guard.hasExpired()) {
            char buffer[64];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, int(n));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return got;
    }

    bool Write(const QByteArray& bytes) {
        return ::write(m_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // The slave's line settings: on Linux the master side reads them for its partner.
    bool SlaveSettings(termios* settings) const { return ::tcgetattr(m_master, settings) == 0; }

    void CloseMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_slavePath;
};

}  // namespace tk::device::testing
