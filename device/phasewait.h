#pragma once

#include <QByteArray>
#include <QObject>

#include "device/linkresult.h"

class QTimer;

namespace tk::device {

// One suspended phase of a board exchange; the link ends it exactly once, with its reply.
class PhaseWait final : public QObject {
    Q_OBJECT

public:
    PhaseWait(int awaited, bool honoursClosing, const QTimer* limit)
        : m_awaited(awaited), m_honoursClosing(honoursClosing), m_limit(limit) {}

    int Awaited() const { return m_awaited; }
    bool HonoursClosing() const { return m_honoursClosing; }
    const QTimer* Limit() const { return m_limit; }

    bool HasEnded() const { return m_ended; }
    LinkStatus Status() const { return m_status; }
    const QByteArray& Reply() const { return m_reply; }

    // The single emission of ended() matters: a queued signal that reached a waiter twice would
    // resume a coroutine that has already moved on.
    void End(LinkStatus status, const QByteArray& reply) {
        if (m_ended) return;
        m_ended = true;
        m_status = status;
        m_reply = reply;
        emit ended();
    }

signals:
    void ended();

private:
    const int m_awaited;
    const bool m_honoursClosing;
    const QTimer* const m_limit;
    bool m_ended = false;
    LinkStatus m_status = LinkStatus::Ok;
    QByteArray m_reply;
};

}  // namespace tk::device
