#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <vector>

#include "device/linkresult.h"
#include "device/transport.h"

class QTimer;

namespace tk::device {

class PhaseWait;

// The board's request/response protocol over a transport: one operation at a time, each phase
// sending its bytes and suspending until the reply's last byte is in.
//
// Every reply of the board, an acknowledgement as well, begins with the command code it answers.
// A reply that begins with another byte belongs to another exchange (a late reply of an exchange
// given up earlier, bytes beyond a reply): the operation ends with Failed at once, and the link
// is out of step: every later operation ends with Failed and sends nothing until Resynchronize()
// has brought it back in step.
class BoardLink final : public QObject {
    Q_OBJECT

public:
    /// The transport is not owned and must be open before an operation starts.
    explicit BoardLink(Transport* transport, QObject* parent = nullptr);
    ~BoardLink() override;

    // Board operations. None has a time limit: a silent board is waited for until SetClosing().
    // Every result is the empty value unless the status is Ok. Only one operation may run at a
    // time; one started while another waits ends at once with Failed and sends nothing.

    /// Cold-junction temperature in °C, 1/32 °C steps, -256 to 1791.96875.
    QCoro::Task<LinkResult<double>> ReadAmbient();
    /// ADC reading 0 to 65535 over count samples; count is clamped into 1 to 65535.
    QCoro::Task<LinkResult<std::int32_t>> ReadAdc(std::int64_t count);
    /// Heater power word, clamped into 0 (off) to 4095 (full power).
    QCoro::Task<LinkStatus> SetPower(std::int64_t word);
    /// Serial number as "XX-XXXXX-XXXX".
    QCoro::Task<LinkResult<QString>> ReadSerialNumber();
    /// Output cycle-time index, 0 to 7 expected, returned unchecked.
    QCoro::Task<LinkResult<std::uint8_t>> ReadCycleTimeIndex();
    /// Output cycle-time index; above 7 is sent as 7, below 0 as 0.
    QCoro::Task<LinkStatus> SetCycleTimeIndex(int index);
    /// Relay state byte: bit 0 relay 1, bit 1 relay 2, set means on.
    QCoro::Task<LinkResult<std::uint8_t>> ReadRelayStates();
    /// Switches relay 1 or 2; any other relay number sends nothing and gives Failed.
    QCoro::Task<LinkStatus> SetRelay(int relay, bool on);

    /// The last words to the board when the program exits: sends the power word like SetPower
    /// and waits for both acknowledgements at most limit in total. Unlike every other operation
    /// it carries on after SetClosing(). An operation that closing cut short is finished first
    /// (the reply the board still owes is let through, a parameter it still expects is sent, an
    /// ADC count as a single sample), so the board reads the power word as a power word.
    /// Ok, TimedOut or Failed.
    QCoro::Task<LinkStatus> SetPowerWithin(std::int64_t word, std::chrono::milliseconds limit);
    /// ReadSerialNumber for the device search: gives TimedOut when the 12-byte reply is not
    /// complete within limit.
    QCoro::Task<LinkResult<QString>> ReadSerialNumberWithin(std::chrono::milliseconds limit);

    /// Brings the link in step with the board: asks for the serial number and lets everything go
    /// by until the reply is exactly the serial number's (command code and the 11 characters of
    /// serial, "XX-XXXXX-XXXX"). Whatever the board still owed from earlier exchanges comes before
    /// that reply, since the board answers in order, so nothing of it reaches a later operation.
    /// Waits at most limit: Ok, TimedOut, Failed (the transport, or serial is not a serial
    /// number) or Closing.
    QCoro::Task<LinkStatus> Resynchronize(QString serial, std::chrono::milliseconds limit);
    /// A reply did not begin with the command code it answers; cleared by Resynchronize().
    bool OutOfStep() const { return m_outOfStep; }

    /// The program is closing: every waiting operation returns its empty result with Closing at
    /// once and sends nothing more, and later operations send nothing. Stays set.
    void SetClosing();
    bool IsClosing() const { return m_closing; }
    /// The board has stopped answering: the waiting operation ends at once with GivenUp, and the
    /// link is finished with as after SetClosing() (later operations send nothing; the power-off
    /// still finishes what the board expects).
    void GiveUp();

    /// The reason the transport gave for its last failure.
    QString FailureText() const { return m_failureText; }

signals:
    /// A phase of an ordinary operation (one that closing ends) has sent its request and waits
    /// for the reply. sampling is the ADC sample count while the board, having acknowledged a
    /// ReadAdc, samples before it answers; 0 for every other wait.
    void waitBegan(int sampling);
    /// That wait is over, however it ended.
    void waitEnded();

private:
    struct Phase {
        QByteArray request;
        int awaited;
        int sampling = 0;  // the board samples this many times before it answers
        int echo = -1;     // the byte the reply must begin with; -1: not checked
        QByteArray tail;   // a reply found at the end of whatever arrives (Resynchronize)
    };
    struct Rules {
        bool honoursClosing = true;
        std::chrono::milliseconds limit{-1};
        bool resynchronizing = false;  // runs while the link is out of step
    };
    // What the board still expects of an operation that closing cut short.
    struct Unfinished {
        int owedBytes = 0;          // reply bytes of the phase it was waiting for
        std::vector<Phase> phases;  // phases it never sent
    };

    static Phase Ask(char code, int awaited);
    static Phase Then(char code, QByteArray parameters, int awaited, int sampling = 0);

    QCoro::Task<LinkResult<QByteArray>> Run(std::vector<Phase> phases, Rules rules);
    QCoro::Task<LinkResult<QByteArray>> SendAndAwait(Phase phase, bool honoursClosing,
                                                     const QTimer* limit);
    void CutShort(LinkStatus status);
    void EndOpenWait(LinkStatus status);
    void OnReceived(const QByteArray& bytes);
    void OnTransportFailed(const QString& reason);

    QPointer<Transport> m_transport;
    // The phases of the operation holding the link, and how many of them went out.
    std::vector<Phase> m_ownerPhases;
    std::size_t m_ownerSent = 0;
    Unfinished m_unfinished;
    // Bytes received since the current phase began (the receive accumulator).
    QByteArray m_rx;
    PhaseWait* m_open = nullptr;
    // The operation holding the link (0: none). Closing frees the link at once, so the last
    // words can go out while a closed-down operation has yet to wake up.
    std::uint64_t m_owner = 0;
    std::uint64_t m_lastOperation = 0;
    bool m_ownerHonoursClosing = true;
    bool m_transportFailed = false;
    bool m_closing = false;
    bool m_outOfStep = false;
    QString m_failureText;
};

}  // namespace tk::device
