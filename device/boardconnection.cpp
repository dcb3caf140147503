#include "device/boardconnection.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <utility>

#include "device/serialtransport.h"

namespace tk::device {

namespace {

// The cycle-time box lists indexes 0 to 7; a board that reports another is not one we know.
constexpr int kCycleTimeCount = 8;

}  // namespace

WaitLimits LimitsForWait(int sampling, std::chrono::milliseconds noAnswerLimit) {
    WaitLimits limits{kSilenceNotice, noAnswerLimit};
    if (sampling > 0) {
        // Rounded up to whole milliseconds: the allowance is never cut.
        const auto allowance =
            std::chrono::ceil<std::chrono::milliseconds>(kSampleAllowance * sampling);
        limits.notice += allowance;
        limits.giveUp += allowance;
    }
    return limits;
}

LinkState NextLinkState(LinkState state, LinkEvent event) {
    if (state == LinkState::kClosed || event == LinkEvent::kClosing) return LinkState::kClosed;
    switch (event) {
        case LinkEvent::kConnectAsked:
            // A choice made while an earlier one still waits takes its place.
            if (state == LinkState::kIdle || state == LinkState::kConnecting) {
                return LinkState::kConnecting;
            }
            break;
        case LinkEvent::kHandshakeDone:
            if (state == LinkState::kConnecting) return LinkState::kRunning;
            break;
        case LinkEvent::kHandshakeFailed:
            if (state == LinkState::kConnecting) return LinkState::kIdle;
            break;
        case LinkEvent::kPortLost:
            if (state == LinkState::kRunning || state == LinkState::kDraining) {
                return LinkState::kDown;
            }
            break;
        case LinkEvent::kGivenUp:
            if (state == LinkState::kRunning) return LinkState::kDown;
            break;
        case LinkEvent::kReopened:
            if (state == LinkState::kDown) return LinkState::kDraining;
            break;
        case LinkEvent::kReopenFailed:
            break;
        case LinkEvent::kLineQuiet:
            if (state == LinkState::kDraining) return LinkState::kRunning;
            break;
        case LinkEvent::kClosing:
            break;
    }
    return state;
}

bool GivesUpIn(LinkState state) { return state == LinkState::kRunning; }

BoardConnection::BoardConnection(QObject* parent)
    : BoardConnection(std::make_unique<SerialTransport>(), parent) {}

BoardConnection::BoardConnection(std::unique_ptr<Transport> transport, QObject* parent)
    : QObject(parent), m_transport(std::move(transport)) {
    Init();
}

BoardConnection::~BoardConnection() {
    // A suspended operation wakes up to Failed; nothing of this object hears about it.
    DropLink();
}

void BoardConnection::Init() {
    m_reconnect.setInterval(kReconnectEvery);
    connect(&m_reconnect, &QTimer::timeout, this, &BoardConnection::TryReconnect);
    m_lineQuiet.setSingleShot(true);
    m_lineQuiet.setInterval(kQuietBeforeTalking);
    connect(&m_lineQuiet, &QTimer::timeout, this, &BoardConnection::OnLineQuiet);
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &BoardConnection::OnSilence);
    m_noAnswer.setSingleShot(true);
    connect(&m_noAnswer, &QTimer::timeout, this, &BoardConnection::OnNoAnswer);
    connect(m_transport.get(), &Transport::received, this, &BoardConnection::OnLineBytes);
}

bool BoardConnection::Apply(LinkEvent event) {
    const LinkState next = NextLinkState(m_state, event);
    const bool changed = next != m_state;
    m_state = next;
    return changed;
}

QCoro::Task<SearchResult> BoardConnection::Search(QList<PortCandidate> ports) {
    SearchResult result;
    if (m_closing) {
        result.closing = true;
        co_return result;
    }
    const SearchOutcome outcome = co_await m_search.Run(ports);
    result.boards = outcome.boards;
    result.closing = outcome.closing;
    if (!outcome.denied.isEmpty()) {
        // The group that owns the first refused port is the one to join.
        QString group = QStringLiteral("dialout");
        for (const PortCandidate& port : ports) {
            if (port.name == outcome.denied.first()) {
                const QString owner = QFileInfo(port.location).group();
                if (!owner.isEmpty()) group = owner;
            }
        }
        const QString names = outcome.denied.join(QStringLiteral(", "));
        common::ActionError denied;
        denied.action = "open the serial port";
        denied.subject = names.toStdString();
        denied.reason = "permission denied";
        denied.message =
            tr("Could not open %1: permission denied. You may need to join the group that owns "
               "them (%2) and log in again.")
                .arg(names, group)
                .toStdString();
        denied.show = common::ActionError::Show::kNotice;
        result.denied = std::move(denied);
    }
    co_return result;
}

QCoro::Task<bool> BoardConnection::Connect(PortCandidate port) {
    // The search owns the ports while it runs; a connected board stays until the program ends.
    if (m_search.Running() || m_connected || m_closing) co_return false;
    // A board chosen while an earlier choice still waits for its answer takes its place: the
    // earlier attempt's link goes (its wait ends) and it no longer touches anything.
    const std::uint64_t attempt = ++m_attempt;
    if (m_state == LinkState::kConnecting) {
        DropLink();
        m_transport->Close();
    }
    Apply(LinkEvent::kConnectAsked);
    m_port = std::move(port);

    const QPointer<BoardConnection> self(this);
    const auto stale = [&] { return !self || attempt != m_attempt || m_closing; };
    const auto fail = [this] {
        // A failed connect leaves nothing open, so the next choice starts clean.
        m_silence.stop();
        m_silent = false;
        DropLink();
        m_transport->Close();
        Apply(LinkEvent::kHandshakeFailed);
        emit answering();
        return false;
    };
    if (!m_transport->IsOpen() && !m_transport->Open(m_port.location)) co_return fail();
    UseLink(std::make_unique<BoardLink>(m_transport.get()));
    BoardLink* link = m_link.get();

    const auto serial = co_await link->ReadSerialNumber();
    if (stale()) co_return false;
    if (!serial.IsOk()) co_return fail();
    m_serial = serial.value;
    emit serialNumberRead(serial.value);

    const auto index = co_await link->ReadCycleTimeIndex();
    if (stale()) co_return false;
    if (!index.IsOk() || index.value >= kCycleTimeCount) co_return fail();
    emit cycleTimeIndexRead(index.value);

    const auto relays = co_await link->ReadRelayStates();
    if (stale()) co_return false;
    if (!relays.IsOk()) co_return fail();

    m_silence.stop();
    m_silent = false;
    emit answering();
    m_connected = true;
    Apply(LinkEvent::kHandshakeDone);
    emit connected(serial.value, index.value, relays.value);
    co_return true;
}

void BoardConnection::OnLinkLost(const QString& reason) {
    if (!Apply(LinkEvent::kPortLost)) return;
    Reconnect(tr("The connection to the board on %1 was lost (%2). Reconnecting...")
                  .arg(m_port.name, reason),
              reason);
}

void BoardConnection::OnNoAnswer() {
    if (!GivesUpIn(m_state) || !m_link) return;
    // The board lost the request or the rest of its reply (a board without power, a reply cut
    // short): the exchange can never complete. The waiting operation ends at once and sends
    // nothing more; the silence it was in is not over, so no "answering" is told.
    m_silence.stop();
    m_silent = false;
    Apply(LinkEvent::kGivenUp);
    emit exchangeGivenUp();
    m_link->GiveUp();
    Reconnect(
        tr("The board on %1 is not answering. Re-establishing the connection...").arg(m_port.name),
        QStringLiteral("no answer"));
}

void BoardConnection::Reconnect(const QString& notice, const QString& reason) {
    m_silence.stop();
    m_noAnswer.stop();
    m_lineQuiet.stop();
    m_silent = false;
    m_transport->Close();
    emit lost(Notice(notice, reason));
    m_reconnect.start();
}

void BoardConnection::TryReconnect() {
    if (m_state != LinkState::kDown) {
        m_reconnect.stop();
        return;
    }
    if (!m_transport->Open(m_port.location)) {
        Apply(LinkEvent::kReopenFailed);  // tried again in 2 s
        return;
    }
    m_reconnect.stop();
    Apply(LinkEvent::kReopened);
    UseLink(std::make_unique<BoardLink>(m_transport.get()));
    // Bytes of an old reply are thrown away by the link while no exchange waits; the cycle
    // starts once the line has been quiet for a while.
    m_lineQuiet.start();
}

void BoardConnection::OnLineBytes() {
    // The board is alive: the give-up counts again from here.
    if (m_noAnswer.isActive()) m_noAnswer.start();
    if (m_state == LinkState::kDraining && !m_resynchronizing) m_lineQuiet.start();
}

void BoardConnection::OnLineQuiet() {
    if (m_state != LinkState::kDraining || !m_link || m_resynchronizing) return;
    Resynchronize();
}

QCoro::Task<> BoardConnection::Resynchronize() {
    const QPointer<BoardConnection> self(this);
    BoardLink* link = m_link.get();
    const std::uint64_t generation = m_linkGeneration;
    m_resynchronizing = true;
    // A busy board answers everything it kept before this; one that says nothing for the limit
    // is reconnected again.
    const LinkStatus status = co_await link->Resynchronize(m_serial, m_noAnswerLimit);
    // Another link took over meanwhile (this one is gone): that one is brought in step itself.
    if (!self || generation != m_linkGeneration) co_return;
    m_resynchronizing = false;
    // Closing or another loss came meanwhile.
    if (m_closing || m_state != LinkState::kDraining) co_return;
    if (status == LinkStatus::Ok) {
        if (Apply(LinkEvent::kLineQuiet)) emit ready(link);
        co_return;
    }
    Apply(LinkEvent::kPortLost);
    if (status == LinkStatus::TimedOut) {
        // The probe heard nothing it could use for the limit: given up like any exchange.
        emit exchangeGivenUp();
        Reconnect(tr("The board on %1 is not answering. Re-establishing the connection...")
                      .arg(m_port.name),
                  QStringLiteral("no answer"));
        co_return;
    }
    const QString reason = link->FailureText();
    Reconnect(tr("The connection to the board on %1 was lost (%2). Reconnecting...")
                  .arg(m_port.name, reason),
              reason);
}

void BoardConnection::OnWaitBegan(int sampling) {
    if (m_closing) return;
    // The board answers within milliseconds, or after its sampling: a wait beyond that is worth
    // telling, and one that hears nothing at all for the limit is given up.
    const WaitLimits limits = LimitsForWait(sampling, m_noAnswerLimit);
    m_silence.start(limits.notice);
    if (GivesUpIn(m_state)) {
        m_noAnswer.start(limits.giveUp);
    } else {
        m_noAnswer.stop();
    }
}

void BoardConnection::OnWaitEnded() {
    m_silence.stop();
    m_noAnswer.stop();
    if (m_silent && !m_closing) {
        m_silent = false;
        emit answering();
    }
}

void BoardConnection::OnSilence() {
    if (m_closing || m_silent) return;
    m_silent = true;
    emit silent(Notice(tr("The board on %1 is not answering.").arg(m_port.name), QString()));
}

void BoardConnection::UseLink(std::unique_ptr<BoardLink> link) {
    // The old link may still hold a suspended operation that wakes up to Failed later; it is
    // destroyed after the new one is in place, which ends that wait.
    std::unique_ptr<BoardLink> old = std::exchange(m_link, std::move(link));
    ++m_linkGeneration;
    m_resynchronizing = false;
    if (old) {
        old->disconnect(this);
        old.release()->deleteLater();
    }
    connect(m_link.get(), &BoardLink::waitBegan, this, &BoardConnection::OnWaitBegan);
    connect(m_link.get(), &BoardLink::waitEnded, this, &BoardConnection::OnWaitEnded);
}

void BoardConnection::DropLink() {
    if (!m_link) return;
    m_link->disconnect(this);
    ++m_linkGeneration;
    m_resynchronizing = false;
    m_link.reset();
}

void BoardConnection::SetClosing() {
    if (m_closing) return;
    // The heater is switched off on a port that is open and has a board on it.
    m_powerOffDue = m_link && m_transport->IsOpen() && m_state != LinkState::kDown;
    m_closing = true;
    Apply(LinkEvent::kClosing);
    m_reconnect.stop();
    m_lineQuiet.stop();
    m_silence.stop();
    m_noAnswer.stop();
    m_search.SetClosing();
    if (m_link) m_link->SetClosing();
}

QCoro::Task<> BoardConnection::PowerOffAndClose() {
    SetClosing();
    const QPointer<BoardConnection> self(this);
    if (m_powerOffDue && m_link) {
        m_powerOffDue = false;
        // Finishes a command that closing cut short first, so the board reads the power word as
        // a power word.
        co_await m_link->SetPowerWithin(0, kPowerOffLimit);
        if (!self) co_return;
    }
    m_transport->Close();
}

common::ActionError BoardConnection::Notice(const QString& text, const QString& reason) const {
    common::ActionError notice;
    notice.action = "talk to the board";
    notice.subject = m_port.name.toStdString();
    notice.reason = reason.toStdString();
    notice.message = text.toStdString();
    notice.show = common::ActionError::Show::kNotice;
    return notice;
}

}  // namespace tk::device
