#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/transport.h"
#include "sim/boardmodel.h"

namespace tk::testing {

// The virtual board in the test's own process: requests go straight into the board model and
// its replies come back on the next turn of the event loop, whole. Tests can hold the replies
// back (a board that is slow or silent) and let them go later.
class SimTransport final : public device::Transport {
public:
    explicit SimTransport(sim::BoardSettings settings = {}) : model(std::move(settings)) {}

    sim::BoardModel model;
    QList<QByteArray> writes;
    bool holdReplies = false;
    // Called with every request before the board sees it.
    std::function<void(const QByteArray&)> onWrite;

    bool Write(const QByteArray& bytes) override {
        writes.append(bytes);
        if (onWrite) onWrite(bytes);
        std::vector<std::uint8_t> request(bytes.begin(), bytes.end());
        model.Receive(request, m_now);
        Deliver();
        return true;
    }

    // Lets held replies go.
    void Release() {
        holdReplies = false;
        Deliver();
    }

    void Fail(const QString& reason) { emit failed(reason); }

    // The requests as one hex string per phase, for readable comparisons.
    QStringList WritesHex() const {
        QStringList out;
        for (const auto& w : writes) out << QString::fromLatin1(w.toHex(' '));
        return out;
    }

private:
    void Deliver() {
        if (holdReplies) return;
        QByteArray reply;
        while (const auto due = model.NextDue()) {
            m_now = std::max(m_now, *due);
            for (const auto& byte : model.TakeDue(m_now)) reply.append(char(byte.value));
        }
        if (reply.isEmpty()) return;
        QMetaObject::invokeMethod(
            this, [this, reply] { emit received(reply); }, Qt::QueuedConnection);
    }

    sim::SimTime m_now{0};
};

}  // namespace tk::testing
