#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/clock.h"
#include "device/transport.h"
#include "sim/boardmodel.h"

namespace tk::testing {

// The virtual board in the test's own process: requests go straight into the board model and
// its replies come back on the next turn of the event loop, whole. Tests can hold the replies
// back (a board that is slow or silent) and let them go later. Without FollowClock the board's time
// moves only by the line time of its replies; with it, it also keeps up with the test's clock.
class SimTransport final : public device::Transport {
public:
    explicit SimTransport(sim::BoardSettings settings = {}) : model(std::move(settings)) {}

    sim::BoardModel model;
    QList<QByteArray> writes;
    bool holdReplies = false;
    // Called with every request before the board sees it.
    std::function<void(const QByteArray&)> onWrite;

    // From now on the board's time (and so the furnace) keeps up with clock: every request reaches
    // the board no earlier than the clock's time since this call. The line time of replies still
    // adds on top until the clock passes it, so ticks that start 500 ms apart on the clock give
    // the furnace exactly 500 ms between their first requests.
    void FollowClock(const common::Clock& clock) {
        m_clock = &clock;
        m_clockReading = clock.NowMs();
        m_clockOrigin = m_now;
        m_clockElapsedMs = 0;
    }

    bool Write(const QByteArray& bytes) override {
        writes.append(bytes);
        if (onWrite) onWrite(bytes);
        CatchUpWithClock();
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
    void CatchUpWithClock() {
        if (!m_clock) return;
        const common::ClockMs reading = m_clock->NowMs();
        // Summed in 64 bits, so a run longer than the 32-bit clock's wrap keeps its time.
        m_clockElapsedMs += common::ElapsedMs(m_clockReading, reading);
        m_clockReading = reading;
        m_now = std::max(m_now, m_clockOrigin + std::chrono::milliseconds(m_clockElapsedMs));
    }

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
    const common::Clock* m_clock = nullptr;
    common::ClockMs m_clockReading = 0;
    sim::SimTime m_clockOrigin{0};
    std::int64_t m_clockElapsedMs = 0;
};

}  // namespace tk::testing
