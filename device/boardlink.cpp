#include "device/boardlink.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "device/phasewait.h"

namespace tk::device {

namespace {

// Command codes: the first byte of every request.
constexpr char kReadAmbient = 0x01;
constexpr char kReadAdc = 0x02;
constexpr char kSetPower = 0x04;
constexpr char kReadSerialNumber = 0x05;
constexpr char kReadCycleTimeIndex = 0x07;
constexpr char kSetCycleTimeIndex = 0x08;
constexpr char kReadRelayStates = 0x09;
constexpr char kSetRelay1 = 0x0A;
constexpr char kSetRelay2 = 0x0B;

constexpr std::int64_t kMaxPowerWord = 4095;
constexpr std::int64_t kMaxSampleCount = 65535;
constexpr int kMaxCycleTimeIndex = 7;
constexpr char kRelayOn = char(0xFF);
constexpr char kRelayOff = 0x00;

QByteArray OneByte(char byte) { return QByteArray(1, byte); }

// Two-byte values travel high byte first.
QByteArray Word(std::int64_t value) {
    QByteArray bytes(2, 0);
    bytes[0] = char((value >> 8) & 0xFF);
    bytes[1] = char(value & 0xFF);
    return bytes;
}

// Reply byte k, counted from 1 after the reset of the phase.
int ReplyByte(const QByteArray& reply, int k) {
    return static_cast<unsigned char>(reply.at(k - 1));
}

// Offset binary in 1/32 °C steps. Formed in 32 bits, so a high byte of 128 or more still gives
// a temperature (65535 is 1791.96875 °C) instead of wrapping negative.
double AmbientCelsius(const QByteArray& reply) {
    const std::int32_t word = ReplyByte(reply, 2) * 256 + ReplyByte(reply, 3);
    return double(word - 8192) / 32.0;
}

// b2 b3 "-" b4 .. b8 "-" b9 .. b12, each byte the character with that code.
QString SerialNumberText(const QByteArray& reply) {
    QString text;
    text.reserve(13);
    for (int k = 2; k <= 12; ++k) {
        text.append(QChar(char16_t(ReplyByte(reply, k))));
        if (k == 3 || k == 8) text.append(QLatin1Char('-'));
    }
    return text;
}

}  // namespace

// The first phase of a command: its code, answered by a reply that begins with the code.
BoardLink::Phase BoardLink::Ask(char code, int awaited) {
    return Phase{OneByte(code), awaited, 0, static_cast<unsigned char>(code), {}};
}

// A later phase: the parameter bytes, answered like the first phase.
BoardLink::Phase BoardLink::Then(char code, QByteArray parameters, int awaited, int sampling) {
    return Phase{std::move(parameters), awaited, sampling, static_cast<unsigned char>(code), {}};
}

BoardLink::BoardLink(Transport* transport, QObject* parent)
    : QObject(parent), m_transport(transport) {
    if (transport) {
        connect(transport, &Transport::received, this, &BoardLink::OnReceived);
        connect(transport, &Transport::failed, this, &BoardLink::OnTransportFailed);
    }
}

BoardLink::~BoardLink() {
    // A suspended operation wakes up to Failed and no longer touches the link.
    EndOpenWait(LinkStatus::Failed);
}

QCoro::Task<LinkResult<double>> BoardLink::ReadAmbient() {
    std::vector<Phase> phases{Ask(kReadAmbient, 3)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    if (!reply.IsOk()) co_return {reply.status, 0.0};
    co_return {LinkStatus::Ok, AmbientCelsius(reply.value)};
}

QCoro::Task<LinkResult<std::int32_t>> BoardLink::ReadAdc(std::int64_t count) {
    const std::int64_t samples = std::clamp<std::int64_t>(count, 1, kMaxSampleCount);
    std::vector<Phase> phases{Ask(kReadAdc, 1), Then(kReadAdc, Word(samples), 3, int(samples))};
    const auto reply = co_await Run(std::move(phases), Rules{});
    if (!reply.IsOk()) co_return {reply.status, 0};
    co_return {LinkStatus::Ok, ReplyByte(reply.value, 2) * 256 + ReplyByte(reply.value, 3)};
}

QCoro::Task<LinkStatus> BoardLink::SetPower(std::int64_t word) {
    const std::int64_t clamped = std::clamp<std::int64_t>(word, 0, kMaxPowerWord);
    std::vector<Phase> phases{Ask(kSetPower, 1), Then(kSetPower, Word(clamped), 1)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    co_return reply.status;
}

QCoro::Task<LinkResult<QString>> BoardLink::ReadSerialNumber() {
    std::vector<Phase> phases{Ask(kReadSerialNumber, 12)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    if (!reply.IsOk()) co_return {reply.status, QString()};
    co_return {LinkStatus::Ok, SerialNumberText(reply.value)};
}

QCoro::Task<LinkResult<std::uint8_t>> BoardLink::ReadCycleTimeIndex() {
    std::vector<Phase> phases{Ask(kReadCycleTimeIndex, 2)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    if (!reply.IsOk()) co_return {reply.status, 0};
    co_return {LinkStatus::Ok, std::uint8_t(ReplyByte(reply.value, 2))};
}

QCoro::Task<LinkStatus> BoardLink::SetCycleTimeIndex(int index) {
    const char sent = char(std::clamp(index, 0, kMaxCycleTimeIndex));
    std::vector<Phase> phases{Ask(kSetCycleTimeIndex, 1),
                              Then(kSetCycleTimeIndex, OneByte(sent), 1)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    co_return reply.status;
}

QCoro::Task<LinkResult<std::uint8_t>> BoardLink::ReadRelayStates() {
    std::vector<Phase> phases{Ask(kReadRelayStates, 2)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    if (!reply.IsOk()) co_return {reply.status, 0};
    co_return {LinkStatus::Ok, std::uint8_t(ReplyByte(reply.value, 2))};
}

QCoro::Task<LinkStatus> BoardLink::SetRelay(int relay, bool on) {
    // Any other number would put a different command code on the line.
    if (relay != 1 && relay != 2) co_return LinkStatus::Failed;
    const char code = relay == 1 ? kSetRelay1 : kSetRelay2;
    std::vector<Phase> phases{Ask(code, 1), Then(code, OneByte(on ? kRelayOn : kRelayOff), 1)};
    const auto reply = co_await Run(std::move(phases), Rules{});
    co_return reply.status;
}

QCoro::Task<LinkStatus> BoardLink::SetPowerWithin(std::int64_t word,
                                                  std::chrono::milliseconds limit) {
    const std::int64_t clamped = std::clamp<std::int64_t>(word, 0, kMaxPowerWord);
    limit = std::max(limit, std::chrono::milliseconds{0});
    const QPointer<BoardLink> self(this);
    QElapsedTimer spent;
    spent.start();

    // The board finishes what it was doing before it reads another command: its owed reply is
    // let through (a phase that sends nothing) and a parameter it waits for is sent. A board
    // that lost the request owes nothing after all: half the time is enough to find out, and
    // the power word goes out regardless.
    Unfinished unfinished = std::exchange(m_unfinished, {});
    std::vector<Phase> finish;
    if (unfinished.owedBytes > 0) finish.push_back({QByteArray(), unfinished.owedBytes, 0, -1, {}});
    for (Phase& phase : unfinished.phases) finish.push_back(std::move(phase));
    if (!finish.empty()) {
        const Rules rules{.honoursClosing = false, .limit = limit / 2};
        const auto finished = co_await Run(std::move(finish), rules);
        if (!self) co_return LinkStatus::Failed;
        // Out of step, the power word still goes out: it may yet reach the board as one.
        if (finished.status == LinkStatus::Failed && !m_outOfStep) co_return LinkStatus::Failed;
    }

    std::vector<Phase> phases{Ask(kSetPower, 1), Then(kSetPower, Word(clamped), 1)};
    const auto left =
        std::max(std::chrono::milliseconds{0}, limit - std::chrono::milliseconds{spent.elapsed()});
    const auto reply =
        co_await Run(std::move(phases), Rules{.honoursClosing = false, .limit = left});
    co_return reply.status;
}

QCoro::Task<LinkResult<QString>> BoardLink::ReadSerialNumberWithin(
    std::chrono::milliseconds limit) {
    std::vector<Phase> phases{Ask(kReadSerialNumber, 12)};
    const Rules rules{.honoursClosing = true,
                      .limit = std::max(limit, std::chrono::milliseconds{0})};
    const auto reply = co_await Run(std::move(phases), rules);
    if (!reply.IsOk()) co_return {reply.status, QString()};
    co_return {LinkStatus::Ok, SerialNumberText(reply.value)};
}

QCoro::Task<LinkStatus> BoardLink::Resynchronize(QString serial, std::chrono::milliseconds limit) {
    QByteArray characters = serial.toLatin1();
    characters.replace('-', QByteArray());
    if (characters.size() != 11 || serial.size() != 13) co_return LinkStatus::Failed;
    Phase probe = Ask(kReadSerialNumber, 12);
    probe.echo = -1;
    probe.tail = OneByte(kReadSerialNumber) + characters;
    const QPointer<BoardLink> self(this);
    const Rules rules{.honoursClosing = true,
                      .limit = std::max(limit, std::chrono::milliseconds{0}),
                      .resynchronizing = true};
    std::vector<Phase> phases;
    phases.push_back(std::move(probe));
    const auto reply = co_await Run(std::move(phases), rules);
    if (!self) co_return LinkStatus::Failed;
    if (reply.IsOk()) m_outOfStep = false;
    co_return reply.status;
}

void BoardLink::SetClosing() { CutShort(LinkStatus::Closing); }

void BoardLink::GiveUp() { CutShort(LinkStatus::GivenUp); }

void BoardLink::CutShort(LinkStatus status) {
    m_closing = true;
    // The operation holding the link ends at its next check without touching the link again.
    if (m_owner != 0 && m_ownerHonoursClosing) {
        m_owner = 0;
        // Remember what the board still expects, for the power-off that follows.
        m_unfinished = {};
        if (m_open && m_open->HonoursClosing()) {
            m_unfinished.owedBytes = std::max(0, m_open->Awaited() - int(m_rx.size()));
        }
        for (std::size_t k = m_ownerSent; k < m_ownerPhases.size(); ++k) {
            m_unfinished.phases.push_back(m_ownerPhases[k]);
        }
        // An ADC count asks for as few samples as the board takes, so it is done at once.
        if (!m_ownerPhases.empty() && m_ownerPhases.front().request == OneByte(kReadAdc)) {
            for (Phase& phase : m_unfinished.phases) {
                phase.request = Word(1);
                phase.sampling = 1;
            }
        }
    }
    if (m_open && m_open->HonoursClosing()) EndOpenWait(status);
}

QCoro::Task<LinkResult<QByteArray>> BoardLink::Run(std::vector<Phase> phases, Rules rules) {
    if (rules.honoursClosing && m_closing) co_return {LinkStatus::Closing, {}};
    // The phases share one receive accumulator: a second exchange would read the first one's
    // reply.
    if (m_owner != 0 || !m_transport) co_return {LinkStatus::Failed, {}};
    // Out of step, an ordinary operation would read whatever reply comes next as its own. The
    // power-off at exit still goes out: its acknowledgements are checked all the same.
    if (m_outOfStep && rules.honoursClosing && !rules.resynchronizing) {
        co_return {LinkStatus::Failed, {}};
    }

    const QPointer<BoardLink> self(this);
    const std::uint64_t operation = ++m_lastOperation;
    m_owner = operation;
    m_ownerHonoursClosing = rules.honoursClosing;
    m_transportFailed = false;

    std::unique_ptr<QTimer> limit;
    if (rules.limit.count() >= 0) {
        limit = std::make_unique<QTimer>();
        limit->setSingleShot(true);
        limit->setTimerType(Qt::PreciseTimer);
        connect(limit.get(), &QTimer::timeout, this, [this, timer = limit.get()] {
            if (m_open && m_open->Limit() == timer) EndOpenWait(LinkStatus::TimedOut);
        });
        limit->start(rules.limit);
    }

    m_ownerPhases = phases;
    m_ownerSent = 0;
    LinkResult<QByteArray> reply{LinkStatus::Ok, {}};
    for (Phase& phase : phases) {
        if (m_owner == operation) ++m_ownerSent;
        reply = co_await SendAndAwait(std::move(phase), rules.honoursClosing, limit.get());
        if (!self) co_return {LinkStatus::Failed, {}};
        if (!reply.IsOk()) {
            reply.value.clear();
            break;
        }
    }
    if (m_owner == operation) m_owner = 0;
    co_return reply;
}

QCoro::Task<LinkResult<QByteArray>> BoardLink::SendAndAwait(Phase phase, bool honoursClosing,
                                                            const QTimer* limit) {
    if (honoursClosing && m_closing) co_return {LinkStatus::Closing, {}};
    if (m_transportFailed || !m_transport) co_return {LinkStatus::Failed, {}};
    if (limit && !limit->isActive()) co_return {LinkStatus::TimedOut, {}};

    const QByteArray request = std::move(phase.request);
    const int sampling = phase.sampling;
    m_rx.clear();
    PhaseWait wait(phase.awaited, honoursClosing, limit, phase.echo, phase.tail);
    m_open = &wait;
    // The line may hand the reply over whole, in one wake-up; a reply looked for at the end of
    // an unknown number of bytes is read as it comes.
    m_transport->SetReplyLength(phase.tail.isEmpty() ? phase.awaited : 0);
    // A phase with nothing to send only lets through a reply the board still owes.
    if (!request.isEmpty() && !m_transport->Write(request)) {
        if (m_open == &wait) m_open = nullptr;
        if (m_transport) m_transport->SetReplyLength(0);
        co_return {LinkStatus::Failed, {}};
    }
    // The reply may already be complete: a transport may deliver while it writes.
    if (!wait.HasEnded()) {
        // Only the ordinary operations are watched; the power-off and the search keep their own
        // limits.
        if (honoursClosing) emit waitBegan(sampling);
        if (!wait.HasEnded()) co_await qCoro(&wait, &PhaseWait::ended);
    }
    // The link may be gone by now; only the wait's own state is safe to read.
    co_return {wait.Status(), wait.Reply()};
}

void BoardLink::EndOpenWait(LinkStatus status) {
    PhaseWait* wait = std::exchange(m_open, nullptr);
    if (!wait) return;
    // Between phases every byte comes through as it arrives, as a stray byte always has.
    if (m_transport) m_transport->SetReplyLength(0);
    // Told before the waiter resumes: it may start its next phase at once.
    if (wait->HonoursClosing()) emit waitEnded();
    wait->End(status, status == LinkStatus::Ok ? m_rx : QByteArray());
}

void BoardLink::OnReceived(const QByteArray& bytes) {
    // Bytes while no phase waits would be thrown away by the next phase's reset anyway; those of
    // a reply that closing cut short count towards what the board still owed.
    if (!m_open) {
        m_unfinished.owedBytes = std::max(0, m_unfinished.owedBytes - int(bytes.size()));
        return;
    }
    m_rx.append(bytes);
    const QByteArray& tail = m_open->Tail();
    if (!tail.isEmpty()) {
        // Everything before the awaited reply is what the board still owed.
        if (m_rx.endsWith(tail)) {
            m_rx = tail;
            EndOpenWait(LinkStatus::Ok);
        } else if (m_rx.size() > tail.size()) {
            m_rx = m_rx.right(tail.size());
        }
        return;
    }
    const int echo = m_open->Echo();
    if (echo >= 0 && static_cast<unsigned char>(m_rx.at(0)) != echo) {
        // Not the reply to this request: whatever follows cannot be trusted either.
        m_outOfStep = true;
        m_failureText = QStringLiteral(
                            "the board's reply did not match the request (0x%1 sent, the reply "
                            "began with 0x%2)")
                            .arg(echo, 2, 16, QLatin1Char('0'))
                            .arg(static_cast<unsigned char>(m_rx.at(0)), 2, 16, QLatin1Char('0'));
        EndOpenWait(LinkStatus::Failed);
        return;
    }
    // Bytes beyond the awaited count are accepted and ignored.
    if (m_rx.size() >= m_open->Awaited()) EndOpenWait(LinkStatus::Ok);
}

void BoardLink::OnTransportFailed(const QString& reason) {
    m_failureText = reason;
    // A failure between two phases still ends the operation before its next phase.
    if (m_owner != 0) m_transportFailed = true;
    EndOpenWait(LinkStatus::Failed);
}

}  // namespace tk::device
