// The station against the virtual board in this process: each completed tick reaches the log,
// then the chart model, then whoever listens, with the tick's own numbers; a log that cannot be
// written is reported as a failed action and stops logging while the ticks go on.

#include "station/station.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "device/boardlink.h"
#include "support/filebytes.h"
#include "support/filesizelimit.h"
#include "support/stationrig.h"

namespace tk::station {
namespace {

using tk::testing::ReadAll;

using testing::FileSizeLimit;
using testing::SimTransport;

class StationTest : public ::testing::Test, protected testing::StationRig {
protected:
    StationTest() {
        station.Load();
        station.Log().SetColumns({true, true, true, true, true});
        QObject::connect(&station, &Station::tickCompleted, [this](const control::TickResult& r) {
            ++ticks;
            last = r;
            // What the log and the chart hold when the tick is told.
            logAtTick = ReadAll(LogPath());
            chartWriteIndexAtTick = station.Chart().WriteIndex();
        });
        QObject::connect(&station, &Station::failed,
                         [this](const common::ActionError& e) { errors.push_back(e); });
    }

    QString LogPath() const { return dir.filePath("log.txt"); }
    void Tick() { Ticks(1); }

    QTemporaryDir dir;
    control::TickResult last;
    std::string logAtTick;
    std::int32_t chartWriteIndexAtTick = 0;
    int ticks = 0;
    std::vector<common::ActionError> errors;
};

TEST_F(StationTest, EachTickIsLoggedAndChartedBeforeItIsTold) {
    choices.powerMode = control::PowerMode::kManual;
    fields.manualPower.SetCaption("25");
    fields.manualSetpoint.SetCaption("60");
    ASSERT_FALSE(station.Log().Start(LogPath()));
    Tick();
    Tick();
    ASSERT_EQ(ticks, 2);
    EXPECT_TRUE(errors.empty());

    // The second tick's row is on the disk when the tick is told: header, two rows.
    std::istringstream lines(logAtTick);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u) << logAtTick;
    EXPECT_EQ(rows[1], "Time\tAmbient\tProcess\tSetpoint\tPower\r");
    const logging::LogSample sample{last.tickTime, last.ambientTemp, last.processTemp,
                                    last.setpoint, last.outputPower};
    EXPECT_EQ(rows[3], logging::DataRow({true, true, true, true, true}, 0.5, sample) + "\r");

    // And the chart has its sample: the first tick started the sweep, the second is slot 2.
    EXPECT_EQ(chartWriteIndexAtTick, 3);
    const chart::ChartSample& charted = station.Chart().HistorySlot(2);
    EXPECT_EQ(charted.Status, chart::SampleStatus::Valid);
    EXPECT_EQ(charted.ProcessTemp, last.processTemp);
    EXPECT_EQ(charted.Setpoint, 60.0);
    EXPECT_EQ(station.Chart().SweepStart(), 1500);
    EXPECT_EQ(last.outputPower, 25.0);
}

TEST_F(StationTest, ALogThatCannotBeWrittenIsReportedAndTheTicksGoOn) {
    ASSERT_FALSE(station.Log().Start(LogPath()));
    Tick();  // the header and the first row
    const std::string before = ReadAll(LogPath());
    {
        FileSizeLimit limit(before.size() + 5);
        ASSERT_TRUE(limit.Ok());
        Tick();
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].action, "write the log file");
    EXPECT_EQ(errors[0].subject, LogPath().toStdString());
    EXPECT_FALSE(errors[0].reason.empty());
    EXPECT_NE(errors[0].message.find(errors[0].reason), std::string::npos) << errors[0].message;
    EXPECT_EQ(errors[0].show, common::ActionError::Show::kMessageBox);
    EXPECT_FALSE(station.Log().IsLogging());
    // The tick itself completed and was charted.
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(station.Chart().WriteIndex(), 3);
    Tick();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(ReadAll(LogPath()), before);
}

TEST_F(StationTest, APowerGuardDecidesWhatTheBoardGets) {
    choices.powerMode = control::PowerMode::kManual;
    fields.manualPower.SetCaption("90");
    std::vector<double> seen;
    station.SetPowerGuard([&](control::TickResult& r) {
        // The temperatures are this tick's when the guard runs.
        EXPECT_EQ(r.step, control::TickStep::kPower);
        EXPECT_EQ(r.processTemp, station.Cycle().State().processTemp);
        seen.push_back(r.outputPower);
        r.outputPower = 0.0;
    });
    Tick();
    EXPECT_EQ(seen, std::vector<double>{90.0});
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(last.outputPower, 0.0);
}

}  // namespace
}  // namespace tk::station
