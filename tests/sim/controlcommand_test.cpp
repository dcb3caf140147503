/*
 * Checks the text commands that steer a simulated board. Each line goes to RunControlCommand with
 * the board and the current time, and the text that comes back is compared: "ok", a value, or a
 * message starting with "error: ". The effect is then looked up on the same board, through reply
 * bytes, its line and silence state, or its plant, so a command that says "ok" but does nothing
 * fails. Time is passed in, and faults switched on by one line stay for the next until they end or
 * are undone.
 */
#include "sim/controlcommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tk::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the other defaults, where the cycle index, relays and power start at 0; without noise, ADC
// counts can be compared within a count or two.
BoardModel QuietBoard() {
    BoardSettings settings;
    settings.plant.noiseCountsPerSample = 0.0;
    return BoardModel(settings);
}

std::vector<std::uint8_t> Values(const std::vector<OutgoingByte>& bytes) {
    std::vector<std::uint8_t> values;
    for (const OutgoingByte& byte : bytes) values.push_back(byte.value);
    return values;
}

// Covers unknown words, missing and surplus arguments, negative numbers, text in place of a
// number, and "nan", which common number parsers accept. A bare "silent" is not in the list
// because it is valid.
TEST(ControlCommand, RefusesWhatItDoesNotUnderstand) {
    for (const char* line :
         {"",          "bogus",        "door",     "door ajar",  "door open now",   "silent x",
          "silent -5", "silent-after", "split",    "split -1",   "short sometimes", "surplus many",
          "drop soon", "temp hot",     "temp nan", "power? now", "answer please",   "surplus 2 3",
          "reset all", "stall",        "stall -1"}) {
        // A new board for each line, so that one line wrongly accepted cannot affect the next.
        BoardModel board = QuietBoard();
        EXPECT_THAT(RunControlCommand(board, line, 0ns), StartsWith("error: ")) << line;
    }
}

TEST(ControlCommand, SwitchesFaults) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "surplus 1", 0ns), "ok");
    EXPECT_EQ(RunControlCommand(board, "short once", 0ns), "ok");
    // The number is in microseconds, unlike those of silent, stall and drop, which are
    // milliseconds: 2000 makes a gap of 2 ms.
    EXPECT_EQ(RunControlCommand(board, "split 2000", 0ns), "ok");
    board.Receive({0x07}, 0ns);
    const std::vector<OutgoingByte> reply = board.TakeDue(1h);
    // 0x07 0x00 cut to 0x07, then the surplus byte 2 ms (+ a byte time) later.
    EXPECT_EQ(Values(reply), (std::vector<std::uint8_t>{0x07, BoardModel::kSurplusByte}));
    EXPECT_EQ(reply[1].due - reply[0].due, kByteTime + 2ms);

    // Blanks in front and a carriage return at the end are accepted. "whole" undoes "split";
    // "short once" has already used itself up, and "surplus 0" ends the last of the three faults.
    EXPECT_EQ(RunControlCommand(board, "  whole\r", 1s), "ok");
    EXPECT_EQ(RunControlCommand(board, "surplus 0", 1s), "ok");
    board.Receive({0x07}, 1s);
    EXPECT_EQ(Values(board.TakeDue(2h)), (std::vector<std::uint8_t>{0x07, 0x00}));

    EXPECT_EQ(RunControlCommand(board, "short always", 2s), "ok");
    EXPECT_EQ(RunControlCommand(board, "short off", 2s), "ok");
    board.Receive({0x07}, 2s);
    EXPECT_EQ(board.TakeDue(3h).size(), 2u);
}

TEST(ControlCommand, SilenceForAWhileAfterRepliesAndAnswer) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "silent 100", 1s), "ok");
    EXPECT_TRUE(board.IsSilent(1s + 99ms));
    EXPECT_FALSE(board.IsSilent(1s + 100ms));
    // Without a number the silence has no end, so it still holds at 1 h; "answer" lifts it.
    EXPECT_EQ(RunControlCommand(board, "silent", 2s), "ok");
    EXPECT_TRUE(board.IsSilent(1h));
    EXPECT_EQ(RunControlCommand(board, "answer", 2s), "ok");
    EXPECT_FALSE(board.IsSilent(2s));
    EXPECT_EQ(RunControlCommand(board, "silent-after 1", 3s), "ok");
    board.Receive({0x07}, 3s);
    // The second request is lost: the two bytes taken below are the reply to the first.
    board.Receive({0x07}, 4s);
    EXPECT_EQ(board.TakeDue(1h).size(), 2u);
    EXPECT_TRUE(board.IsSilent(5s));
}

TEST(ControlCommand, StallKeepsRequestsForAWhile) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "stall 300", 1s), "ok");
    board.Receive({0x07}, 1s);
    EXPECT_TRUE(board.TakeDue(1s + 299ms).empty());
    // Ten milliseconds after the end of the stall are enough for the request byte and both reply
    // bytes.
    EXPECT_EQ(board.TakeDue(1s + 310ms).size(), 2u);
    EXPECT_EQ(RunControlCommand(board, "stall 1000", 2s), "ok");
    board.Receive({0x07}, 2s);
    // Otherwise the request would be kept until 3 s, and nothing would be due by 2 s + 10 ms.
    EXPECT_EQ(RunControlCommand(board, "stall 0", 2s + 5ms), "ok");  // ends it at once
    EXPECT_EQ(board.TakeDue(2s + 10ms).size(), 2u);
}

TEST(ControlCommand, DropRestoreAndReset) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "drop 250", 1s), "ok");
    EXPECT_FALSE(board.LineUp());
    EXPECT_EQ(board.UpdateLine(1s), 1s + 250ms);
    // Comes before the planned restore and cancels it, so UpdateLine has nothing left to report.
    EXPECT_EQ(RunControlCommand(board, "restore", 1s + 10ms), "ok");
    EXPECT_TRUE(board.LineUp());
    EXPECT_EQ(board.UpdateLine(1s + 10ms), std::nullopt);

    // Three commands in one burst: power 0x0100 = 256, relay 1 on, cycle index 2. The reset must
    // bring each of them back to 0.
    board.Receive({0x04, 0x01, 0x00, 0x0A, 0xFF, 0x08, 0x02}, 2s);
    EXPECT_EQ(RunControlCommand(board, "power?", 3s), "power 256");
    EXPECT_EQ(RunControlCommand(board, "reset", 3s), "ok");
    EXPECT_EQ(RunControlCommand(board, "power?", 3s), "power 0");
    EXPECT_EQ(board.Relays(), 0);
    EXPECT_EQ(board.CycleIndex(), 0);
}

TEST(ControlCommand, TemperatureAmbientAndState) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "temp 100", 0ns), "ok");
    EXPECT_EQ(RunControlCommand(board, "ambient 25", 0ns), "ok");
    board.Receive({0x01, 0x02, 0x00, 0x01}, 0ns);
    const std::vector<std::uint8_t> reply = Values(board.TakeDue(1h));
    // The code and the ambient word, the ack of 0x02, then 0x02 again and the ADC word, which puts
    // the reading at positions 5 and 6. A shorter reply has to stop the test before it is indexed.
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[1] * 256 + reply[2], 25 * 32 + 8192);
    // K: E(100) - E(25) = 4.096 - 1.000 mV, 472 counts per mV above 16000.
    EXPECT_NEAR(reply[5] * 256 + reply[6], 16000 + 472 * 3.096, 1.5);
    // One millisecond of cooling is too little to show in two decimals.
    const std::string state = RunControlCommand(board, "state?", 1ms);
    EXPECT_THAT(state, StartsWith("state power=0 cycle=0 relays=0 furnace=100.00"));
    EXPECT_THAT(state, HasSubstr("ambient=25.00 line=up silent=no tc=ok heater=ok"));
}

// Takes one reading of a single sample. The reply is the ack, the command byte again, then the
// word at positions 2 and 3; at() throws if it is shorter, so an unanswered request fails the test
// instead of reading past the end.
std::uint16_t ReadAdc(BoardModel& board, SimTime now) {
    board.Receive({0x02, 0x00, 0x01}, now);
    const std::vector<std::uint8_t> reply = Values(board.TakeDue(now + 1s));
    return static_cast<std::uint16_t>(reply.at(2) * 256 + reply.at(3));
}

TEST(ControlCommand, TheDoorOpensAndCloses) {
    BoardModel board = QuietBoard();
    EXPECT_EQ(RunControlCommand(board, "door open", 1s), "ok");
    EXPECT_TRUE(board.Plant().DoorOpen());
    EXPECT_EQ(RunControlCommand(board, "door closed", 2s), "ok");
    EXPECT_FALSE(board.Plant().DoorOpen());
}

TEST(ControlCommand, PlantFaultsSwitchAndShowInTheState) {
    BoardModel board = QuietBoard();
    ASSERT_EQ(RunControlCommand(board, "temp 300", 0s), "ok");
    const std::uint16_t hot = ReadAdc(board, 0s);
    EXPECT_GT(hot, 20000);

    EXPECT_EQ(RunControlCommand(board, "tc open", 1s), "ok");
    // A broken wire reads full scale, whatever the furnace temperature.
    EXPECT_EQ(ReadAdc(board, 1s), 65535);
    EXPECT_THAT(RunControlCommand(board, "state?", 1s), HasSubstr(" tc=open heater=ok"));
    EXPECT_EQ(RunControlCommand(board, "tc short", 2s), "ok");
    EXPECT_EQ(ReadAdc(board, 2s), 16000);  // no EMF difference: the zero count
    EXPECT_THAT(RunControlCommand(board, "state?", 2s), HasSubstr(" tc=short heater=ok"));
    EXPECT_EQ(RunControlCommand(board, "tc ok", 3s), "ok");
    const std::uint16_t mended = ReadAdc(board, 3s);
    // Compared with the plant's own count for its present temperature; the earlier reading is just
    // a rough guide, hence the far wider tolerance below.
    EXPECT_NEAR(mended, board.Plant().ExpectedAdcCount(), 1);
    EXPECT_NEAR(mended, hot, 60);  // the furnace cooled a little meanwhile

    EXPECT_EQ(RunControlCommand(board, "heater stuck", 4s), "ok");
    EXPECT_THAT(RunControlCommand(board, "state?", 4s), HasSubstr(" tc=ok heater=stuck"));
    EXPECT_EQ(RunControlCommand(board, "heater dead", 5s), "ok");
    EXPECT_THAT(RunControlCommand(board, "state?", 5s), HasSubstr(" heater=dead"));
    EXPECT_EQ(RunControlCommand(board, "heater ok", 6s), "ok");
    EXPECT_THAT(RunControlCommand(board, "state?", 6s), HasSubstr(" heater=ok"));
    // The stuck second heated the furnace with the power word at 0; the dead one let it cool.
    EXPECT_EQ(board.PowerWord(), 0);

    // Each fault command needs exactly one known word: here it is missing, unknown or followed by
    // another.
    for (const char* line : {"tc", "tc broken", "tc ok now", "heater", "heater on"}) {
        EXPECT_THAT(RunControlCommand(board, line, 7s), StartsWith("error: ")) << line;
    }
    // A reset is the board's, not the furnace's: plant faults stay.
    EXPECT_EQ(RunControlCommand(board, "tc open", 8s), "ok");
    EXPECT_EQ(RunControlCommand(board, "reset", 8s), "ok");
    EXPECT_EQ(ReadAdc(board, 8s), 65535);
}

}  // namespace
}  // namespace tk::sim
