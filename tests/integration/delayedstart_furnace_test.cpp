// The furnace's own clock takes a waiting start (the furnace without a window on the board in
// the test's own process): the program starts when the wall clock reaches the time, and a start
// refused then is told as the furnace's failure, so that a window or a terminal shows it.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <memory>

#include "common/clock.h"
#include "furnace/furnace.h"
#include "support/eventloop.h"
#include "support/filebytes.h"
#include "support/furnacelimit.h"
#include "support/simtransport.h"

namespace tk::furnace {
namespace {

using station::Source;

class DelayedStartFurnaceTest : public ::testing::Test {
protected:
    DelayedStartFurnaceTest() {
        auto transport = std::make_unique<testing::SimTransport>();
        board = transport.get();
        board->FollowClock(clock);
        Furnace::Options options;
        options.settingsPath = dir.filePath(QStringLiteral("config.ini"));
        options.transport = std::move(transport);
        options.sleepLock = false;
        furnace = std::make_unique<Furnace>(clock, std::move(options));
        furnace->Load();
        tk::testing::SetRigFurnaceLimit(*furnace);
        EXPECT_TRUE(QCoro::waitFor(furnace->Connect({QStringLiteral("vboard"), QString()})));
        furnace->Station().Cycle().StopTimer();  // the test paces the ticks
        tk::testing::WriteAll(ProgramPath().toStdString(),
                              "Step,T,D,F\r\n1,25,3,0\r\n2,100,0,0\r\n");
        QObject::connect(furnace.get(), &Furnace::failed,
                         [this](const common::ActionError& e) { told.push_back(e.message); });
    }
    ~DelayedStartFurnaceTest() override { QCoro::waitFor(furnace->ShutDown()); }

    QString ProgramPath() const { return dir.filePath(QStringLiteral("p.txt")); }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(500);
            QCoro::waitFor(furnace->Station().Cycle().RunTicks());
        }
    }
    control::ProgramState State() { return furnace->Station().Cycle().Program().State(); }

    QTemporaryDir dir;
    common::ManualClock clock{1000};
    testing::SimTransport* board = nullptr;
    std::unique_ptr<Furnace> furnace;
    std::vector<std::string> told;
};

TEST_F(DelayedStartFurnaceTest, TheProgramStartsWhenTheWallClockReachesTheTime) {
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.LoadProgram(ProgramPath(), "p.txt", Source::kTest).Ok());
    const QDateTime when = QDateTime::currentDateTimeUtc().addMSecs(1500);
    ASSERT_TRUE(door.StartProgramAt(when, false, Source::kTest).Ok());
    EXPECT_EQ(State(), control::ProgramState::kStopped);
    // The furnace looks once a second; a loaded machine may be late, never early.
    ASSERT_TRUE(
        tk::testing::PumpUntil([&] { return State() == control::ProgramState::kRunning; }, 20000));
    EXPECT_GE(QDateTime::currentDateTimeUtc(), when);
    EXPECT_FALSE(door.WaitingStart());
    EXPECT_TRUE(told.empty());
}

TEST_F(DelayedStartFurnaceTest, AStartRefusedAtItsTimeIsToldAsAFailure) {
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.LoadProgram(ProgramPath(), "p.txt", Source::kTest).Ok());
    ASSERT_TRUE(
        door.StartProgramAt(QDateTime::currentDateTimeUtc().addSecs(3600), false, Source::kTest)
            .Ok());
    board->model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    for (int i = 0; i < 40 && !furnace->Station().Safety().LatchedFault(); ++i) Ticks(1);
    ASSERT_TRUE(furnace->Station().Safety().LatchedFault());
    told.clear();
    EXPECT_TRUE(door.TakeDueStart(QDateTime::currentDateTimeUtc().addSecs(3601)));
    EXPECT_EQ(State(), control::ProgramState::kStopped);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("The delayed start did not happen: the program did not start: a fault "
                           "is latched"),
              std::string::npos)
        << told[0];
}

}  // namespace
}  // namespace tk::furnace
