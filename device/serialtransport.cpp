#include "device/serialtransport.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tk::device {

namespace {

// Ports held open by this program, by canonical device path. Only the user-interface thread
// opens ports, so a plain set will do.
QSet<QString>& HeldPorts() {
    static QSet<QString> held;
    return held;
}

QString HeldKey(const QString& portName) {
    const QString location = SerialTransport::SystemLocation(portName);
    const QString canonical = QFileInfo(location).canonicalFilePath();
    return canonical.isEmpty() ? location : canonical;
}

}  // namespace

SerialTransport::SerialTransport(QObject* parent) : Transport(parent) {
    connect(&m_port, &QSerialPort::readyRead, this, &SerialTransport::OnReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialTransport::OnError);
}

SerialTransport::~SerialTransport() { Close(); }

QString SerialTransport::SystemLocation(const QString& portName) {
#ifdef Q_OS_WIN
    return portName;
#else
    return portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
#endif
}

bool SerialTransport::IsOpenInProgram(const QString& portName) {
    return HeldPorts().contains(HeldKey(portName));
}

bool SerialTransport::Open(const QString& portName) {
    Close();
    m_failed = false;
    m_errorText.clear();

    // Line settings given before open are applied by the open itself.
    m_port.setPortName(portName);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);

    // Errors while opening are answered by the return value, not by failed().
    m_opening = true;
    m_wakeCount = 0;  // the open leaves every byte waking the reader
    m_lineSettingsRead = false;
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (opened) {
        // A pseudo-terminal has no modem lines and refuses both calls; a virtual board does not
        // need them, so only a real port's answer matters and neither call can fail the open.
        m_port.setDataTerminalReady(true);
        m_port.setRequestToSend(false);
        m_port.clearError();
        m_heldLocation = HeldKey(portName);
        HeldPorts().insert(m_heldLocation);
    } else {
        m_errorText = m_port.errorString();
        m_port.clearError();
    }
    m_opening = false;
    return opened;
}

void SerialTransport::Close() {
    if (m_port.isOpen()) m_port.close();
    m_wakeCount = 0;
    m_lineSettingsRead = false;
    if (!m_heldLocation.isEmpty()) {
        HeldPorts().remove(m_heldLocation);
        m_heldLocation.clear();
    }
}

bool SerialTransport::IsOpen() const { return m_port.isOpen(); }

QString SerialTransport::PortName() const { return m_port.portName(); }

QString SerialTransport::ErrorText() const { return m_errorText; }

bool SerialTransport::Write(const QByteArray& bytes) {
    if (m_failed || !m_port.isOpen()) return false;
    qint64 done = 0;
#ifdef Q_OS_UNIX
    // A request is a few bytes that the line's output buffer takes at once. Written straight
    // away they spare two turns of the event loop per request (QSerialPort writes from a write
    // notifier that it switches on and off again). Only with nothing queued before them, so the
    // order on the line holds; what the line does not take now, or an error that QSerialPort
    // then reports through failed(), goes the ordinary way.
    if (m_port.bytesToWrite() == 0) {
        const int fd = int(m_port.handle());
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }
#endif
    if (done == bytes.size()) return true;
    const QByteArray rest = bytes.mid(done);
    return m_port.write(rest) == rest.size();
}

void SerialTransport::SetReplyLength(int bytes) {
#ifdef Q_OS_UNIX
    // Without a read timeout (VTIME 0) the line reports itself readable once VMIN bytes wait, so
    // a reply arrives as one chunk instead of a wake-up per byte (1.04 ms apart at 9600 baud).
    // VMIN is one byte wide; 0 and 1 wake on every byte alike and need no call.
    const int wake = bytes <= 1 ? 0 : std::min(bytes, 255);
    if (wake == m_wakeCount || m_failed || !m_port.isOpen()) return;
    // The rest of the line's settings stay as the open made them: nothing else sets them while
    // the port is open.
    const int fd = int(m_port.handle());
    if (!m_lineSettingsRead) {
        if (::tcgetattr(fd, &m_lineSettings) != 0) return;
        m_lineSettingsRead = true;
    }
    termios settings = m_lineSettings;
    settings.c_cc[VMIN] = cc_t(wake);
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) == 0) m_wakeCount = wake;
#else
    Q_UNUSED(bytes);
#endif
}

void SerialTransport::OnReadyRead() {
    // Every waiting byte in one read; zero bytes are data like any other.
    const QByteArray bytes = m_port.readAll();
    if (!bytes.isEmpty()) emit received(bytes);
}

void SerialTransport::OnError(QSerialPort::SerialPortError error) {
    // TimeoutError only comes from the blocking waitFor calls, which this program never makes.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || m_opening) return;
    // A vanished port keeps signalling (a pseudo-terminal whose other side closed reports an
    // endless end of file as read errors); the first report is the one that counts.
    if (m_failed) return;
    m_failed = true;
    m_errorText = m_port.errorString();
    // Closing inside QSerialPort's own notification is not safe: close on the next turn, which
    // also stops the repeated notifications.
    QTimer::singleShot(0, this, &SerialTransport::CloseAfterFailure);
    emit failed(m_errorText);
}

void SerialTransport::CloseAfterFailure() {
    if (m_failed) Close();
}

}  // namespace tk::device
