#pragma once

#include <QSerialPort>
#include <QString>

#ifdef Q_OS_UNIX
#include <termios.h>
#endif

#include "device/transport.h"

namespace tk::device {

// The board's serial port at 9600 baud 8N1, DTR on and RTS off, read in binary as bytes arrive
// (a whole reply at a time where the caller says how long it is).
class SerialTransport final : public Transport {
    Q_OBJECT

public:
    explicit SerialTransport(QObject* parent = nullptr);
    ~SerialTransport() override;

    /// Opens a port by system name ("ttyUSB0", "COM3") or by path (a pseudo-terminal such as
    /// "/dev/pts/4" works too). An open port is closed first. False with ErrorText() when the
    /// port cannot be opened.
    bool Open(const QString& portName) override;
    /// Closes the port if it is open.
    void Close() override;
    bool IsOpen() const override;
    QString PortName() const;
    /// Why the last Open failed or why the port failed while open.
    QString ErrorText() const override;

    bool Write(const QByteArray& bytes) override;
    void SetReplyLength(int bytes) override;

    /// The device path a port name stands for ("ttyUSB0" is "/dev/ttyUSB0").
    static QString SystemLocation(const QString& portName);
    /// True while some SerialTransport of this program holds the port open.
    static bool IsOpenInProgram(const QString& portName);

private:
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    void CloseAfterFailure();

    QSerialPort m_port;
    QString m_heldLocation;
    QString m_errorText;
    bool m_opening = false;
    bool m_failed = false;
    // The least count of waiting bytes that wakes the reader (the line's VMIN), as last set.
    int m_wakeCount = 0;
#ifdef Q_OS_UNIX
    // The line's settings as the open left them, read once.
    termios m_lineSettings{};
    bool m_lineSettingsRead = false;
#endif
};

}  // namespace tk::device
