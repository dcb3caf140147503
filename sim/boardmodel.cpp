/*
 * Turns request bytes with arrival times into reply bytes with due times, without a clock or I/O
 * of its own. Receive stamps each byte and hands it to HandleByte, which answers at once or
 * acknowledges the command and collects its parameters for CompleteCommand. Both end in SendReply,
 * where the length, gap and silence faults act before the bytes join m_out; TakeDue hands them out
 * once due. A stall diverts requests into m_kept until EndStall replays them.
 */
#include "sim/boardmodel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/thermocouple.h"

namespace tk::sim {

namespace {

constexpr std::size_t kSerialLength = 11;

enum Command : std::uint8_t {
    kReadAmbient = 0x01,
    kReadAdc = 0x02,
    kSetPower = 0x04,
    kReadSerial = 0x05,
    kReadCycleIndex = 0x07,
    kSetCycleIndex = 0x08,
    kReadRelays = 0x09,
    kSetRelay1 = 0x0A,
    kSetRelay2 = 0x0B,
};

std::uint8_t High(unsigned word) { return static_cast<std::uint8_t>((word >> 8) & 0xFF); }
std::uint8_t Low(unsigned word) { return static_cast<std::uint8_t>(word & 0xFF); }

// EMF of the wire within the published range of its type, as the furnace's own reading takes it.
double WireEmf(control::ThermocoupleType type, double celsius) {
    // Indexed by the enum's value, so the entries must keep the order of its enumerators. A drift
    // has no end of its own, so the clamp has to hold the reading in range: K at 1400 is taken as
    // 1372.
    static constexpr double kHighest[] = {1000.0, 1200.0, 1372.0, 1300.0, 400.0};  // E J K N T
    const double lowest = type == control::ThermocoupleType::J ? -210.0 : -270.0;
    const double highest = kHighest[static_cast<int>(type)];
    return control::ThermocoupleEmf(type, std::clamp(celsius, lowest, highest));
}

double FurnaceSeconds(SimTime from, SimTime to, double speed) {
    if (to <= from) return 0.0;
    return std::chrono::duration<double>(to - from).count() * speed;
}

}  // namespace

BoardModel::BoardModel(BoardSettings settings)
    : m_plant(settings.plant),
      m_serial(std::move(settings.serial)),
      m_cycleIndex(settings.cycleIndex),
      m_relays(settings.relays),
      m_adcTimePerSample(settings.adcTimePerSample),
      m_paramTimeout(settings.paramTimeout) {
    m_serial.resize(kSerialLength, ' ');
}

void BoardModel::Receive(std::span<const std::uint8_t> bytes, SimTime now) {
    if (!m_lineUp) return;
    EndStall(now);
    if (IsStalled(now)) {
        m_kept.insert(m_kept.end(), bytes.begin(), bytes.end());
        return;
    }
    for (std::uint8_t byte : bytes) {
        // m_rxFree starts at SimTime::min(), so an idle line counts from `now`. Three bytes handed
        // over at 0 arrive after one, two and three byte times.
        const SimTime arrived = std::max(now, m_rxFree) + kByteTime;
        m_rxFree = arrived;
        HandleByte(byte, arrived);
    }
}

void BoardModel::HandleByte(std::uint8_t byte, SimTime at) {
    if (IsSilent(at)) {
        ForgetCommand();
        return;
    }
    // Checked before the byte is used: after too long a gap it is read as a new command, not as
    // the missing parameter.
    if (m_paramsNeeded > 0 && m_paramTimeout > SimTime::zero() &&
        at - m_lastByteAt > m_paramTimeout) {
        ForgetCommand();
    }
    m_lastByteAt = at;

    if (m_paramsNeeded > 0) {
        // While parameters are awaited any value is data, even one that is also a command code:
        // 0x02, 0x00, 0x05 asks for five samples, not for the serial number.
        m_params.push_back(byte);
        if (m_params.size() == m_paramsNeeded) CompleteCommand(at);
        return;
    }

    auto awaitParams = [&](std::size_t count) {
        m_command = byte;
        m_paramsNeeded = count;
        m_params.clear();
        SendReply({byte}, at);
    };

    switch (byte) {
        case kReadAmbient: {
            m_plant.AdvanceTo(at);
            const unsigned word = ReportedAmbientWord();
            SendReply({byte, High(word), Low(word)}, at);
            break;
        }
        case kReadSerial: {
            std::vector<std::uint8_t> reply{byte};
            reply.insert(reply.end(), m_serial.begin(), m_serial.end());
            SendReply(std::move(reply), at);
            break;
        }
        case kReadCycleIndex:
            SendReply({byte, m_cycleIndex}, at);
            break;
        case kReadRelays:
            SendReply({byte, m_relays}, at);
            break;
        case kReadAdc:
        case kSetPower:
            awaitParams(2);
            break;
        case kSetCycleIndex:
        case kSetRelay1:
        case kSetRelay2:
            awaitParams(1);
            break;
        default:
            break;  // not a command of this board
    }
}

void BoardModel::CompleteCommand(SimTime at) {
    const std::uint8_t command = m_command;
    const std::vector<std::uint8_t> params = m_params;
    ForgetCommand();
    switch (command) {
        case kReadAdc: {
            // High byte first: 0x01, 0x2C is 300 samples, which at 100 us each makes the reply
            // ready 30 ms after the last parameter byte. The plant is run on to that moment before
            // it is read.
            const int count = params[0] * 256 + params[1];
            const SimTime ready = at + m_adcTimePerSample * count;
            m_plant.AdvanceTo(ready);
            unsigned value = m_plant.AdcCount(count);
            if (m_reading != ReadingFault::kOk && m_plant.GetSensorFault() == SensorFault::kOk) {
                // The same noisy reading, moved by the EMF between the temperature it now stands
                // for and the thermocouple's own.
                const PlantSettings& plant = m_plant.Settings();
                const double shift =
                    plant.gainCountsPerMv *
                    (WireEmf(plant.type, ReadingC(ready)) - WireEmf(plant.type, m_plant.SensorC()));
                const double moved = std::clamp(double(value) + shift, 0.0, 65535.0);
                value = static_cast<unsigned>(std::nearbyint(moved));
            }
            SendReply({command, High(value), Low(value)}, ready);
            break;
        }
        case kSetPower:
            m_plant.AdvanceTo(at);
            m_plant.SetPowerWord(params[0] * 256 + params[1]);
            SendReply({command}, at);
            break;
        case kSetCycleIndex:
            m_cycleIndex = params[0];
            SendReply({command}, at);
            break;
        case kSetRelay1:
        case kSetRelay2: {
            const std::uint8_t bit = command == kSetRelay1 ? 0x01 : 0x02;
            m_relays =
                static_cast<std::uint8_t>(params[0] != 0x00 ? (m_relays | bit) : (m_relays & ~bit));
            SendReply({command}, at);
            break;
        }
        default:
            break;
    }
}

void BoardModel::SendReply(std::vector<std::uint8_t> bytes, SimTime ready) {
    if (m_short != ShortMode::Off) {
        // Cut before the surplus is added, so the real last byte is the one lost: 3 bytes with 2
        // surplus ones go out as 4.
        if (!bytes.empty()) bytes.pop_back();
        if (m_short == ShortMode::Once) m_short = ShortMode::Off;
    }
    bytes.insert(bytes.end(), static_cast<std::size_t>(m_surplus), kSurplusByte);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Replies queue behind one another, even behind an ADC reply that is not ready yet. This
        // keeps m_out in order of due time, so TakeDue need only look at the front.
        SimTime due = std::max(ready, m_txFree) + kByteTime;
        if (i > 0) due += m_splitGap;
        m_txFree = due;
        m_out.push_back({bytes[i], due});
    }
    // The reply just queued is still delivered, as TakeDue does not look at silence. After
    // SetSilentAfter(2) an ADC request gets its acknowledgement and its value, then nothing more.
    if (m_repliesUntilSilent && --*m_repliesUntilSilent <= 0) {
        m_repliesUntilSilent.reset();
        m_silent = true;
    }
}

void BoardModel::ForgetCommand() {
    m_command = 0;
    m_paramsNeeded = 0;
    m_params.clear();
}

std::vector<OutgoingByte> BoardModel::TakeDue(SimTime now) {
    EndStall(now);
    std::vector<OutgoingByte> due;
    while (!m_out.empty() && m_out.front().due <= now) {
        due.push_back(m_out.front());
        m_out.pop_front();
    }
    return due;
}

std::optional<SimTime> BoardModel::NextDue() const {
    std::optional<SimTime> next;
    if (!m_out.empty()) next = m_out.front().due;
    // A stall's end matters only if bytes were kept: their replies do not exist yet, so a caller
    // waiting for m_out alone would miss them.
    if (!m_kept.empty() && m_stallUntil && (!next || *m_stallUntil < *next)) next = m_stallUntil;
    return next;
}

void BoardModel::SetStallFor(SimTime duration, SimTime now) {
    m_stallUntil = now + duration;
    EndStall(now);
}

void BoardModel::EndStall(SimTime now) {
    if (!m_stallUntil || now < *m_stallUntil) return;
    const SimTime end = *m_stallUntil;
    m_stallUntil.reset();
    if (m_kept.empty()) return;
    // The kept bytes count as arriving when the board gets round to them, one byte time apart.
    std::vector<std::uint8_t> kept;
    kept.swap(m_kept);
    // Replayed from the stall's end, not from the caller's time, so a late call does not delay the
    // replies. With the stall cleared and m_kept emptied above, Receive acts on the bytes instead
    // of keeping them again.
    Receive(std::span<const std::uint8_t>(kept.data(), kept.size()), end);
}

void BoardModel::Reset(SimTime now) {
    m_plant.AdvanceTo(now);
    m_plant.SetPowerWord(0);
    m_cycleIndex = 0;
    m_relays = 0;
    ForgetCommand();
    m_kept.clear();
    m_out.clear();
    // Without this the next reply would still queue behind the ones just thrown away.
    m_txFree = SimTime::min();
}

void BoardModel::SetReadingFault(ReadingFault fault, double amount, SimTime now) {
    // Brought up to date first, so the temperature stored for a frozen or pulled-out reading is
    // the one at `now`.
    m_plant.AdvanceTo(now);
    m_reading = fault;
    m_readingAmount = amount;
    m_readingStartC = m_plant.SensorC();
    m_readingSince = now;
}

double BoardModel::ReadingC(SimTime now) {
    m_plant.AdvanceTo(now);
    const double sensor = m_plant.SensorC();
    const double seconds = FurnaceSeconds(m_readingSince, now, m_plant.Settings().speed);
    switch (m_reading) {
        case ReadingFault::kOk:
            break;
        case ReadingFault::kFrozen:
            return m_readingStartC;
        case ReadingFault::kDrift:
            // Per minute of furnace time: with an amount of 6 at speed 10, 30 s of line time are
            // 300 furnace seconds, so 30 degrees.
            return sensor + m_readingAmount * seconds / 60.0;
        case ReadingFault::kOffset:
            return sensor + m_readingAmount;
        case ReadingFault::kPulledOut: {
            const double room = m_plant.AmbientC();
            // After one time constant about 37 % of the distance is left: from 1000 with the room
            // at 20, about 380 after 20 furnace seconds.
            return room + (m_readingStartC - room) * std::exp(-seconds / kPulledOutCoolingSeconds);
        }
    }
    return sensor;
}

std::uint16_t BoardModel::ReportedAmbientWord() const {
    // Does not advance the plant, so callers do that first. A set word of 0 still counts as a
    // fault.
    return m_cjWord ? *m_cjWord : m_plant.AmbientWord();
}

std::string BoardModel::FaultText() const {
    char reading[64] = "ok";
    switch (m_reading) {
        case ReadingFault::kOk:
            break;
        case ReadingFault::kFrozen:
            std::snprintf(reading, sizeof reading, "frozen %.2f", m_readingStartC);
            break;
        case ReadingFault::kDrift:
            std::snprintf(reading, sizeof reading, "drift %g", m_readingAmount);
            break;
        case ReadingFault::kOffset:
            std::snprintf(reading, sizeof reading, "offset %g", m_readingAmount);
            break;
        case ReadingFault::kPulledOut:
            std::snprintf(reading, sizeof reading, "pulled-out");
            break;
    }
    char cj[32] = "ok";
    if (m_cjWord) std::snprintf(cj, sizeof cj, "word %u", unsigned{*m_cjWord});
    return std::string("reading=") + reading + " cj=" + cj;
}

void BoardModel::SetSilent() {
    m_silent = true;
    ForgetCommand();
}

void BoardModel::SetSilentFor(SimTime duration, SimTime now) {
    m_silentUntil = now + duration;
    // Dropped here as well as in HandleByte, since no byte may arrive during the silence.
    ForgetCommand();
}

void BoardModel::SetSilentAfter(int replies) {
    if (replies <= 0) {
        SetSilent();
        return;
    }
    m_repliesUntilSilent = replies;
}

void BoardModel::Answer() {
    m_silent = false;
    m_silentUntil.reset();
    m_repliesUntilSilent.reset();
}

bool BoardModel::IsSilent(SimTime now) const {
    return m_silent || (m_silentUntil && now < *m_silentUntil);
}

void BoardModel::DropLine(SimTime now, std::optional<SimTime> restoreAfter) {
    m_lineUp = false;
    m_dropAt.reset();
    ForgetCommand();
    m_kept.clear();
    m_out.clear();
    m_rxFree = SimTime::min();
    m_txFree = SimTime::min();
    const std::optional<SimTime> delay = restoreAfter ? restoreAfter : m_restoreDelay;
    if (delay) {
        m_restoreAt = now + *delay;
    } else {
        m_restoreAt.reset();
    }
}

void BoardModel::RestoreLine() {
    m_lineUp = true;
    m_restoreAt.reset();
}

std::optional<SimTime> BoardModel::UpdateLine(SimTime now) {
    if (m_dropAt && now >= *m_dropAt) {
        if (m_lineUp) {
            // Dated from the scheduled moment, so a late call does not stretch the restore delay:
            // due at 5 s with a 2 s delay and called at 8 s, the line drops and comes back in this
            // one call.
            DropLine(*m_dropAt);
        } else {
            m_dropAt.reset();
        }
    }
    if (m_restoreAt && now >= *m_restoreAt) RestoreLine();
    if (m_dropAt && m_restoreAt) return std::min(*m_dropAt, *m_restoreAt);
    return m_dropAt ? m_dropAt : m_restoreAt;
}

}  // namespace tk::sim
