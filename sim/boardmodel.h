#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/furnaceplant.h"
#include "sim/simtime.h"

namespace tk::sim {

// The board's state at power-on and how it behaves on the line.
struct BoardSettings {
    std::string serial = "12345678901";  // 11 characters; cut or padded with blanks to 11
    std::uint8_t cycleIndex = 0;         // start value; a reset goes back to 0
    std::uint8_t relays = 0;             // start value, bit 0 relay 1, bit 1 relay 2; reset: 0
    SimTime adcTimePerSample = std::chrono::microseconds(100);
    // A two-phase command whose parameter bytes do not follow within this time is forgotten, so
    // a client that went away between the phases does not leave the board waiting for parameters.
    // Zero waits for ever.
    SimTime paramTimeout = std::chrono::seconds(1);
    PlantSettings plant;
};

/// One reply byte and the time it has fully arrived at the PC (its stop bit has gone by).
struct OutgoingByte {
    std::uint8_t value;
    SimTime due;
    bool operator==(const OutgoingByte&) const = default;
};

enum class ShortMode { Off, Once, Always };

/// What is wrong with the thermocouple reading while the wire itself is whole: nothing, a reading
/// that stops where it was, one that drifts away from the furnace at a steady rate, one offset by a
/// fixed amount, or a thermocouple pulled out of the furnace that cools to the room.
enum class ReadingFault { kOk, kFrozen, kDrift, kOffset, kPulledOut };

/// How long a thermocouple pulled out of the furnace takes to cool towards the room (its time
/// constant in still air, in furnace seconds).
inline constexpr double kPulledOutCoolingSeconds = 20.0;

/// The controller board seen from its serial line: request bytes in, reply bytes out, each reply
/// byte stamped with the time it reaches the PC at 9600 baud. Pure and single-threaded; time only
/// moves through the `now` arguments, so a test drives it with any clock it likes.
///
/// Commands: 0x01 ambient (3 bytes back), 0x02 ADC (ack; 2 count bytes; after count x sample time
/// 3 bytes back), 0x04 power (ack; 2 word bytes; ack), 0x05 serial number (12 bytes back), 0x07
/// cycle-time index (2 bytes back), 0x08 set cycle-time index (ack; 1 byte; ack), 0x09 relay states
/// (2 bytes back), 0x0A / 0x0B relay 1 / 2 (ack; 0x00 off, anything else on; ack). Every reply
/// starts with the command code. Other command bytes are ignored.
class BoardModel {
public:
    static constexpr std::uint8_t kSurplusByte = 0xA5;

    explicit BoardModel(BoardSettings settings = {});

    /// Bytes read from the line at `now`. Each byte takes one byte time on the wire, so a burst
    /// counts as arriving one byte time apart, the first one byte time after `now` (or after the
    /// previous byte, if that was still on the wire). Calls must come in time order.
    void Receive(std::span<const std::uint8_t> bytes, SimTime now);
    void Receive(std::initializer_list<std::uint8_t> bytes, SimTime now) {
        Receive(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), now);
    }

    /// Removes and returns the reply bytes due at or before `now`, oldest first.
    std::vector<OutgoingByte> TakeDue(SimTime now);
    /// When the next reply byte is due, if one is waiting (or when a stall ends that keeps
    /// requests, since their replies are worked out then).
    std::optional<SimTime> NextDue() const;

    /// Runs the furnace up to `now` (replies do this themselves).
    void AdvanceTo(SimTime now) { m_plant.AdvanceTo(now); }
    FurnacePlant& Plant() { return m_plant; }
    const FurnacePlant& Plant() const { return m_plant; }

    const std::string& Serial() const { return m_serial; }
    std::uint8_t CycleIndex() const { return m_cycleIndex; }
    std::uint8_t Relays() const { return m_relays; }
    int PowerWord() const { return m_plant.PowerWord(); }

    /// Power-on defaults: cycle-time index 0, relays off, heater off, no command half received,
    /// no reply in flight. The serial number, the furnace temperature and the faults stay.
    void Reset(SimTime now);

    /// Silence: requests are lost and nothing is answered until Answer().
    void SetSilent();
    /// Silence from `now` for `duration`, then the board answers again.
    void SetSilentFor(SimTime duration, SimTime now);
    /// Answers `replies` more replies (each phase's answer counts as one), then falls silent.
    void SetSilentAfter(int replies);
    /// Ends every kind of silence.
    void Answer();
    bool IsSilent(SimTime now) const;

    /// A busy board: from `now` for `duration` it keeps what it is sent without acting on it, then
    /// handles every kept byte in order as if it had just arrived, so its replies come late but
    /// none is lost. A new stall replaces the old one's end; a zero duration ends it.
    void SetStallFor(SimTime duration, SimTime now);
    bool IsStalled(SimTime now) const { return m_stallUntil && now < *m_stallUntil; }

    /// Adds `gap` between consecutive bytes of a reply, on top of the byte time; zero sends whole.
    void SetSplitGap(SimTime gap) { m_splitGap = gap; }
    /// Leaves out the last byte of the next reply (Once) or of every reply (Always).
    void SetShortReplies(ShortMode mode) { m_short = mode; }
    /// Appends `count` bytes of kSurplusByte to every reply.
    void SetSurplusBytes(int count) { m_surplus = count > 0 ? count : 0; }

    /// A fault of the thermocouple reading from `now` on (the furnace goes on as it is): kFrozen
    /// holds the temperature the thermocouple has now, kDrift moves the reading `amount` degrees C
    /// per furnace minute away from it, kOffset adds `amount` degrees C, kPulledOut lets it cool
    /// to the room. The ADC noise stays. An open or shorted thermocouple goes before any of these.
    /// kOk ends it.
    void SetReadingFault(ReadingFault fault, double amount, SimTime now);
    ReadingFault GetReadingFault() const { return m_reading; }
    /// The temperature in degrees C that the ADC reading stands for at `now` (the thermocouple's
    /// own, unless a reading fault changes it).
    double ReadingC(SimTime now);
    /// A cold-junction fault: every ambient reply carries `word` whatever the room is (0 reads
    /// -256 degrees C, 65535 reads 1792). Empty: the board measures the room again. The ADC
    /// reading does not change: the real cold junction is still at the room.
    void SetColdJunctionWord(std::optional<std::uint16_t> word) { m_cjWord = word; }
    std::optional<std::uint16_t> ColdJunctionWord() const { return m_cjWord; }
    /// The ambient word the board reports now.
    std::uint16_t ReportedAmbientWord() const;
    /// The reading and cold-junction faults in words: "reading=<ok|frozen C|drift C/min|offset
    /// C|pulled-out> cj=<ok|word N>".
    std::string FaultText() const;

    /// The line (cable) between board and PC. A dropped line loses what was in flight and any
    /// half-received command; the board itself keeps its state and keeps heating.
    void DropLine(SimTime now, std::optional<SimTime> restoreAfter = {});
    void RestoreLine();
    void ScheduleDrop(SimTime at) { m_dropAt = at; }
    /// Delay after which a dropped line comes back by itself, unless the drop names its own.
    void SetRestoreDelay(std::optional<SimTime> delay) { m_restoreDelay = delay; }
    /// Carries out scheduled drops and restores due at `now`; returns when the next one is due.
    std::optional<SimTime> UpdateLine(SimTime now);
    bool LineUp() const { return m_lineUp; }

private:
    void HandleByte(std::uint8_t byte, SimTime at);
    void CompleteCommand(SimTime at);
    void SendReply(std::vector<std::uint8_t> bytes, SimTime ready);
    void ForgetCommand();
    void EndStall(SimTime now);

    FurnacePlant m_plant;
    std::string m_serial;
    std::uint8_t m_cycleIndex;
    std::uint8_t m_relays;
    SimTime m_adcTimePerSample;
    SimTime m_paramTimeout;

    // A two-phase command waiting for its parameter bytes.
    std::uint8_t m_command = 0;
    std::size_t m_paramsNeeded = 0;
    std::vector<std::uint8_t> m_params;
    SimTime m_lastByteAt{0};

    SimTime m_rxFree = SimTime::min();  // when the PC-to-board direction is free again
    SimTime m_txFree = SimTime::min();  // when the board-to-PC direction is free again
    std::deque<OutgoingByte> m_out;

    bool m_silent = false;
    std::optional<SimTime> m_silentUntil;
    std::optional<int> m_repliesUntilSilent;
    SimTime m_splitGap{0};
    ShortMode m_short = ShortMode::Off;
    int m_surplus = 0;
    std::optional<SimTime> m_stallUntil;
    std::vector<std::uint8_t> m_kept;  // request bytes a stalled board has yet to act on

    ReadingFault m_reading = ReadingFault::kOk;
    double m_readingAmount = 0.0;
    double m_readingStartC = 0.0;  // the thermocouple's temperature when the fault began
    SimTime m_readingSince{0};
    std::optional<std::uint16_t> m_cjWord;

    bool m_lineUp = true;
    std::optional<SimTime> m_dropAt;
    std::optional<SimTime> m_restoreAt;
    std::optional<SimTime> m_restoreDelay;
};

}  // namespace tk::sim
