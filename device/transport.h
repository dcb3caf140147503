#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tk::device {

// A byte pipe to the board: the link writes requests into it and hears every chunk that arrives.
class Transport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// Hands the bytes to the line. False when they cannot go out at all (not open, failed);
    /// a failure that shows later is reported through failed().
    virtual bool Write(const QByteArray& bytes) = 0;

    /// Opens the line at location (a port name or path); an open line is closed first. A pipe
    /// without a port of its own (a board in the test's process) is always open.
    virtual bool Open(const QString& location) {
        Q_UNUSED(location);
        return true;
    }
    virtual void Close() {}
    virtual bool IsOpen() const { return true; }
    /// Why the last Open failed or why the line failed while open.
    virtual QString ErrorText() const { return {}; }

    /// The reply now awaited is complete after bytes bytes: the line may hold back the smaller
    /// pieces of it and hand the reply over in one chunk instead of one wake-up per byte. 0 (no
    /// reply awaited) hands every byte over as it comes. Only a hint: received() still reports
    /// every byte, in order, and a line without such a buffer ignores it.
    virtual void SetReplyLength(int bytes) { Q_UNUSED(bytes); }

signals:
    /// Every chunk that arrives, in order, as soon as it is there.
    void received(const QByteArray& bytes);
    /// The line is no longer usable (port vanished, I/O error); reason is for people.
    void failed(const QString& reason);
};

}  // namespace tk::device
