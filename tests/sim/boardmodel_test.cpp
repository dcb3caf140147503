/*
 * Drives the simulated board through its public methods: request bytes enter through Receive with
 * the time they are sent, and reply bytes leave through TakeDue, each with its value and due time.
 * Time is a plain argument, so nothing sleeps and due times can be compared exactly. Each test
 * builds its own BoardModel, and state carries over between the calls within that test: a
 * half-received command, queued replies, the line and the active faults. The first group covers
 * commands and timing, the second the faults that can be switched on, the last the line going down
 * and coming back.
 */
#include "sim/boardmodel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr SimTime kB = kByteTime;
// Far beyond the due times used below, so TakeDue(kLater) drains the queue. The board still has to
// accept a later Receive with an earlier time, such as 1 s after a drain at 1 h; many tests depend
// on that.
constexpr SimTime kLater = 1h;

// A board whose readings are exact: no noise, furnace at the ambient, non-zero start settings so
// that reads show the stored values and not just zeros.
BoardSettings QuietBoard() {
    BoardSettings settings;
    settings.cycleIndex = 3;
    // Bit 1 set, bit 0 clear: switching relay 1 on must give 3 and switching relay 2 off must give
    // 0, so a command that hits the wrong relay shows up.
    settings.relays = 2;
    settings.plant.noiseCountsPerSample = 0.0;
    return settings;
}

// Drops the due times, for checks on content and order alone.
Bytes Values(const std::vector<OutgoingByte>& bytes) {
    Bytes values;
    for (const OutgoingByte& byte : bytes) values.push_back(byte.value);
    return values;
}

std::vector<SimTime> DueTimes(const std::vector<OutgoingByte>& bytes) {
    std::vector<SimTime> times;
    for (const OutgoingByte& byte : bytes) times.push_back(byte.due);
    return times;
}

// Copies the string's own range, so no terminating zero gets into the expected bytes.
Bytes Serial(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the command table. QuietBoard starts with power 0, cycle index 3 and relays 2, so a
// row that repeats one of these numbers states that the command must leave that value alone.
struct CommandCase {
    const char* name;
    Bytes request;  // every phase, as the PC sends them
    Bytes reply;    // every phase's reply, in order
    int power;      // the board's state afterwards
    int cycleIndex;
    int relays;
};

// A command with parameters is answered in two phases, once after the command byte and once after
// its last parameter, which is why 0x04 appears twice for SetPower. Words travel high byte first:
// 0x0F 0xFF is 4095.
const CommandCase kCommands[] = {
    // ambient 22 degrees C: 22 x 32 + 8192 = 8896 = 0x22C0
    {"ReadAmbient", {0x01}, {0x01, 0x22, 0xC0}, 0, 3, 2},
    // 500 samples; furnace at the ambient reads the zero, 16000 = 0x3E80
    {"ReadAdc", {0x02, 0x01, 0xF4}, {0x02, 0x02, 0x3E, 0x80}, 0, 3, 2},
    {"SetPower", {0x04, 0x0F, 0xFF}, {0x04, 0x04}, 4095, 3, 2},
    {"ReadSerialNumber", {0x05}, Concat({0x05}, Serial("12345678901")), 0, 3, 2},
    {"ReadCycleTimeIndex", {0x07}, {0x07, 0x03}, 0, 3, 2},
    {"SetCycleTimeIndex", {0x08, 0x05}, {0x08, 0x08}, 0, 5, 2},
    {"ReadRelayStates", {0x09}, {0x09, 0x02}, 0, 3, 2},
    {"SetRelay1On", {0x0A, 0xFF}, {0x0A, 0x0A}, 0, 3, 3},
    {"SetRelay2Off", {0x0B, 0x00}, {0x0B, 0x0B}, 0, 3, 0},
};

// Needs no set-up; it binds the table to the two tests below, so a new row is run both as one
// burst and byte by byte.
class BoardCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BoardCommands, RequestInOnePiece) {
    const CommandCase& c = GetParam();
    BoardModel board(QuietBoard());
    board.Receive(c.request, 0ns);
    EXPECT_EQ(Values(board.TakeDue(kLater)), c.reply);
    EXPECT_EQ(board.PowerWord(), c.power);
    EXPECT_EQ(board.CycleIndex(), c.cycleIndex);
    EXPECT_EQ(board.Relays(), c.relays);
}

// Must end in the same reply and state as the burst: how a request is cut into Receive calls may
// not matter.
TEST_P(BoardCommands, RequestByteByByteAfterEachReply) {
    const CommandCase& c = GetParam();
    BoardModel board(QuietBoard());
    Bytes reply;
    SimTime now = 0ns;
    for (std::uint8_t byte : c.request) {
        board.Receive({byte}, now);
        // The PC sends the next phase once the previous reply is in, as the program does.
        if (const auto due = board.NextDue()) now = *due;
        // Draining up to kLater collects the phase's whole reply, but the clock moves just to its
        // last byte's due time. Setting it to kLater would put the next parameter an hour on, past
        // the parameter timeout.
        for (const OutgoingByte& out : board.TakeDue(kLater)) {
            reply.push_back(out.value);
            now = std::max(now, out.due);
        }
        // Also moves the clock after a byte that gets no reply, such as the high byte of the power
        // word.
        now += 1ms;
    }
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(board.PowerWord(), c.power);
    EXPECT_EQ(board.CycleIndex(), c.cycleIndex);
    EXPECT_EQ(board.Relays(), c.relays);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(AllCommands, BoardCommands, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardModel, IgnoresUnknownCommandBytes) {
    BoardModel board(QuietBoard());
    // Bytes next to or between the known codes, and two high ones. None may count as the start of
    // a command, or the 0x07 sent next would be taken as its parameter.
    board.Receive({0x00, 0x03, 0x06, 0x0C, 0x80, 0xFF}, 0ns);
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    board.Receive({0x07}, 1s);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x07, 0x03));
}

TEST(BoardModel, ReplyBytesAreDueOneByteTimeApartAfterTheRequestArrived) {
    BoardModel board(QuietBoard());
    board.Receive({0x05}, 10ms);
    const std::vector<OutgoingByte> reply = board.TakeDue(kLater);
    ASSERT_EQ(reply.size(), 12u);
    // The request byte takes one byte time on the wire, every reply byte another.
    for (std::size_t k = 0; k < reply.size(); ++k) {
        // For k = 0 this is two byte times: one for the request byte to come in, one for the first
        // reply byte to go out.
        EXPECT_EQ(reply[k].due, 10ms + kB * static_cast<int>(k + 2)) << "byte " << k + 1;
    }
}

TEST(BoardModel, TakeDueHandsOutOnlyWhatIsDue) {
    BoardModel board(QuietBoard());
    board.Receive({0x01}, 0ns);
    EXPECT_EQ(board.NextDue(), 2 * kB);
    // The limit is inclusive: one nanosecond early yields nothing, while the next call also hands
    // out the byte due exactly at 3 byte times. What is not yet due stays queued.
    EXPECT_THAT(board.TakeDue(2 * kB - 1ns), IsEmpty());
    EXPECT_THAT(Values(board.TakeDue(3 * kB)), ElementsAre(0x01, 0x22));
    EXPECT_EQ(board.NextDue(), 4 * kB);
    EXPECT_THAT(Values(board.TakeDue(4 * kB)), ElementsAre(0xC0));
    EXPECT_EQ(board.NextDue(), std::nullopt);
}

// The bytes are complete at 1, 2 and 3 byte times. The ack follows the first of them and is due at
// 2; the final reply follows the last and is due at 4.
TEST(BoardModel, BytesOfABurstArriveOneByteTimeApart) {
    BoardModel board(QuietBoard());
    // SetPower sent whole: the word's bytes are on the wire after the command byte.
    board.Receive({0x04, 0x01, 0x00}, 0ns);
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)), ElementsAre(2 * kB, 4 * kB));
}

TEST(BoardModel, SecondReplyWaitsForTheFirstToLeave) {
    BoardModel board(QuietBoard());
    // Without the queueing, the second reply would start at 3 byte times and mix with the bytes of
    // the first.
    board.Receive({0x01, 0x01}, 0ns);
    // Requests in at 1 and 2 byte times; the first reply takes 2..4, the second follows at 5..7.
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)),
                ElementsAre(2 * kB, 3 * kB, 4 * kB, 5 * kB, 6 * kB, 7 * kB));
}

TEST(BoardModel, AdcReplyComesAfterTheSamplingTime) {
    BoardSettings settings = QuietBoard();
    settings.adcTimePerSample = 100us;
    BoardModel board(settings);
    board.Receive({0x02}, 0ns);
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)), ElementsAre(2 * kB));
    board.Receive({0x01, 0xF4}, 5ms);  // 500 samples: 50 ms
    // Sampling starts when the second count byte is in, not when the PC begins to send. The ack
    // above carries no sampling delay.
    const SimTime countIn = 5ms + 2 * kB;
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)),
                ElementsAre(countIn + 50ms + kB, countIn + 50ms + 2 * kB, countIn + 50ms + 3 * kB));
}

TEST(BoardModel, ZeroSampleTimeRepliesAtOnce) {
    BoardSettings settings = QuietBoard();
    settings.adcTimePerSample = 0ns;
    BoardModel board(settings);
    // The largest count, 65535 samples, still adds no delay. The count is complete at 3 byte
    // times, so the second phase is due at 4 to 6.
    board.Receive({0x02, 0xFF, 0xFF}, 0ns);
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)), ElementsAre(2 * kB, 4 * kB, 5 * kB, 6 * kB));
}

TEST(BoardModel, ForgetsAHalfCommandAfterTheParameterTimeout) {
    BoardModel board(QuietBoard());  // 1 s
    board.Receive({0x04}, 0ns);
    // Throws away the ack of 0x04, so that the size checked below is that of the serial number
    // reply alone.
    board.TakeDue(kLater);
    // Taken as the high byte of the power word, 0x05 would get no reply at all; as a new command
    // it gets the code and eleven characters.
    board.Receive({0x05}, 2s);  // a new client asking for the serial number
    EXPECT_EQ(board.TakeDue(kLater).size(), 12u);
    EXPECT_EQ(board.PowerWord(), 0);
}

TEST(BoardModel, ParameterWithinTheTimeoutCompletesTheCommand) {
    BoardModel board(QuietBoard());
    board.Receive({0x08}, 0ns);
    // 0x05 is also the serial number command, so the short reply and the new index show that it
    // was taken as a parameter.
    board.Receive({0x05}, 900ms);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x08, 0x08));
    EXPECT_EQ(board.CycleIndex(), 5);
}

TEST(BoardModel, KeepsSettingsUntilResetThenPowerOnDefaults) {
    BoardSettings settings = QuietBoard();
    settings.serial = "AB123456789";
    BoardModel board(settings);
    // Four commands back to back: index 6, both relays on (3), and power 0x07D0 = 2000.
    board.Receive({0x08, 0x06, 0x0A, 0xFF, 0x0B, 0xFF, 0x04, 0x07, 0xD0}, 0ns);
    board.Receive({0x07, 0x09}, 1s);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x08, 0x08, 0x0A, 0x0A, 0x0B, 0x0B, 0x04,
                                                           0x04, 0x07, 0x06, 0x09, 0x03));
    EXPECT_EQ(board.PowerWord(), 2000);

    board.Receive({0x04}, 2s);  // half a command, then the reset
    // The reset also drops the ack that was still to be sent.
    board.Reset(2s + 1ms);
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    // Index and relays now read 0, not the 3 and 2 of the settings the board was built with, while
    // the serial number still comes from those settings.
    board.Receive({0x07, 0x09, 0x05}, 3s);
    EXPECT_THAT(Values(board.TakeDue(kLater)),
                ElementsAre(0x07, 0x00, 0x09, 0x00, 0x05, 'A', 'B', '1', '2', '3', '4', '5', '6',
                            '7', '8', '9'));
    EXPECT_EQ(board.PowerWord(), 0);
}

// The index has no range check: 9 goes in and 9 is read back, so code that uses it cannot count on
// 0 to 7.
TEST(BoardModel, StoresACycleIndexAboveSevenAsSent) {
    BoardModel board(QuietBoard());
    board.Receive({0x08, 0x09, 0x07}, 0ns);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x08, 0x08, 0x07, 0x09));
}

// Faults.

TEST(BoardFaults, SilentBoardLosesRequestsUntilToldToAnswer) {
    BoardModel board(QuietBoard());
    board.SetSilent();
    // Holds a complete power command: that the word stays 0 shows that a silent board does not
    // carry out requests, rather than just withholding the replies.
    board.Receive({0x05, 0x04, 0x0F, 0xFF}, 0ns);
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    EXPECT_EQ(board.PowerWord(), 0);
    board.Answer();
    board.Receive({0x07}, 1s);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x07, 0x03));
}

TEST(BoardFaults, SilentForATimeThenAnswersAgain) {
    BoardModel board(QuietBoard());
    // The duration comes first, then the current time: silent from 1 s up to, but not including,
    // 1.1 s. A request in that span is lost, not answered late.
    board.SetSilentFor(100ms, 1s);
    board.Receive({0x07}, 1s + 50ms);
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    EXPECT_TRUE(board.IsSilent(1s + 99ms));
    EXPECT_FALSE(board.IsSilent(1s + 100ms));
    board.Receive({0x07}, 1s + 100ms);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x07, 0x03));
}

TEST(BoardFaults, SilentAfterNRepliesCountsEachPhase) {
    BoardModel board(QuietBoard());
    // Counts replies, not bytes or commands: the two bytes for 0x07 are one reply, the ack of 0x04
    // is the next. The power word that follows is therefore lost although its command was
    // acknowledged.
    board.SetSilentAfter(2);
    board.Receive({0x07}, 0ns);
    board.Receive({0x04}, 10ms);        // its ack is the second reply
    board.Receive({0x0F, 0xFF}, 20ms);  // lost
    board.Receive({0x05}, 30ms);        // lost
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x07, 0x03, 0x04));
    EXPECT_EQ(board.PowerWord(), 0);
    board.Answer();
    board.Receive({0x09}, 1s);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x09, 0x02));
}

TEST(BoardFaults, SplitRepliesLeaveAGapBetweenBytes) {
    BoardModel board(QuietBoard());
    board.SetSplitGap(5ms);
    board.Receive({0x01}, 0ns);
    // The gap goes before each byte after the first and adds up, so the third byte is late by
    // twice 5 ms.
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)), ElementsAre(2 * kB, 3 * kB + 5ms, 4 * kB + 10ms));
    board.SetSplitGap(0ns);
    board.Receive({0x01}, 1s);
    EXPECT_THAT(DueTimes(board.TakeDue(kLater)),
                ElementsAre(1s + 2 * kB, 1s + 3 * kB, 1s + 4 * kB));
}

TEST(BoardFaults, ShortOnceCutsOnlyTheNextReply) {
    BoardModel board(QuietBoard());
    // The last byte is cut, 12 to 11, and the mode then switches itself off.
    board.SetShortReplies(ShortMode::Once);
    board.Receive({0x05}, 0ns);
    EXPECT_EQ(board.TakeDue(kLater).size(), 11u);
    board.Receive({0x05}, 1s);
    EXPECT_EQ(board.TakeDue(kLater).size(), 12u);
}

TEST(BoardFaults, ShortAlwaysCutsEveryReplyEvenAnAck) {
    BoardModel board(QuietBoard());
    board.SetShortReplies(ShortMode::Always);
    // 0x01 0x22 0xC0 loses its last byte. A reply of one byte, like the two to SetPower below, is
    // left with nothing.
    board.Receive({0x01}, 0ns);
    board.Receive({0x04, 0x00, 0x10}, 1s);  // ack and final reply vanish, the power still applies
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x01, 0x22));
    EXPECT_EQ(board.PowerWord(), 16);
    board.SetShortReplies(ShortMode::Off);
    board.Receive({0x07}, 2s);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x07, 0x03));
}

TEST(BoardFaults, SurplusBytesFollowEveryReply) {
    BoardModel board(QuietBoard());
    board.SetSurplusBytes(2);
    board.Receive({0x07}, 0ns);
    // An ack is a reply too and gets its own surplus bytes.
    board.Receive({0x0A}, 1s);
    EXPECT_THAT(Values(board.TakeDue(kLater)),
                ElementsAre(0x07, 0x03, 0xA5, 0xA5, 0x0A, 0xA5, 0xA5));
}

TEST(BoardFaults, StalledBoardKeepsRequestsAndAnswersThemAllWhenTheStallEnds) {
    BoardModel board(QuietBoard());
    // Duration first, then the current time: the stall ends at 1.5 s.
    board.SetStallFor(500ms, 1s);
    board.Receive({0x04}, 1s + 10ms);
    board.Receive({0x0F, 0xFF}, 1s + 20ms);
    board.Receive({0x07}, 1s + 30ms);
    // No reply byte exists yet, so NextDue reports the end of the stall. A caller that waits until
    // that time comes back when the kept requests can be handled.
    EXPECT_EQ(board.NextDue(), 1s + 500ms);
    EXPECT_THAT(board.TakeDue(1s + 499ms), IsEmpty());
    EXPECT_EQ(board.PowerWord(), 0);
    // Handled as if just arrived: the power command's parameters are not timed out.
    const std::vector<OutgoingByte> replies = board.TakeDue(kLater);
    EXPECT_THAT(Values(replies), ElementsAre(0x04, 0x04, 0x07, 0x03));
    // Counted from the end of the stall, as if the command byte had started to arrive then.
    EXPECT_EQ(replies.front().due, 1s + 500ms + 2 * kB);
    EXPECT_EQ(board.PowerWord(), 4095);
    // A request after the stall is answered at once, after what was kept.
    board.SetStallFor(1s, 10s);
    board.Receive({0x09}, 10s);
    // Arrives after the stall has ended but before TakeDue ran, so the kept 0x09 has to be handled
    // first for the replies to keep the order of the requests.
    board.Receive({0x07}, 11s + 100ms);
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x09, 0x02, 0x07, 0x03));
}

TEST(BoardFaults, AResetLosesWhatAStalledBoardKept) {
    BoardModel board(QuietBoard());
    board.SetStallFor(1s, 0ns);
    board.Receive({0x07}, 10ms);
    // Takes the end of the stall away as well, or NextDue would still report 1 s.
    board.Reset(20ms);
    EXPECT_FALSE(board.NextDue().has_value());
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
}

TEST(BoardLine, DroppedLineLosesWhatWasInFlightAndHearsNothing) {
    BoardModel board(QuietBoard());
    board.Receive({0x05, 0x08}, 0ns);  // a reply in flight and a command waiting for its index
    board.DropLine(3ms);
    EXPECT_FALSE(board.LineUp());
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    board.Receive({0x07}, 10ms);
    EXPECT_THAT(board.TakeDue(kLater), IsEmpty());
    board.RestoreLine();
    // Well within the 1 s parameter timeout, so it is the drop that cleared the half command. Had
    // it survived, 0x02 would have become the index.
    board.Receive({0x02}, 20ms);  // a new command, not the index of the old one
    EXPECT_THAT(Values(board.TakeDue(kLater)), ElementsAre(0x02));
    EXPECT_EQ(board.CycleIndex(), 3);
}

TEST(BoardLine, ScheduledDropAndRestoreDelay) {
    BoardModel board(QuietBoard());
    board.SetRestoreDelay(500ms);
    board.ScheduleDrop(2s);
    // UpdateLine carries out the changes due by the given time and returns the time of the next
    // one, or nothing if none is planned.
    EXPECT_EQ(board.UpdateLine(1s), 2s);
    EXPECT_TRUE(board.LineUp());
    // Called 1 ms late on purpose: a late poll must not push the restore back.
    EXPECT_EQ(board.UpdateLine(2s + 1ms), 2s + 500ms);  // restore counts from the drop time
    EXPECT_FALSE(board.LineUp());
    EXPECT_EQ(board.UpdateLine(2s + 500ms), std::nullopt);
    EXPECT_TRUE(board.LineUp());
}

TEST(BoardLine, DropWithItsOwnRestoreDelayAndAManualRestore) {
    BoardModel board(QuietBoard());
    board.SetRestoreDelay(500ms);
    // A delay given with the drop wins over the 500 ms set before.
    board.DropLine(1s, 50ms);
    EXPECT_EQ(board.UpdateLine(1s), 1s + 50ms);
    EXPECT_EQ(board.UpdateLine(1s + 50ms), std::nullopt);
    EXPECT_TRUE(board.LineUp());

    // Without a delay, the line comes back just through RestoreLine.
    board.SetRestoreDelay(std::nullopt);
    board.DropLine(2s);
    EXPECT_EQ(board.UpdateLine(1h), std::nullopt);  // stays down until told
    EXPECT_FALSE(board.LineUp());
    board.RestoreLine();
    EXPECT_TRUE(board.LineUp());
}

}  // namespace
}  // namespace tk::sim
