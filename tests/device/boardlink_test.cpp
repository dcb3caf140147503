#include "device/boardlink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <memory>
#include <string>

#include "scriptedtransport.h"
#include "settle.h"

namespace tk::device {
namespace {

using namespace std::chrono_literals;
using testing::Cut;
using testing::Pieces;
using testing::ScriptedTransport;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) bytes.append(char(value));
    return bytes;
}

QString StatusText(LinkStatus status) {
    switch (status) {
        case LinkStatus::Ok:
            return "Ok";
        case LinkStatus::Closing:
            return "Closing";
        case LinkStatus::Failed:
            return "Failed";
        case LinkStatus::TimedOut:
            return "TimedOut";
        case LinkStatus::GivenUp:
            return "GivenUp";
    }
    return "?";
}

// One text for status and value, so a table can hold every operation's result.
QString Describe(LinkStatus status) { return StatusText(status); }
QString Describe(const LinkResult<double>& r) {
    return StatusText(r.status) + " " + QString::number(r.value, 'g', 17);
}
QString Describe(const LinkResult<std::int32_t>& r) {
    return StatusText(r.status) + " " + QString::number(r.value);
}
QString Describe(const LinkResult<std::uint8_t>& r) {
    return StatusText(r.status) + " " + QString::number(r.value);
}
QString Describe(const LinkResult<QString>& r) {
    return StatusText(r.status) + " \"" + r.value + "\"";
}
QString Describe(const QString& text) { return text; }

// How an operation ended, once it has.
template <class T>
QString Outcome(QCoro::Task<T>& task) {
    if (!testing::Settle(task)) return "still waiting";
    return Describe(QCoro::waitFor(task));
}
template <class T>
QString Outcome(QCoro::Task<T>&& task) {
    return Outcome(task);
}

// Processes the events that are already waiting, once: one turn of the event loop.
void OneTurn() { QCoreApplication::processEvents(); }

using Operation = QCoro::Task<QString> (*)(BoardLink&);

struct OperationCase {
    std::string name;
    Operation run;
    QList<QByteArray> sent;     // request of each phase
    QList<QByteArray> replies;  // board's reply to each phase
    QString result;
};

#define OP(call) \
    +[](BoardLink& link) -> QCoro::Task<QString> { co_return Describe(co_await link.call); }

// clang-format off
const OperationCase kOperations[] = {
    {"AmbientRoomTemperature", OP(ReadAmbient()), {Bytes({1})}, {Bytes({1, 0x23, 0x20})}, "Ok 25"},
    {"AmbientLowestWord", OP(ReadAmbient()), {Bytes({1})}, {Bytes({1, 0, 0})}, "Ok -256"},
    {"AmbientHighByte128", OP(ReadAmbient()), {Bytes({1})}, {Bytes({1, 0x80, 0})}, "Ok 768"},
    {"AmbientHighestWord", OP(ReadAmbient()), {Bytes({1})}, {Bytes({1, 0xFF, 0xFF})},
     "Ok 1791.96875"},
    {"AmbientOddStep", OP(ReadAmbient()), {Bytes({1})}, {Bytes({1, 0x20, 0x01})},
     "Ok 0.03125"},
    {"Adc500Samples", OP(ReadAdc(500)), {Bytes({2}), Bytes({0x01, 0xF4})},
     {Bytes({2}), Bytes({2, 0x12, 0x34})}, "Ok 4660"},
    {"AdcHighestValue", OP(ReadAdc(256)), {Bytes({2}), Bytes({0x01, 0x00})},
     {Bytes({2}), Bytes({2, 0xFF, 0xFF})}, "Ok 65535"},
    {"AdcCountAboveRange", OP(ReadAdc(70000)), {Bytes({2}), Bytes({0xFF, 0xFF})},
     {Bytes({2}), Bytes({2, 0, 7})}, "Ok 7"},
    {"AdcCountZero", OP(ReadAdc(0)), {Bytes({2}), Bytes({0x00, 0x01})},
     {Bytes({2}), Bytes({2, 0, 0})}, "Ok 0"},
    {"AdcCountNegative", OP(ReadAdc(-40)), {Bytes({2}), Bytes({0x00, 0x01})},
     {Bytes({2}), Bytes({2, 0, 1})}, "Ok 1"},
    {"PowerHalf", OP(SetPower(2048)), {Bytes({4}), Bytes({0x08, 0x00})},
     {Bytes({4}), Bytes({4})}, "Ok"},
    {"PowerAboveRange", OP(SetPower(5000)), {Bytes({4}), Bytes({0x0F, 0xFF})},
     {Bytes({4}), Bytes({4})}, "Ok"},
    {"PowerBelowRange", OP(SetPower(-3)), {Bytes({4}), Bytes({0x00, 0x00})},
     {Bytes({4}), Bytes({4})}, "Ok"},
    {"SerialNumber", OP(ReadSerialNumber()), {Bytes({5})}, {QByteArray(1, 0x05) + "12345678901"},
     "Ok \"12-34567-8901\""},
    {"CycleTimeIndex", OP(ReadCycleTimeIndex()), {Bytes({7})}, {Bytes({7, 3})}, "Ok 3"},
    {"CycleTimeIndexUnchecked", OP(ReadCycleTimeIndex()), {Bytes({7})}, {Bytes({7, 200})},
     "Ok 200"},
    {"SetCycleTimeIndex", OP(SetCycleTimeIndex(3)), {Bytes({8}), Bytes({3})},
     {Bytes({8}), Bytes({8})}, "Ok"},
    {"SetCycleTimeIndexAboveRange", OP(SetCycleTimeIndex(9)), {Bytes({8}), Bytes({7})},
     {Bytes({8}), Bytes({8})}, "Ok"},
    {"RelayStates", OP(ReadRelayStates()), {Bytes({9})}, {Bytes({9, 2})}, "Ok 2"},
    {"Relay1On", OP(SetRelay(1, true)), {Bytes({0x0A}), Bytes({0xFF})},
     {Bytes({0x0A}), Bytes({0x0A})}, "Ok"},
    {"Relay1Off", OP(SetRelay(1, false)), {Bytes({0x0A}), Bytes({0x00})},
     {Bytes({0x0A}), Bytes({0x0A})}, "Ok"},
    {"Relay2On", OP(SetRelay(2, true)), {Bytes({0x0B}), Bytes({0xFF})},
     {Bytes({0x0B}), Bytes({0x0B})}, "Ok"},
    {"PowerWithinLimit", OP(SetPowerWithin(1228, 5s)), {Bytes({4}), Bytes({0x04, 0xCC})},
     {Bytes({4}), Bytes({4})}, "Ok"},
    {"SerialNumberWithinLimit", OP(ReadSerialNumberWithin(5s)), {Bytes({5})},
     {QByteArray(1, 0x05) + "AB12345CDEF"}, "Ok \"AB-12345-CDEF\""},
};
// clang-format on

class OperationTest : public ::testing::TestWithParam<OperationCase> {};

// Every operation, with its reply whole, byte by byte and with surplus: the exact bytes of each
// phase go out, the reply decodes, and the surplus never reaches the operation that follows.
TEST_P(OperationTest, SendsItsPhasesAndDecodesTheReply) {
    const OperationCase& c = GetParam();
    for (Pieces how :
         {Pieces::Whole, Pieces::ByteByByte, Pieces::WithSurplus, Pieces::SurplusByteByByte}) {
        SCOPED_TRACE(testing::PiecesName(how));
        ScriptedTransport board;
        BoardLink link(&board);
        for (const QByteArray& reply : c.replies) board.Answer(reply, how);
        board.Answer(Bytes({9, 1}), how);

        EXPECT_EQ(Outcome(c.run(link)), c.result);
        EXPECT_EQ(board.writes, c.sent);
        EXPECT_EQ(Outcome(link.ReadRelayStates()), "Ok 1");
    }
}

INSTANTIATE_TEST_SUITE_P(Board, OperationTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return info.param.name; });

TEST(BoardLinkTest, ReplyCompletesExactlyAtTheAwaitedByte) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.ReadSerialNumber();
    const QByteArray reply = QByteArray(1, 0x05) + "98765432109";
    for (int k = 0; k < reply.size() - 1; ++k) {
        board.Feed(reply.mid(k, 1));
        OneTurn();
        ASSERT_FALSE(task.isReady()) << "after byte " << k + 1;
    }
    board.Feed(reply.right(1));
    OneTurn();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(Outcome(task), "Ok \"98-76543-2109\"");
}

// Closing during either phase ends the operation with its empty result on the next turn of the
// event loop, and nothing further goes out, then or later.
TEST(BoardLinkTest, ClosingEndsTheWaitAndSendsNothingMore) {
    struct Case {
        const char* name;
        int answeredPhases;
        int expectedWrites;
    };
    for (const Case& c : {Case{"in the first phase", 0, 1}, Case{"in the second phase", 1, 2}}) {
        SCOPED_TRACE(c.name);
        ScriptedTransport board;
        BoardLink link(&board);
        if (c.answeredPhases > 0) board.Answer(Bytes({2}));
        auto task = link.ReadAdc(500);
        ASSERT_TRUE(
            testing::RunUntil([&board, &c] { return board.writes.size() >= c.expectedWrites; }));
        OneTurn();
        ASSERT_FALSE(task.isReady());

        link.SetClosing();
        OneTurn();
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(Outcome(task), "Closing 0");
        EXPECT_EQ(board.writes.size(), c.expectedWrites);

        board.Answer(Bytes({1, 0x23, 0x20}));
        EXPECT_EQ(Outcome(link.ReadAmbient()), "Closing 0");
        EXPECT_EQ(Outcome(link.ReadSerialNumber()), "Closing \"\"");
        EXPECT_EQ(Outcome(link.SetRelay(1, true)), "Closing");
        EXPECT_EQ(board.writes.size(), c.expectedWrites);
        EXPECT_TRUE(link.IsClosing());
    }
}

// The reply of the first phase is in but the operation has not woken yet when closing comes:
// the second phase must still not go out.
TEST(BoardLinkTest, ClosingBetweenPhasesSendsNoSecondPhase) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.SetPower(100);
    board.Feed(Bytes({4}));
    link.SetClosing();
    EXPECT_EQ(Outcome(task), "Closing");
    EXPECT_EQ(board.writes, QList<QByteArray>{Bytes({4})});
}

TEST(BoardLinkTest, TransportFailureEndsTheWaitWithFailed) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.ReadAmbient();
    OneTurn();
    board.Fail("device vanished");
    EXPECT_EQ(Outcome(task), "Failed 0");
    EXPECT_EQ(link.FailureText(), "device vanished");
    EXPECT_FALSE(link.IsClosing());
}

TEST(BoardLinkTest, FailureBetweenPhasesSendsNoSecondPhase) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.ReadAdc(10);
    board.Feed(Bytes({2}));
    board.Fail("write error");
    EXPECT_EQ(Outcome(task), "Failed 0");
    EXPECT_EQ(board.writes, QList<QByteArray>{Bytes({2})});
}

TEST(BoardLinkTest, RefusedWriteGivesFailedAndTheLinkStaysUsable) {
    ScriptedTransport board;
    BoardLink link(&board);
    board.refuseWrites = true;
    EXPECT_EQ(Outcome(link.ReadRelayStates()), "Failed 0");
    EXPECT_EQ(Outcome(link.SetPowerWithin(0, 5s)), "Failed");

    board.refuseWrites = false;
    board.Answer(Bytes({9, 3}));
    EXPECT_EQ(Outcome(link.ReadRelayStates()), "Ok 3");
}

// Two exchanges at once would share one receive accumulator and read each other's replies.
TEST(BoardLinkTest, SecondOperationWhileOneWaitsIsRefused) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto first = link.ReadAmbient();
    EXPECT_EQ(Outcome(link.ReadRelayStates()), "Failed 0");
    EXPECT_EQ(board.writes, QList<QByteArray>{Bytes({1})});

    board.Feed(Bytes({1, 0x23, 0x20}));
    EXPECT_EQ(Outcome(first), "Ok 25");
}

TEST(BoardLinkTest, RelayNumberOtherThanOneOrTwoSendsNothing) {
    ScriptedTransport board;
    BoardLink link(&board);
    for (int relay : {0, 3, -1}) {
        EXPECT_EQ(Outcome(link.SetRelay(relay, true)), "Failed") << relay;
    }
    EXPECT_TRUE(board.writes.isEmpty());
}

TEST(BoardLinkTest, LinkDestroyedDuringAWaitEndsTheOperationWithFailed) {
    ScriptedTransport board;
    auto link = std::make_unique<BoardLink>(&board);
    auto task = link->ReadAdc(500);
    board.Feed(Bytes({2}));
    OneTurn();
    ASSERT_EQ(board.writes.size(), 2);
    link.reset();
    EXPECT_EQ(Outcome(task), "Failed 0");
}

// Shutting down: closing ends the tick's wait, and the power-off goes out at once, before the
// tick's operation has even woken up.
TEST(BoardLinkTest, PowerOffAfterClosingGoesOutWhileTheClosedOperationWakes) {
    ScriptedTransport board;
    BoardLink link(&board);
    board.Answer(Bytes({2}));
    auto tick = link.ReadAdc(500);
    ASSERT_TRUE(testing::RunUntil([&board] { return board.writes.size() >= 2; }));

    link.SetClosing();
    board.Answer(Bytes({4}));
    board.Answer(Bytes({4}));
    auto powerOff = link.SetPowerWithin(0, 5s);
    EXPECT_EQ(Outcome(tick), "Closing 0");
    // The board still sends the reading it was asked for before it hears the power-off; those
    // three bytes must not pass for its acknowledgements.
    EXPECT_EQ(board.writes, (QList<QByteArray>{Bytes({2}), Bytes({1, 0xF4})}));
    board.Feed(Bytes({2, 0x3E}));
    board.Feed(Bytes({0x80}));
    EXPECT_EQ(Outcome(powerOff), "Ok");
    EXPECT_EQ(board.writes,
              (QList<QByteArray>{Bytes({2}), Bytes({1, 0xF4}), Bytes({4}), Bytes({0, 0})}));
}

// Closing while the board acknowledges an ADC command: it then waits for the count. The power-off
// first gives it a count of one sample and lets its reading through, so the power command is not
// taken for a count.
TEST(BoardLinkTest, PowerOffFinishesACommandClosingCutShort) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto tick = link.ReadAdc(500);
    ASSERT_TRUE(testing::RunUntil([&board] { return board.writes.size() >= 1; }));
    link.SetClosing();
    board.Answer(Bytes({2, 0x3E, 0x80}));  // the one-sample reading
    board.Answer(Bytes({4}));
    board.Answer(Bytes({4}));
    auto powerOff = link.SetPowerWithin(0, 5s);
    board.Feed(Bytes({2}));  // the acknowledgement the cut-short phase was waiting for
    EXPECT_EQ(Outcome(tick), "Closing 0");
    EXPECT_EQ(Outcome(powerOff), "Ok");
    EXPECT_EQ(board.writes,
              (QList<QByteArray>{Bytes({2}), Bytes({0, 1}), Bytes({4}), Bytes({0, 0})}));
}

// A board that lost the request it was answering owes nothing: the power word still goes out.
TEST(BoardLinkTest, PowerOffGoesOutWhenTheCutShortReplyNeverComes) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto tick = link.ReadAmbient();
    ASSERT_TRUE(testing::RunUntil([&board] { return board.writes.size() >= 1; }));
    link.SetClosing();
    board.Answer(Bytes({4}));
    board.Answer(Bytes({4}));
    EXPECT_EQ(Outcome(link.SetPowerWithin(0, 200ms)), "Ok");
    EXPECT_EQ(Outcome(tick), "Closing 0");
    EXPECT_EQ(board.writes, (QList<QByteArray>{Bytes({1}), Bytes({4}), Bytes({0, 0})}));
}

TEST(BoardLinkTest, PowerOffTimesOutWhenTheBoardIsSilent) {
    struct Case {
        const char* name;
        int answeredPhases;
    };
    for (const Case& c : {Case{"silent at once", 0}, Case{"silent after the command byte", 1}}) {
        SCOPED_TRACE(c.name);
        ScriptedTransport board;
        BoardLink link(&board);
        if (c.answeredPhases > 0) board.Answer(Bytes({4}));
        link.SetClosing();
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Outcome(link.SetPowerWithin(0, 60ms)), "TimedOut");
        EXPECT_GE(clock.elapsed(), 60);
        EXPECT_EQ(board.writes.size(), c.answeredPhases + 1);
    }
}

TEST(BoardLinkTest, PowerOffFailsWhenThePortFails) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.SetPowerWithin(0, 5s);
    OneTurn();
    board.Fail("gone");
    EXPECT_EQ(Outcome(task), "Failed");
}

TEST(BoardLinkTest, SerialNumberWithinLimitTimesOutOnAShortReply) {
    ScriptedTransport board;
    BoardLink link(&board);
    board.Answer(QByteArray(1, 0x05) + "1234567890", Pieces::ByteByByte);
    EXPECT_EQ(Outcome(link.ReadSerialNumberWithin(50ms)), "TimedOut \"\"");
}

TEST(BoardLinkTest, SerialNumberWithinLimitEndsAtOnceOnClosing) {
    ScriptedTransport board;
    BoardLink link(&board);
    auto task = link.ReadSerialNumberWithin(10s);
    OneTurn();
    link.SetClosing();
    OneTurn();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(Outcome(task), "Closing \"\"");
}

}  // namespace
}  // namespace tk::device
