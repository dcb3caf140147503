// The board link fed arbitrary reply bytes in arbitrary pieces. The input is a script: which
// operations start (with which arguments), which bytes arrive in which pieces, when the event
// loop turns, when the line fails, when the program closes and when the link or its transport
// goes away. Each operation is awaited as a coroutine and checked when it ends: the bytes it
// sent, the reply it decoded from the bytes that came after its last request, its status; at the
// end every operation must have ended (nothing waits for ever once the program closes).
#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "check.h"
#include "device/boardlink.h"
#include "device/linkresult.h"
#include "device/transport.h"

namespace {

using tk::device::BoardLink;
using tk::device::LinkResult;
using tk::device::LinkStatus;

// Everything written to one transport: each request and the bytes that arrived after it.
struct WriteRecord {
    QByteArray request;
    QByteArray repliedAfter;
    bool accepted = true;
};
using WriteLog = std::vector<WriteRecord>;

// The board side, played by the script.
class FuzzTransport final : public tk::device::Transport {
public:
    explicit FuzzTransport(std::shared_ptr<WriteLog> log) : m_log(std::move(log)) {}

    bool Write(const QByteArray& bytes) override {
        m_log->push_back({bytes, {}, !m_refuse});
        return !m_refuse;
    }
    void Feed(const QByteArray& piece) {
        if (!m_log->empty()) m_log->back().repliedAfter += piece;
        emit received(piece);
    }
    void Fail() { emit failed(QStringLiteral("the line failed")); }
    void ToggleRefuse() { m_refuse = !m_refuse; }

private:
    std::shared_ptr<WriteLog> m_log;
    bool m_refuse = false;
};

enum class Kind {
    kAmbient,
    kAdc,
    kSetPower,
    kSerial,
    kReadCycle,
    kSetCycle,
    kReadRelays,
    kSetRelay,
    kSetPowerWithin,
    kSerialWithin,
    kCount
};

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) bytes.append(char(value));
    return bytes;
}

QByteArray Word(std::int64_t value) { return Bytes({int((value >> 8) & 0xFF), int(value & 0xFF)}); }

// One operation the script started, what it must send and what it ended with.
struct Operation {
    Kind kind = Kind::kAmbient;
    int linkGeneration = 0;
    std::shared_ptr<WriteLog> log;
    std::size_t firstWrite = 0;
    std::vector<QByteArray> requests;  // expected request of each phase
    std::vector<int> awaited;          // reply bytes each phase waits for
    bool honoursClosing = true;
    bool withLimit = false;
    bool closedWhileRunning = false;
    // The last words after closing first finish the operation closing cut short: they may send
    // the tail of its requests before their own.
    bool finishesCutShort = false;
    std::vector<QByteArray> cutShortRequests;

    bool done = false;
    LinkStatus status = LinkStatus::Ok;
    double ambient = 0.0;
    std::int32_t adc = 0;
    QString serial;
    std::uint8_t byte = 0;
    QCoro::Task<> awaiting;
};

int At(const QByteArray& reply, int k) { return static_cast<unsigned char>(reply.at(k - 1)); }

// Checks an ended operation against the bytes on its transport.
void CheckEnded(const Operation& op) {
    if (op.status != LinkStatus::Ok) {
        TK_FUZZ_CHECK(op.ambient == 0.0 && op.adc == 0 && op.serial.isEmpty() && op.byte == 0,
                      "an operation that did not succeed gives the empty value");
        TK_FUZZ_CHECK(op.status != LinkStatus::TimedOut || op.withLimit,
                      "only an operation with a limit times out");
        TK_FUZZ_CHECK(op.status != LinkStatus::Closing || op.honoursClosing,
                      "the last words to the board never give up for closing");
        return;
    }
    const WriteLog& log = *op.log;
    const std::size_t phases = op.requests.size();
    TK_FUZZ_CHECK(log.size() >= op.firstWrite + phases, "a successful operation sent every phase");
    if (op.finishesCutShort) {
        // What went out before the power word is the tail of the cut-short operation's requests.
        const std::size_t before = log.size() - op.firstWrite - phases;
        const std::vector<QByteArray>& cut = op.cutShortRequests;
        TK_FUZZ_CHECK(before <= cut.size(), "only the cut-short operation's requests go first");
        for (std::size_t k = 0; k < before; ++k) {
            TK_FUZZ_CHECK(log[op.firstWrite + k].request == cut[cut.size() - before + k],
                          "the cut-short operation is finished with its own requests");
        }
        for (std::size_t k = 0; k < phases; ++k) {
            const WriteRecord& w = log[log.size() - phases + k];
            TK_FUZZ_CHECK(w.accepted && w.request == op.requests[k], "the power word goes out");
            TK_FUZZ_CHECK(w.repliedAfter.size() >= op.awaited[k], "and is acknowledged");
        }
        return;
    }
    if (op.closedWhileRunning) return;  // the last words may have gone out in between
    TK_FUZZ_CHECK(log.size() == op.firstWrite + phases, "nothing else was sent meanwhile");
    for (std::size_t k = 0; k < phases; ++k) {
        const WriteRecord& w = log[op.firstWrite + k];
        TK_FUZZ_CHECK(w.accepted && w.request == op.requests[k], "each phase sends its request");
        TK_FUZZ_CHECK(w.repliedAfter.size() >= op.awaited[k],
                      "a phase ends only when its reply is complete");
    }
    const QByteArray& reply = log.back().repliedAfter;
    switch (op.kind) {
        case Kind::kAmbient:
            TK_FUZZ_CHECK(op.ambient == double(At(reply, 2) * 256 + At(reply, 3) - 8192) / 32.0,
                          "ambient temperature from reply bytes 2 and 3");
            break;
        case Kind::kAdc:
            TK_FUZZ_CHECK(op.adc == At(reply, 2) * 256 + At(reply, 3), "ADC from bytes 2 and 3");
            break;
        case Kind::kSerial:
        case Kind::kSerialWithin: {
            QString expected;
            for (int k = 2; k <= 12; ++k) {
                expected.append(QChar(char16_t(At(reply, k))));
                if (k == 3 || k == 8) expected.append(QLatin1Char('-'));
            }
            TK_FUZZ_CHECK(op.serial == expected, "serial number from bytes 2 to 12");
            break;
        }
        case Kind::kReadCycle:
        case Kind::kReadRelays:
            TK_FUZZ_CHECK(op.byte == At(reply, 2), "a state byte is reply byte 2");
            break;
        default:
            break;
    }
}

void Record(Operation* op, LinkStatus status) { op->status = status; }
void Record(Operation* op, const LinkResult<double>& r) {
    op->status = r.status, op->ambient = r.value;
}
void Record(Operation* op, const LinkResult<std::int32_t>& r) {
    op->status = r.status, op->adc = r.value;
}
void Record(Operation* op, const LinkResult<QString>& r) {
    op->status = r.status, op->serial = r.value;
}
void Record(Operation* op, const LinkResult<std::uint8_t>& r) {
    op->status = r.status, op->byte = r.value;
}

template <class T>
QCoro::Task<> Await(QCoro::Task<T> task, Operation* op) {
    const T result = co_await std::move(task);
    Record(op, result);
    op->done = true;
    CheckEnded(*op);
}

// Reads the script byte by byte; past its end every byte is 0.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    std::uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    QByteArray Take(std::size_t n) {
        n = std::min(n, m_size - m_pos);
        QByteArray bytes(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return bytes;
    }
    // An argument: the edges of every clamp, or any 16-bit value.
    std::int64_t Argument() {
        static constexpr std::int64_t kEdges[] = {std::numeric_limits<std::int64_t>::min(),
                                                  std::numeric_limits<std::int32_t>::min(),
                                                  -1,
                                                  0,
                                                  1,
                                                  7,
                                                  8,
                                                  4095,
                                                  4096,
                                                  65535,
                                                  65536,
                                                  std::numeric_limits<std::int32_t>::max(),
                                                  std::numeric_limits<std::int64_t>::max()};
        const std::uint8_t pick = Next();
        if (pick < 128) return kEdges[pick % std::size(kEdges)];
        return std::int16_t(Next() << 8 | Next());
    }
    std::chrono::milliseconds Limit() {
        using namespace std::chrono_literals;
        switch (Next() % 3) {
            case 0:
                return 0ms;
            case 1:
                return -5ms;
            default:
                return 1h;
        }
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class Harness {
public:
    Harness() { NewLink(); }

    ~Harness() {
        for (auto& op : m_ops) TK_FUZZ_CHECK(op->done, "every operation ended");
        delete m_link;
        delete m_transport;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void Play(Script& script) {
        while (script.More()) {
            const std::uint8_t action = script.Next();
            switch (action % 8) {
                case 0:
                case 1:
                    Start(script);
                    break;
                case 2:
                case 3: {
                    const QByteArray piece = script.Take(script.Next() % 17);
                    if (m_transport) m_transport->Feed(piece);
                    break;
                }
                case 4:
                    Turn();
                    break;
                case 5:
                    if (m_transport) m_transport->Fail();
                    break;
                case 6:
                    Close();
                    break;
                default:
                    Replace(script.Next());
                    break;
            }
        }
        Finish();
    }

private:
    static void Turn() { QCoreApplication::processEvents(); }

    void NewLink() {
        m_log = std::make_shared<WriteLog>();
        m_transport = new FuzzTransport(m_log);
        m_link = new BoardLink(m_transport);
        m_closing = false;
        m_cutShort.clear();
        ++m_generation;
    }

    void Replace(std::uint8_t how) {
        switch (how % 4) {
            case 0:
                if (m_transport) m_transport->ToggleRefuse();
                return;
            case 1:  // the transport goes away, the link stays
                delete m_transport;
                m_transport = nullptr;
                return;
            case 2:  // the link goes away first
                delete m_link;
                delete m_transport;
                break;
            default:  // the transport goes away first
                delete m_transport;
                delete m_link;
                break;
        }
        m_link = nullptr;
        m_transport = nullptr;
        NewLink();
    }

    void Close() {
        // The operation holding the link, which closing cuts short: the power-off that follows
        // finishes it, an ADC count as a single sample.
        if (!m_closing) {
            for (auto& op : m_ops) {
                if (op->done || op->linkGeneration != m_generation || !op->honoursClosing) continue;
                m_cutShort = op->requests;
                if (op->kind == Kind::kAdc) m_cutShort.back() = Word(1);
            }
        }
        m_link->SetClosing();
        m_closing = true;
        for (auto& op : m_ops) {
            if (!op->done && op->linkGeneration == m_generation) op->closedWhileRunning = true;
        }
    }

    // The link is held by an operation of the current link that has not ended, unless closing
    // has let go of it.
    bool Busy() const {
        return std::any_of(m_ops.begin(), m_ops.end(), [this](const auto& op) {
            return !op->done && op->linkGeneration == m_generation &&
                   !(m_closing && op->honoursClosing);
        });
    }

    void Start(Script& script) {
        auto op = std::make_unique<Operation>();
        Operation* p = op.get();
        p->kind = Kind(script.Next() % int(Kind::kCount));
        p->linkGeneration = m_generation;
        p->log = m_log;
        p->firstWrite = m_log->size();
        const bool busy = Busy();
        bool validArguments = true;
        BoardLink& link = *m_link;
        switch (p->kind) {
            case Kind::kAmbient:
                p->requests = {Bytes({1})};
                p->awaited = {3};
                p->awaiting = Await(link.ReadAmbient(), p);
                break;
            case Kind::kAdc: {
                const std::int64_t count = script.Argument();
                p->requests = {Bytes({2}), Word(std::clamp<std::int64_t>(count, 1, 65535))};
                p->awaited = {1, 3};
                p->awaiting = Await(link.ReadAdc(count), p);
                break;
            }
            case Kind::kSetPower:
            case Kind::kSetPowerWithin: {
                const std::int64_t word = script.Argument();
                p->requests = {Bytes({4}), Word(std::clamp<std::int64_t>(word, 0, 4095))};
                p->awaited = {1, 1};
                if (p->kind == Kind::kSetPower) {
                    p->awaiting = Await(link.SetPower(word), p);
                } else {
                    p->honoursClosing = false;
                    p->withLimit = true;
                    p->finishesCutShort = m_closing;
                    p->cutShortRequests = m_cutShort;
                    p->awaiting = Await(link.SetPowerWithin(word, script.Limit()), p);
                }
                break;
            }
            case Kind::kSerial:
                p->requests = {Bytes({5})};
                p->awaited = {12};
                p->awaiting = Await(link.ReadSerialNumber(), p);
                break;
            case Kind::kSerialWithin:
                p->requests = {Bytes({5})};
                p->awaited = {12};
                p->withLimit = true;
                p->awaiting = Await(link.ReadSerialNumberWithin(script.Limit()), p);
                break;
            case Kind::kReadCycle:
                p->requests = {Bytes({7})};
                p->awaited = {2};
                p->awaiting = Await(link.ReadCycleTimeIndex(), p);
                break;
            case Kind::kSetCycle: {
                const auto index =
                    int(std::clamp<std::int64_t>(script.Argument(), std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
                p->requests = {Bytes({8}), Bytes({std::clamp(index, 0, 7)})};
                p->awaited = {1, 1};
                p->awaiting = Await(link.SetCycleTimeIndex(index), p);
                break;
            }
            case Kind::kReadRelays:
                p->requests = {Bytes({9})};
                p->awaited = {2};
                p->awaiting = Await(link.ReadRelayStates(), p);
                break;
            default: {
                const std::uint8_t pick = script.Next();
                const int relay = pick % 5 - 1;  // -1 to 3
                const bool on = pick & 0x80;
                validArguments = relay == 1 || relay == 2;
                p->requests = {Bytes({relay == 1 ? 0x0A : 0x0B}), Bytes({on ? 0xFF : 0x00})};
                p->awaited = {1, 1};
                p->awaiting = Await(link.SetRelay(relay, on), p);
                break;
            }
        }
        // Operations that cannot run end at once and send nothing.
        const bool sentNothing = m_log->size() == p->firstWrite;
        if (validArguments && m_closing && p->honoursClosing) {
            TK_FUZZ_CHECK(p->done && p->status == LinkStatus::Closing && sentNothing,
                          "after closing an operation gives up at once and sends nothing");
        } else if (!validArguments || busy || !m_transport) {
            TK_FUZZ_CHECK(p->done && p->status == LinkStatus::Failed && sentNothing,
                          "an operation that cannot run fails at once and sends nothing");
        } else if (!p->finishesCutShort) {
            // (The last words may first wait for a reply the board still owes.)
            TK_FUZZ_CHECK(!sentNothing, "an operation that runs sends its first request");
        }
        m_ops.push_back(std::move(op));
    }

    // An operation still waiting on a live, open link must really lack reply bytes.
    void CheckWaiting() const {
        for (const auto& op : m_ops) {
            if (op->done || op->linkGeneration != m_generation || m_closing || !m_transport)
                continue;
            if (op->closedWhileRunning) continue;
            const WriteLog& log = *op->log;
            TK_FUZZ_CHECK(log.size() > op->firstWrite, "a waiting operation has sent something");
            const std::size_t phase = log.size() - 1 - op->firstWrite;
            TK_FUZZ_CHECK(phase < op->requests.size(), "a waiting operation is inside its phases");
            if (op->withLimit) continue;  // its timer may not have fired yet
            if (!log.back().accepted) continue;
            TK_FUZZ_CHECK(log.back().repliedAfter.size() < op->awaited[phase],
                          "an operation whose reply is complete does not go on waiting");
        }
    }

    bool AllDone() const {
        return std::all_of(m_ops.begin(), m_ops.end(), [](const auto& op) { return op->done; });
    }

    void Finish() {
        for (int turn = 0; turn < 8 && !AllDone(); ++turn) Turn();
        CheckWaiting();
        // The program closes: everything but the last words gives up.
        Close();
        for (int turn = 0; turn < 8 && !AllDone(); ++turn) Turn();
        for (const auto& op : m_ops) {
            TK_FUZZ_CHECK(op->done || !op->honoursClosing || op->linkGeneration != m_generation,
                          "closing ends every wait");
        }
        // The link goes away: whatever still waits (the last words) ends as well.
        delete m_link;
        m_link = nullptr;
        for (int turn = 0; turn < 8 && !AllDone(); ++turn) Turn();
    }

    std::vector<std::unique_ptr<Operation>> m_ops;
    std::shared_ptr<WriteLog> m_log;
    FuzzTransport* m_transport = nullptr;
    BoardLink* m_link = nullptr;
    bool m_closing = false;
    std::vector<QByteArray> m_cutShort;
    int m_generation = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One application for the whole run; the plain Unix event loop is the cheapest to turn.
    qputenv("QT_NO_GLIB", "1");
    static int argc = 1;
    static char name[] = "fuzz_board_link";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    Harness harness;
    harness.Play(script);
    return 0;
}
