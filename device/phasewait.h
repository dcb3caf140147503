#pragma once

#include <QByteArray>
#include <QObject>
#include <utility>

#include "device/linkresult.h"

class QTimer;

namespace tk::device {

// One suspended phase of a board exchange; the link ends it exactly once, with its reply.
class PhaseWait final : public QObject {
    Q_OBJECT

public:
    /// echo: the byte the reply must begin with (-1: any). tail: when not empty, the phase ends
    /// once the bytes received end with it, however many came before (they are thrown away).
    PhaseWait(int awaited, bool honoursClosing, const QTimer* limit, int echo = -1,
              QByteArray tail = {})
        : m_awaited(awaited),
          m_honoursClosing(honoursClosing),
          m_limit(limit),
          m_echo(echo),
          m_tail(std::move(tail)) {}

    int Awaited() const { return m_awaited; }
    int Echo() const { return m_echo; }
    const QByteArray& Tail() const { return m_tail; }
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
    const int m_echo;
    const QByteArray m_tail;
    bool m_ended = false;
    LinkStatus m_status = LinkStatus::Ok;
    QByteArray m_reply;
};

}  // namespace tk::device
