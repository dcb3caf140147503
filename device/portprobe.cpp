#include "device/portprobe.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "device/serialtransport.h"

namespace tk::device {

PortState ExaminePort(const QString& portName) {
    try {
        if (portName.trimmed().isEmpty()) return PortState::Absent;
        if (SerialTransport::IsOpenInProgram(portName)) return PortState::Busy;
#ifdef Q_OS_UNIX
        const QString location = SerialTransport::SystemLocation(portName);
        if (!QFileInfo::exists(location)) return PortState::Absent;
        // QSerialPort reports a lock held by another program as a permission error too, so
        // ask the system about the device's own permissions first.
        if (::access(QFile::encodeName(location).constData(), R_OK | W_OK) != 0) {
            if (errno == EACCES || errno == EPERM) return PortState::PermissionDenied;
            if (errno == ENOENT) return PortState::Absent;
            return PortState::Unusable;
        }
#endif
        QSerialPort port;
        port.setPortName(portName);
        if (!port.open(QIODevice::ReadWrite)) {
            switch (port.error()) {
                case QSerialPort::DeviceNotFoundError:
                    return PortState::Absent;
                case QSerialPort::PermissionError:
                    // Locked or held exclusively by another program (Windows says "access
                    // denied" for that, too).
                    return PortState::Busy;
                default:
                    return PortState::Unusable;
            }
        }
        port.close();
        return PortState::Free;
    } catch (...) {
        return PortState::Unusable;
    }
}

bool ProbePort(const QString& portName) { return ExaminePort(portName) == PortState::Free; }

}  // namespace tk::device
