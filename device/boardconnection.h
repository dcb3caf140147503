#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/actionerror.h"
#include "device/boardlink.h"
#include "device/boardsearch.h"
#include "device/transport.h"

namespace tk::device {

/// How long an exchange may go without a single byte from the board before it is given up: far
/// above any reply time, so a slow board is waited for and only a lost request or a lost reply
/// byte ends the exchange.
inline constexpr std::chrono::milliseconds kNoAnswerLimit{10000};
/// How long the board may stay silent in an exchange before the window says so.
inline constexpr std::chrono::milliseconds kSilenceNotice{2000};
/// What one ADC sample may take while the board samples: about ten times what a board at its
/// slowest sample rate needs, so only a board that has really stopped is given up.
inline constexpr std::chrono::microseconds kSampleAllowance{1000};
/// How often a lost port is opened again.
inline constexpr std::chrono::milliseconds kReconnectEvery{2000};
/// After the port is reopened the board may still be finishing a reply the program gave up on:
/// the line must stay this quiet before the link is brought back in step (the board is asked for
/// its serial number and everything it still owed is let go by until that reply comes), and only
/// then does the cycle talk again. A board busy for longer than any fixed wait is so still
/// drained: its late replies come before the serial number's.
inline constexpr std::chrono::milliseconds kQuietBeforeTalking{500};
/// How long the power-off at exit may take.
inline constexpr std::chrono::milliseconds kPowerOffLimit{1000};

/// The two watches on one wait for the board.
struct WaitLimits {
    std::chrono::milliseconds notice;  // silent this long: the window says so
    std::chrono::milliseconds giveUp;  // heard nothing this long: the exchange is given up
};

/// The watches for a wait. While the board samples (sampling > 0, its acknowledgement of the
/// ReadAdc is in and it sends nothing until it is done) both grow by the sampling allowance, so a
/// long reading at a slow sample rate is neither reported nor cut.
WaitLimits LimitsForWait(int sampling, std::chrono::milliseconds noAnswerLimit);

/// Where the connection stands.
enum class LinkState {
    kIdle,        // no board chosen, or the last choice failed
    kConnecting,  // the handshake with a chosen board runs
    kRunning,     // the cycle may talk to the board
    kDown,        // the port was lost or the board stopped answering; reopened every 2 s
    kDraining,    // reopened; waiting for the line to be quiet and the link in step before the
                  // cycle talks again
    kClosed,      // the program is closing
};

enum class LinkEvent {
    kConnectAsked,     // the operator chose a board
    kHandshakeDone,    // serial number, cycle-time index and relays are in
    kHandshakeFailed,  // the port did not open or an answer failed
    kPortLost,         // the port failed during a tick
    kGivenUp,          // an exchange heard nothing for its limit
    kReopened,         // the lost port opened again
    kReopenFailed,     // it did not, yet
    kLineQuiet,        // the line has been quiet long enough
    kClosing,          // the program is closing
};

/// The connection's rules: the state after an event. An event that does not apply leaves the
/// state as it is (a lost port while already down, a second board once one is connected).
LinkState NextLinkState(LinkState state, LinkEvent event);

/// True when the watch may give an exchange up in this state: only once the cycle runs. A
/// handshake that waits is replaced by the operator's next choice instead.
bool GivesUpIn(LinkState state);

/// What a search found, and why some ports could not be asked.
struct SearchResult {
    QList<FoundBoard> boards;  // in port order
    // Ports this user may not open, with the group that owns them.
    std::optional<common::ActionError> denied;
    bool closing = false;  // the program began to close during the search
};

/// The board connection: owns the port and the link to the board, the search, the handshake,
/// the watch on every exchange (the "not answering" notice and the give-up), the reconnection
/// of a lost port, the drain of a half-sent reply before the cycle talks again, and the
/// power-off at exit. It only reports; whoever shows the window listens.
class BoardConnection final : public QObject {
    Q_OBJECT

public:
    /// A connection over the machine's serial ports.
    explicit BoardConnection(QObject* parent = nullptr);
    /// A connection over another line (a board in the test's own process).
    explicit BoardConnection(std::unique_ptr<Transport> transport, QObject* parent = nullptr);
    ~BoardConnection() override;

    /// Asks every candidate port for a board.
    QCoro::Task<SearchResult> Search(QList<PortCandidate> ports);
    bool Searching() const { return m_search.Running(); }

    /// The handshake with the board on port: serial number, cycle-time index, relays. True when
    /// it completed; false when the port did not open, an answer failed, the program is closing
    /// or a later choice took its place. A board already connected is not replaced.
    QCoro::Task<bool> Connect(PortCandidate port);

    /// The port failed during a tick (reason is the system's): the port is closed and reopened
    /// every 2 s.
    void OnLinkLost(const QString& reason);

    /// The program is closing: every wait ends at once and nothing is retried.
    void SetClosing();
    /// The heater is left off: the board would otherwise go on applying the last power word with
    /// nobody controlling it (the relays stay as they are). Then the port is closed.
    QCoro::Task<> PowerOffAndClose();

    /// How long an exchange may hear nothing before it is given up (kNoAnswerLimit unless a test
    /// sets another).
    void SetNoAnswerLimit(std::chrono::milliseconds limit) { m_noAnswerLimit = limit; }
    std::chrono::milliseconds NoAnswerLimit() const { return m_noAnswerLimit; }

    LinkState State() const { return m_state; }
    /// True once a handshake has completed; it stays true (a different board needs a restart).
    bool Connected() const { return m_connected; }
    /// The link the cycle talks through while the state is kRunning; null before a connect.
    BoardLink* Link() const { return m_link.get(); }
    const PortCandidate& Port() const { return m_port; }
    Transport& Line() { return *m_transport; }

signals:
    /// The handshake read the board's serial number ("XX-XXXXX-XXXX").
    void serialNumberRead(const QString& serial);
    /// The handshake read the board's output cycle-time index (0 to 7).
    void cycleTimeIndexRead(int index);
    /// The handshake is complete: the relay byte has bit 0 for relay 1 and bit 1 for relay 2.
    /// The cycle may run on Link().
    void connected(const QString& serial, int cycleTimeIndex, int relayByte);
    /// The cycle must stop talking: the port was lost or the board stopped answering. The error
    /// carries the notice to show until the cycle runs again.
    void lost(const tk::common::ActionError& error);
    /// An exchange heard nothing for its limit and was given up, or so did the probe that brings
    /// a reopened port in step (lost() follows).
    void exchangeGivenUp();
    /// The board has been silent in an exchange for the notice time.
    void silent(const tk::common::ActionError& error);
    /// The board answered after silent(), or the handshake that waited ended.
    void answering();
    /// The port is open again and the line quiet: the cycle may run on link at once.
    void ready(tk::device::BoardLink* link);

private:
    void Init();
    bool Apply(LinkEvent event);
    void UseLink(std::unique_ptr<BoardLink> link);
    void DropLink();
    void Reconnect(const QString& notice, const QString& reason);
    void TryReconnect();
    void OnWaitBegan(int sampling);
    void OnWaitEnded();
    void OnSilence();
    void OnNoAnswer();
    void OnLineBytes();
    void OnLineQuiet();
    QCoro::Task<> Resynchronize();
    common::ActionError Notice(const QString& text, const QString& reason) const;

    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<BoardLink> m_link;
    BoardSearch m_search;
    PortCandidate m_port;
    QString m_serial;  // the board's, from the handshake
    LinkState m_state = LinkState::kIdle;
    std::chrono::milliseconds m_noAnswerLimit = kNoAnswerLimit;
    QTimer m_reconnect;
    QTimer m_lineQuiet;
    QTimer m_silence;
    QTimer m_noAnswer;
    std::uint64_t m_attempt = 0;
    bool m_connected = false;
    bool m_silent = false;
    bool m_closing = false;
    bool m_powerOffDue = false;
    bool m_resynchronizing = false;
    std::uint64_t m_linkGeneration = 0;  // counts the links, so a late wake-up knows its own
};

}  // namespace tk::device
