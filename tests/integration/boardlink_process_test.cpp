#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "device/boardlink.h"
#include "device/portprobe.h"
#include "device/serialtransport.h"
#include "support/simprocess.h"

namespace tk::device {
namespace {

using testing::SimProcess;

struct Reading {
    double ambient = 0;
    std::int32_t adc = 0;
};

QCoro::Task<Reading> Measure(BoardLink& link) {
    Reading r;
    r.ambient = (co_await link.ReadAmbient()).value;
    r.adc = (co_await link.ReadAdc(100)).value;
    co_return r;
}

QCoro::Task<std::int32_t> HeatThenMeasure(BoardLink& link) {
    co_await link.SetPower(4095);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1500));
    co_return (co_await link.ReadAdc(100)).value;
}

// The virtual board started as its own program answers every board operation over its
// pseudo-terminal, keeps what it is told, and its furnace heats under full power.
TEST(VirtualBoardOverPty, AnswersAllNineCommandsAndHeatsUnderFullPower) {
    SimProcess board({"--no-announce", "--serial", "12345678901", "--cycle-index", "3", "--relays",
                      "2", "--speed", "20", "--ambient", "25"});
    ASSERT_TRUE(board.Ok());
    EXPECT_TRUE(ProbePort(board.PtyPath()));

    SerialTransport transport;
    ASSERT_TRUE(transport.Open(board.PtyPath())) << transport.ErrorText().toStdString();
    BoardLink link(&transport);

    EXPECT_EQ(QCoro::waitFor(link.ReadSerialNumber()).value, "12-34567-8901");
    EXPECT_EQ(QCoro::waitFor(link.ReadCycleTimeIndex()).value, 3);
    EXPECT_EQ(QCoro::waitFor(link.ReadRelayStates()).value, 2);
    EXPECT_EQ(QCoro::waitFor(link.SetCycleTimeIndex(5)), LinkStatus::Ok);
    EXPECT_EQ(QCoro::waitFor(link.ReadCycleTimeIndex()).value, 5);
    EXPECT_EQ(QCoro::waitFor(link.SetRelay(1, true)), LinkStatus::Ok);
    EXPECT_EQ(QCoro::waitFor(link.SetRelay(2, false)), LinkStatus::Ok);
    EXPECT_EQ(QCoro::waitFor(link.ReadRelayStates()).value, 1);

    const Reading cold = QCoro::waitFor(Measure(link));
    EXPECT_DOUBLE_EQ(cold.ambient, 25.0);
    EXPECT_NEAR(cold.adc, 16000, 30);  // furnace at the ambient: the zero count

    const std::int32_t hot = QCoro::waitFor(HeatThenMeasure(link));
    EXPECT_GT(hot, cold.adc + 200);  // tens of degrees warmer at 472 counts per mV
    EXPECT_EQ(QCoro::waitFor(link.SetPower(0)), LinkStatus::Ok);
}

}  // namespace
}  // namespace tk::device
