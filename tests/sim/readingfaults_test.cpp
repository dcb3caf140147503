#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/thermocouple.h"
#include "sim/boardmodel.h"
#include "sim/controlcommand.h"

namespace tk::sim {
namespace {

using namespace std::chrono_literals;
using control::ThermocoupleType;
using ::testing::StartsWith;

// A board without noise, furnace at the room (22 degrees C) and the heater off, so the furnace
// stays where a test puts it apart from its slow cooling.
BoardModel QuietBoard(double speed = 1.0) {
    BoardSettings settings;
    settings.plant.noiseCountsPerSample = 0.0;
    settings.plant.speed = speed;
    return BoardModel(settings);
}

std::vector<std::uint8_t> Reply(BoardModel& board, std::initializer_list<std::uint8_t> request,
                                SimTime at) {
    board.Receive(request, at);
    std::vector<std::uint8_t> values;
    for (const OutgoingByte& byte : board.TakeDue(at + 1s)) values.push_back(byte.value);
    return values;
}

// The temperature a PC reads from the board at `at`: one ADC sample and the ambient word,
// converted the way the program does (type K, zero 16000, 472 counts per mV).
double ReadC(BoardModel& board, SimTime at) {
    const auto ambient = Reply(board, {0x01}, at);
    const auto adc = Reply(board, {0x02, 0x00, 0x01}, at + 10ms);
    const double cj = double(ambient.at(1) * 256 + ambient.at(2) - 8192) / 32.0;
    const double count = adc.at(2) * 256 + adc.at(3);
    const double emf =
        (count - 16000.0) / 472.0 + control::ThermocoupleEmf(ThermocoupleType::K, cj);
    return control::ThermocoupleTemperature(ThermocoupleType::K, emf);
}

std::string Command(BoardModel& board, const char* line, SimTime at) {
    return RunControlCommand(board, line, at);
}

// Each reading fault against the furnace it hides. The furnace is put at 100 degrees C just after
// the fault begins (frozen, pulled out) or stays at the room (drift, offset); the reading is what
// the fault says, within a tenth of a degree (the ADC's steps).
TEST(ReadingFaults, EachFaultReadsWhatItSays) {
    struct Case {
        const char* name;
        const char* command;
        bool heatTo100;    // furnace and thermocouple put at 100 degrees C after the fault began
        SimTime readAt;    // board time of the reading
        double speed;      // furnace seconds per board second
        double expectedC;  // what the PC reads
    };
    const double cooled20s = 22.0 + (100.0 - 22.0) * std::exp(-1.0);
    const Case cases[] = {
        {"frozen at the room while the furnace is at 100", "reading frozen", true, 5s, 1.0, 22.0},
        {"drifting 5 per minute low, 2 furnace minutes", "drift -5", false, 120s, 1.0, 12.0},
        {"drifting 5 per minute high at speed 10", "drift 5", false, 12s, 10.0, 32.0},
        {"offset 7.5 low", "offset -7.5", false, 30s, 1.0, 14.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardModel board = QuietBoard(c.speed);
        ASSERT_EQ(Command(board, c.command, 1s), "ok");
        if (c.heatTo100) {
            ASSERT_EQ(Command(board, "temp 100", 1s), "ok");
        }
        EXPECT_NEAR(ReadC(board, 1s + c.readAt), c.expectedC, 0.1);
    }

    // Pulled out at 100: the thermocouple cools to the room with its own time constant while the
    // furnace stays hot.
    BoardModel board = QuietBoard();
    ASSERT_EQ(Command(board, "temp 100", 0s), "ok");
    ASSERT_EQ(Command(board, "reading pulled-out", 1s), "ok");
    EXPECT_NEAR(ReadC(board, 1s), 100.0, 1.0);
    EXPECT_NEAR(ReadC(board, 21s), cooled20s, 0.3);
    EXPECT_NEAR(ReadC(board, 121s), 22.0, 0.3);
    EXPECT_GT(board.Plant().FurnaceC(), 45.0);

    // Mended: the reading is the thermocouple's again.
    ASSERT_EQ(Command(board, "reading ok", 122s), "ok");
    EXPECT_NEAR(ReadC(board, 122s), board.Plant().SensorC(), 0.1);
}

TEST(ReadingFaults, ABrokenWireGoesBeforeAReadingFault) {
    BoardModel board = QuietBoard();
    ASSERT_EQ(Command(board, "offset 50", 0s), "ok");
    ASSERT_EQ(Command(board, "tc open", 0s), "ok");
    EXPECT_EQ(Reply(board, {0x02, 0x00, 0x01}, 1s),
              (std::vector<std::uint8_t>{0x02, 0x02, 0xFF, 0xFF}));
    ASSERT_EQ(Command(board, "tc short", 2s), "ok");
    // A short reads the zero count: the cold junction's temperature.
    EXPECT_EQ(Reply(board, {0x02, 0x00, 0x01}, 3s),
              (std::vector<std::uint8_t>{0x02, 0x02, 0x3E, 0x80}));
}

TEST(ReadingFaults, ColdJunctionWordFixedHeldOrMeasured) {
    BoardModel board = QuietBoard();
    // 22 degrees C is 22 x 32 + 8192 = 0x22C0.
    ASSERT_EQ(Command(board, "cj 0", 0s), "ok");
    EXPECT_EQ(Reply(board, {0x01}, 1s), (std::vector<std::uint8_t>{0x01, 0x00, 0x00}));
    // The ADC still measures against the real junction at the room.
    EXPECT_EQ(Reply(board, {0x02, 0x00, 0x01}, 2s),
              (std::vector<std::uint8_t>{0x02, 0x02, 0x3E, 0x80}));

    ASSERT_EQ(Command(board, "cj ok", 3s), "ok");
    ASSERT_EQ(Command(board, "cj hold", 3s), "ok");
    ASSERT_EQ(Command(board, "ambient 30", 4s), "ok");
    EXPECT_EQ(Reply(board, {0x01}, 5s), (std::vector<std::uint8_t>{0x01, 0x22, 0xC0}));
    ASSERT_EQ(Command(board, "faults?", 5s), "faults reading=ok cj=word 8896");

    // 30 degrees C: 30 x 32 + 8192 = 0x23C0.
    ASSERT_EQ(Command(board, "cj ok", 6s), "ok");
    EXPECT_EQ(Reply(board, {0x01}, 7s), (std::vector<std::uint8_t>{0x01, 0x23, 0xC0}));
}

TEST(ReadingFaults, FaultsAreNamedAndBadValuesRefused) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(Command(board, "faults?", 0s), "faults reading=ok cj=ok");
    ASSERT_EQ(Command(board, "drift -5", 0s), "ok");
    EXPECT_EQ(Command(board, "faults?", 0s), "faults reading=drift -5 cj=ok");
    ASSERT_EQ(Command(board, "offset 3.5", 0s), "ok");
    ASSERT_EQ(Command(board, "cj 65535", 0s), "ok");
    EXPECT_EQ(Command(board, "faults?", 0s), "faults reading=offset 3.5 cj=word 65535");
    ASSERT_EQ(Command(board, "reading pulled-out", 0s), "ok");
    EXPECT_EQ(Command(board, "faults?", 0s), "faults reading=pulled-out cj=word 65535");
    // A reset of the board keeps them, as it keeps the furnace's faults.
    ASSERT_EQ(Command(board, "reset", 0s), "ok");
    EXPECT_EQ(Command(board, "faults?", 0s), "faults reading=pulled-out cj=word 65535");

    for (const char* line :
         {"reading", "reading sideways", "drift", "drift fast", "drift nan", "offset 1e9", "cj",
          "cj 65536", "cj -1", "cj warm", "faults? now", "drift 1 2"}) {
        EXPECT_THAT(Command(board, line, 0s), StartsWith("error: ")) << line;
    }
}

}  // namespace
}  // namespace tk::sim
