#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <memory>
#include <string>

#include "device/boardconnection.h"
#include "device/boardlink.h"
#include "scriptedtransport.h"
#include "settle.h"
#include "support/simtransport.h"

namespace tk::device {
namespace {

using namespace std::chrono_literals;
using testing::Pieces;
using testing::ScriptedTransport;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) bytes.append(char(value));
    return bytes;
}

const QByteArray kSerialReply = QByteArray(1, 0x05) + "12345678901";
const QString kSerial = QStringLiteral("12-34567-8901");

// How an operation ended, as "<status> <value>", or "still waiting".
std::string Text(double value) { return QString::number(value, 'g', 17).toStdString(); }
std::string Text(std::int32_t value) { return std::to_string(value); }

template <class T>
std::string Outcome(QCoro::Task<LinkResult<T>>&& task) {
    if (!testing::Settle(task)) return "still waiting";
    const auto result = QCoro::waitFor(task);
    return std::to_string(int(result.status)) + " " + Text(result.value);
}
std::string Outcome(QCoro::Task<LinkStatus>&& task) {
    if (!testing::Settle(task)) return "still waiting";
    return std::to_string(int(QCoro::waitFor(task)));
}

const std::string kFailed = std::to_string(int(LinkStatus::Failed));
const std::string kOk = std::to_string(int(LinkStatus::Ok));

// A reply that begins with another command's code belongs to another exchange: the operation
// fails at once with nothing decoded, nothing more goes out, and so do later operations until the
// link is back in step.
TEST(LinkIntegrity, AReplyForAnotherCommandIsNeverDecoded) {
    struct Case {
        const char* name;
        QList<QByteArray> replies;
        int writes;  // phases sent before the mismatch showed
        std::function<std::string(BoardLink&)> run;
    };
    const Case cases[] = {
        {"a late ADC reading as the ambient",
         {Bytes({2, 0x79, 0x00})},
         1,
         [](BoardLink& l) { return Outcome(l.ReadAmbient()); }},
        {"an ambient reply as the ADC acknowledgement",
         {Bytes({1, 0x22, 0xC0})},
         1,
         [](BoardLink& l) { return Outcome(l.ReadAdc(500)); }},
        {"an ambient reply as the ADC reading",
         {Bytes({2}), Bytes({1, 0x22, 0xC0})},
         2,
         [](BoardLink& l) { return Outcome(l.ReadAdc(500)); }},
        {"a surplus byte as the power acknowledgement",
         {Bytes({0xA5})},
         1,
         [](BoardLink& l) { return Outcome(l.SetPower(4095)); }},
        {"relay 2's acknowledgement for relay 1",
         {Bytes({0x0A}), Bytes({0x0B})},
         2,
         [](BoardLink& l) { return Outcome(l.SetRelay(1, true)); }},
        {"a serial number shifted by one byte",
         {Bytes({0x31}) + kSerialReply},
         1,
         [](BoardLink& l) {
             auto task = l.ReadSerialNumber();
             if (!testing::Settle(task)) return std::string("still waiting");
             const auto r = QCoro::waitFor(task);
             return std::to_string(int(r.status)) + " " + r.value.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Pieces how : {Pieces::Whole, Pieces::ByteByByte}) {
            SCOPED_TRACE(testing::PiecesName(how));
            ScriptedTransport board;
            BoardLink link(&board);
            for (const QByteArray& reply : c.replies) board.Answer(reply, how);
            const std::string outcome = c.run(link);
            EXPECT_TRUE(outcome == kFailed + " 0" || outcome == kFailed || outcome == kFailed + " ")
                << outcome;
            EXPECT_EQ(board.writes.size(), c.writes);
            EXPECT_TRUE(link.OutOfStep());
            EXPECT_TRUE(link.FailureText().contains("did not match"))
                << link.FailureText().toStdString();

            // Out of step: nothing goes out until the link is in step again.
            board.Answer(Bytes({1, 0x22, 0xC0}));
            EXPECT_EQ(Outcome(link.ReadAmbient()), kFailed + " 0");
            EXPECT_EQ(board.writes.size(), c.writes);
        }
    }
}

// After a busy spell the board answers every request it kept, late and in order. Bringing the link
// back in step lets all of it go by, however it is cut, and the next reading is the board's
// answer to the next request.
TEST(LinkIntegrity, LateRepliesAfterABusySpellAreNeverReadAsReadings) {
    // What a board that was busy while a tick asked for the ambient and an ADC reading owes:
    // the ambient, the ADC acknowledgement and its reading (0x7900 would read as about 1,900
    // degrees C), then its answer to the serial-number probe.
    const QByteArray late = Bytes({1, 0x22, 0xC0, 2, 2, 0x79, 0x00});
    for (Pieces how : {Pieces::Whole, Pieces::ByteByByte}) {
        SCOPED_TRACE(testing::PiecesName(how));
        ScriptedTransport board;
        auto first = std::make_unique<BoardLink>(&board);
        // The tick's exchange meets silence and is given up.
        auto ambient = first->ReadAmbient();
        ASSERT_TRUE(testing::RunUntil([&] { return board.writes.size() == 1; }));
        first->GiveUp();
        EXPECT_EQ(Outcome(std::move(ambient)), std::to_string(int(LinkStatus::GivenUp)) + " 0");
        first.reset();

        // The port reopened: a new link, which first gets in step.
        BoardLink link(&board);
        board.Answer(late + kSerialReply, how);
        EXPECT_EQ(Outcome(link.Resynchronize(kSerial, 5s)), kOk);
        EXPECT_EQ(board.writes.last(), Bytes({5}));
        EXPECT_FALSE(link.OutOfStep());

        // 25.0 degrees C, the board's answer to this request.
        board.Answer(Bytes({1, 0x23, 0x20}), how);
        EXPECT_EQ(Outcome(link.ReadAmbient()), kOk + " 25");
        board.Answer(Bytes({2}), how);
        board.Answer(Bytes({2, 0x3E, 0x80}), how);
        EXPECT_EQ(Outcome(link.ReadAdc(1)), kOk + " 16000");
    }
}

TEST(LinkIntegrity, ResynchronizingEndsAtItsLimitOrWithAnotherBoard) {
    {
        SCOPED_TRACE("silence");
        ScriptedTransport board;
        BoardLink link(&board);
        EXPECT_EQ(Outcome(link.Resynchronize(kSerial, 50ms)),
                  std::to_string(int(LinkStatus::TimedOut)));
    }
    {
        SCOPED_TRACE("another board on the port");
        ScriptedTransport board;
        BoardLink link(&board);
        board.Answer(QByteArray(1, 0x05) + "99999999999");
        EXPECT_EQ(Outcome(link.Resynchronize(kSerial, 200ms)),
                  std::to_string(int(LinkStatus::TimedOut)));
    }
    {
        SCOPED_TRACE("not a serial number");
        ScriptedTransport board;
        BoardLink link(&board);
        EXPECT_EQ(Outcome(link.Resynchronize(QStringLiteral("12345"), 1s)), kFailed);
        EXPECT_TRUE(board.writes.isEmpty());
    }
}

// The whole connection on the board model: a board busy for longer than the give-up limit is
// reconnected, and the cycle gets the link back only once the board has answered everything it
// kept, however long it stays busy after the port is reopened.
TEST(LinkIntegrity, TheConnectionHandsTheLinkBackOnlyInStep) {
    auto owned = std::make_unique<tk::testing::SimTransport>();
    tk::testing::SimTransport* board = owned.get();
    BoardConnection connection(std::move(owned));
    connection.SetNoAnswerLimit(200ms);
    auto connect =
        connection.Connect(PortCandidate{QStringLiteral("vboard"), QStringLiteral("/x")});
    ASSERT_TRUE(testing::Settle(connect));
    ASSERT_TRUE(QCoro::waitFor(connect));

    int ready = 0;
    int lost = 0;
    QObject::connect(&connection, &BoardConnection::ready, [&ready] { ++ready; });
    QObject::connect(&connection, &BoardConnection::lost, [&lost] { ++lost; });
    board->holdReplies = true;
    auto ambient = connection.Link()->ReadAmbient();
    ASSERT_TRUE(testing::RunUntil([&] { return lost == 1; }, 3000));
    EXPECT_EQ(Outcome(std::move(ambient)), std::to_string(int(LinkStatus::GivenUp)) + " 0");

    // Reopened after 2 s, quiet after 0.5 s more: the probe goes out and waits.
    ASSERT_TRUE(testing::RunUntil(
        [&] { return board->writes.size() >= 2 && board->writes.last() == Bytes({5}); }, 5000));
    EXPECT_EQ(connection.State(), LinkState::kDraining);
    EXPECT_FALSE(testing::RunUntil([&] { return ready > 0; }, 1000));

    // The busy spell ends: the kept ambient request's reply, then the probe's.
    board->Release();
    ASSERT_TRUE(testing::RunUntil([&] { return ready == 1; }, 3000));
    EXPECT_EQ(connection.State(), LinkState::kRunning);
    EXPECT_EQ(Outcome(connection.Link()->ReadAmbient()), kOk + " 22");
}

}  // namespace
}  // namespace tk::device
