#include "support/longrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "chart/chartmodel.h"
#include "control/controlcycle.h"
#include "control/program.h"
#include "device/boardlink.h"
#include "furnace/furnace.h"
#include "logging/datalog.h"
#include "station/station.h"
#include "support/furnacelimit.h"
#include "support/simtransport.h"

namespace tk::testing {

namespace {

constexpr std::int64_t kTickMs = 500;
constexpr std::size_t kFailuresKept = 40;
constexpr const char* kManualSetpointText = "40";
constexpr double kManualSetpoint = 40.0;
constexpr double kMsPerMinute = 60000.0;
// A sweep holds at most this many samples, whatever its time.
constexpr std::int64_t kMostSamplesPerSweep = 49999;
constexpr std::string_view kHeader = "Time\tAmbient\tProcess\tSetpoint\tPower";
constexpr std::string_view kStartPrefix = "Logging started at ";
constexpr std::string_view kStopPrefix = "Logging stopped at ";

// The counter's value `ticks` ticks after `start`, modulo 2^32 as the 32-bit clock shows it.
common::ClockMs ClockAfter(common::ClockMs start, std::int64_t ticks) {
    const std::uint64_t value =
        static_cast<std::uint32_t>(start) + static_cast<std::uint64_t>(ticks * kTickMs);
    return static_cast<common::ClockMs>(static_cast<std::uint32_t>(value));
}

// The ticks after its start at which a span of `ms` is first reached: 500 ms per tick.
std::int64_t TicksToReach(double ms) {
    auto ticks = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(ms / kTickMs)));
    while (ticks > 1 && static_cast<double>((ticks - 1) * kTickMs) >= ms) --ticks;
    while (static_cast<double>(ticks * kTickMs) < ms) ++ticks;
    return ticks;
}

bool Near(double actual, double expected) {
    return std::abs(actual - expected) <= 1e-9 * std::max(1.0, std::abs(expected));
}

std::string Text(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Counts checks and keeps the first failures for people.
class Failures {
public:
    explicit Failures(LongRunReport& report) : m_report(report) {}

    template <class What>
    bool Check(CheckCount& count, bool ok, std::int64_t tick, What what) {
        ++count.made;
        if (ok) return true;
        ++count.failed;
        ++m_report.failureCount;
        if (m_report.failures.size() < kFailuresKept) {
            m_report.failures.push_back("tick " + std::to_string(tick) + ": " + what());
        }
        return false;
    }

private:
    LongRunReport& m_report;
};

// The program's course as the operator expects it, in tick numbers: a row is entered at the
// first tick by which the row before it has run its whole duration since it began (the first row
// counts from Start) or resumed, a hold row holds until Start is pressed, and the terminating row
// ends the program with the manual setpoint. Within a row the setpoint ramps from the row's
// temperature towards the next row's, at the row's own slope.
class ProgramCourse {
public:
    struct Expected {
        control::ProgramState state;
        std::int32_t segment;
        double setpoint;
        int relays;    // bit 0 relay 1, bit 1 relay 2, as the board holds them
        bool entered;  // this tick entered a row
    };

    ProgramCourse(control::ProgramTable table, std::int64_t holdTicks)
        : m_table(std::move(table)), m_holdTicks(holdTicks) {}

    // Start was pressed after tick startTick, so the clock read that tick's time.
    void Begin(std::int64_t startTick) {
        m_row = 0;
        m_origin = startTick;
        m_nextEntry = startTick + 1;
        m_holding = false;
        m_ended = false;
    }

    // What tick k shows once it is over; ticks come in order.
    Expected At(std::int64_t k) {
        bool entered = false;
        if (m_holding && k > m_resumeAfter) {
            // Resumed after tick m_resumeAfter with the whole row still to run, from the held
            // setpoint (the row's temperature).
            m_holding = false;
            m_origin = m_resumeAfter;
            m_nextEntry = m_origin + TicksToReach(kMsPerMinute * Row().durationMin);
        }
        if (!m_ended && !m_holding && k == m_nextEntry) {
            entered = true;
            ++m_row;
            const control::ProgramRow& row = Row();
            if (m_row > 1) m_origin = k;
            Switch(row.flags);
            m_startTemp = row.temperature;
            if (row.durationMin == 0) {
                m_ended = true;
                m_endTick = k;
                m_setpoint = kManualSetpoint;
            } else if (row.flags & control::kHoldFlag) {
                m_holding = true;
                m_resumeAfter = k + m_holdTicks;
                m_setpoint = row.temperature;
            } else {
                m_nextEntry =
                    std::max(k + 1, m_origin + TicksToReach(kMsPerMinute * row.durationMin));
            }
        }
        if (!m_ended && !m_holding) {
            const control::ProgramRow& row = Row();
            const double next = static_cast<std::size_t>(m_row) < m_table.size()
                                    ? m_table[static_cast<std::size_t>(m_row)].temperature
                                    : row.temperature;
            const double elapsedMs = static_cast<double>((k - m_origin) * kTickMs);
            m_setpoint = m_startTemp +
                         (next - row.temperature) * elapsedMs / (kMsPerMinute * row.durationMin);
        }
        const auto state = m_ended     ? control::ProgramState::kStopped
                           : m_holding ? control::ProgramState::kHolding
                                       : control::ProgramState::kRunning;
        return {state, m_row, m_setpoint, m_relays, entered};
    }

    bool ResumesAfter(std::int64_t k) const { return m_holding && k == m_resumeAfter; }
    bool EndedAt(std::int64_t k) const { return m_ended && k == m_endTick; }

private:
    const control::ProgramRow& Row() const { return m_table[static_cast<std::size_t>(m_row) - 1]; }

    // The row's relay bits, both relays in "Programmed" mode: on first, then off.
    void Switch(int flags) {
        if (flags & 1) m_relays |= 1;
        if (flags & 2) m_relays &= ~1;
        if (flags & 4) m_relays |= 2;
        if (flags & 8) m_relays &= ~2;
    }

    control::ProgramTable m_table;
    std::int64_t m_holdTicks;
    std::int32_t m_row = 0;
    std::int64_t m_origin = 0;  // the tick whose time the row's time counts from
    std::int64_t m_nextEntry = 0;
    double m_startTemp = 0.0;
    bool m_holding = false;
    std::int64_t m_resumeAfter = 0;
    bool m_ended = false;
    std::int64_t m_endTick = 0;
    double m_setpoint = 0.0;
    int m_relays = 0;
};

// One logged tick as the cycle handed it to the log.
struct LoggedTick {
    std::int64_t tick;
    std::array<double, 4> values;  // ambient, process, setpoint, power
};

// Parses a time column (" 12.5", " .5", " 0") into whole milliseconds.
std::optional<std::int64_t> ParseSeconds(std::string_view text) {
    if (text.empty() || text.front() != ' ') return std::nullopt;
    text.remove_prefix(1);
    std::int64_t ms = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        ms = ms * 10 + (text[i] - '0');
    }
    ms *= 1000;
    if (i < text.size()) {
        if (text[i] != '.') return std::nullopt;
        ++i;
        std::int64_t scale = 100;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9' || scale == 0) return std::nullopt;
            ms += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (i == 0) return std::nullopt;
    return ms;
}

// A value column: a blank before a value that is not negative, a minus sign before one that is.
std::optional<double> ParseValue(std::string_view text) {
    if (text.empty() || (text.front() != ' ' && text.front() != '-')) return std::nullopt;
    const std::string copy(text.front() == ' ' ? text.substr(1) : text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

// Reads the log file as it stands, checks every line written since the last look against the
// ticks the cycle logged, and empties the file again. The log appends, so its next row goes to
// the start of the emptied file.
class LogReader {
public:
    LogReader(std::filesystem::path path, std::size_t ticksPerLook, Failures& failures,
              LongRunReport& report)
        : m_path(std::move(path)), m_failures(failures), m_report(report) {
        // Room for every look at once (a row of five values stays well below 128 bytes), so
        // what the run measures of the heap is Thermokit's and not the reader's.
        m_logged.reserve(ticksPerLook + 1);
        m_buffer.reserve(ticksPerLook * 128 + 4096);
    }

    void Logged(std::int64_t tick, const logging::LogSample& s) {
        m_logged.push_back({tick, {s.ambientTemp, s.processTemp, s.setpoint, s.outputPower}});
    }
    std::size_t Pending() const { return m_logged.size(); }

    // last: the log has been stopped, so its stop line ends the file.
    void Look(std::int64_t tick, bool last) {
        ReadFile(tick);
        std::string_view rest = m_buffer;
        const auto nextLine = [&rest](std::string_view& line) {
            const auto end = rest.find("\r\n");
            if (end == std::string_view::npos) return false;
            line = rest.substr(0, end);
            rest.remove_prefix(end + 2);
            return true;
        };
        std::string_view line;
        if (!m_headerSeen) {
            const bool start = nextLine(line) && line.starts_with(kStartPrefix) &&
                               line.size() > kStartPrefix.size();
            m_failures.Check(m_report.logLines, start, tick,
                             [&] { return "no start line: \"" + std::string(line) + "\""; });
            const bool header = nextLine(line) && line == kHeader;
            m_failures.Check(m_report.logLines, header, tick,
                             [&] { return "no header: \"" + std::string(line) + "\""; });
            m_headerSeen = true;
        }
        for (const LoggedTick& logged : m_logged) {
            if (!nextLine(line)) {
                m_failures.Check(m_report.logRows, false, logged.tick,
                                 [] { return std::string("its log row is missing"); });
                break;
            }
            CheckRow(line, logged);
        }
        m_logged.clear();
        if (last) {
            const bool stop = nextLine(line) && line.starts_with(kStopPrefix);
            m_failures.Check(m_report.logLines, stop, tick,
                             [&] { return "no stop line: \"" + std::string(line) + "\""; });
        }
        // Nothing but the lines above, and no line without its end.
        m_failures.Check(m_report.logLines, rest.empty(), tick, [&] {
            return "unexpected text at the end of the log: \"" + std::string(rest.substr(0, 80)) +
                   "\"";
        });
        std::error_code error;
        std::filesystem::resize_file(m_path, 0, error);
        m_failures.Check(m_report.logLines, !error, tick,
                         [&] { return "cannot empty the log file: " + error.message(); });
    }

private:
    void ReadFile(std::int64_t tick) {
        m_buffer.clear();
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_failures.Check(m_report.logLines, false, tick,
                             [] { return std::string("cannot open the log file"); });
            return;
        }
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    void CheckRow(std::string_view line, const LoggedTick& logged) {
        std::array<std::string_view, 5> fields;
        std::size_t count = 0;
        for (std::string_view rest = line;;) {
            const auto tab = rest.find('\t');
            if (count < fields.size()) fields[count] = rest.substr(0, tab);
            ++count;
            if (tab == std::string_view::npos) break;
            rest.remove_prefix(tab + 1);
        }
        bool ok = count == fields.size();
        // The time column: 0.5 s per tick since the header's tick, to the millisecond.
        const std::int64_t expectedMs = (logged.tick - m_headerTick) * kTickMs;
        const auto ms = ok ? ParseSeconds(fields[0]) : std::nullopt;
        ok = ok && ms && *ms == expectedMs;
        for (std::size_t i = 0; ok && i < logged.values.size(); ++i) {
            const auto value = ParseValue(fields[i + 1]);
            ok = value && Near(*value, logged.values[i]);
        }
        m_failures.Check(m_report.logRows, ok, logged.tick, [&] {
            return "log row \"" + std::string(line) + "\", expected time " +
                   Text(static_cast<double>(expectedMs) / 1000.0) + " s and setpoint " +
                   Text(logged.values[2]);
        });
    }

    std::filesystem::path m_path;
    Failures& m_failures;
    LongRunReport& m_report;
    std::vector<LoggedTick> m_logged;
    std::string m_buffer;
    bool m_headerSeen = false;
    // The log starts before the first tick, so the header comes with tick 1.
    std::int64_t m_headerTick = 1;
};

sim::BoardSettings Furnace() {
    sim::BoardSettings board;
    board.plant.ambientC = 25.0;
    board.plant.seed = 7;
    return board;
}

}  // namespace

MemorySample SampleMemory(std::int64_t tick) {
    MemorySample sample;
    sample.tick = tick;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) sample.rssKb = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) sample.hwmKb = std::atol(line.c_str() + 6);
    }
    const struct mallinfo2 heap = ::mallinfo2();
    sample.heapBytes = heap.uordblks + heap.hblkhd;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++sample.openFiles;
        }
        ::closedir(dir);
        --sample.openFiles;  // the directory's own descriptor
    }
    return sample;
}

std::vector<std::pair<std::string, const CheckCount*>> LongRunReport::Checks() const {
    return {{"tick time (start + 0.5 s x ticks)", &tickTimes},
            {"TickInterval 500 ms", &tickIntervals},
            {"program state, row, setpoint, relays", &programTicks},
            {"program row entered at its tick", &rowEntries},
            {"log row: time = 0.5 s x ticks, values", &logRows},
            {"log start, header, stop; no torn line", &logLines},
            {"chart sample: sweep start, minutes, slot", &chartSamples},
            {"chart sweep ended at its tick", &chartSweeps},
            {"heater off after the shut-down", &heaterOff}};
}

LongRunReport RunLongRun(const LongRunSettings& settings) {
    LongRunReport report;
    Failures failures(report);
    const auto startedAt = std::chrono::steady_clock::now();

    const std::string programTitle = settings.programFile.filename().string();
    auto loaded = control::LoadProgramFile(settings.programFile, programTitle);
    if (!loaded.Ok()) {
        failures.Check(report.programTicks, false, 0,
                       [&] { return "the program does not load: " + loaded.Error().Message(); });
        return report;
    }
    ProgramCourse course(loaded.Value(), settings.holdTicks);

    // The whole furnace as the window has it, on the board in this process: connected through
    // its board connection, PID on, both relays programmed, every tick logged and charted by the
    // station's own wiring, the run journal kept beside its settings file and the heater off at
    // the end by its own shut-down.
    common::ManualClock clock{settings.startClock};
    auto transport = std::make_unique<SimTransport>(Furnace());
    SimTransport& board = *transport;
    board.FollowClock(clock);
    const std::filesystem::path settingsFile =
        settings.logFile.parent_path() / (settings.logFile.filename().string() + ".config.ini");
    std::error_code ignored;
    std::filesystem::remove(settingsFile, ignored);
    furnace::Furnace::Options options;
    options.settingsPath = QString::fromStdString(settingsFile.string());
    options.transport = std::move(transport);
    options.sleepLock = false;
    furnace::Furnace furnace(clock, std::move(options));
    station::Station& station = furnace.Station();
    station::Commands& door = furnace.Door();
    control::ControlCycle& cycle = station.Cycle();
    constexpr station::Source kBy = station::Source::kTest;

    // The chart's maximum time as typed, then the start-up: the chart reset at load and again by
    // the first tick, a sample every tick.
    station.ChartTexts().maxTime = settings.chartMaxTime;
    furnace.Load();
    SetRigFurnaceLimit(furnace);
    if (!QCoro::waitFor(furnace.Connect({QStringLiteral("vboard"), QString()}))) {
        failures.Check(report.tickTimes, false, 0, [] { return std::string("no connection"); });
        return report;
    }
    // The test's clock paces the ticks, not the cycle's timer.
    cycle.StopTimer();
    board.writes.clear();
    door.CommitField(&control::OperatorFields::kp, "6", kBy);
    door.CommitField(&control::OperatorFields::ti, "20", kBy);
    door.CommitField(&control::OperatorFields::td, "2", kBy);
    door.SetUse(true, true, true, kBy);
    control::RelaySettings programmed;
    programmed.mode = control::RelayMode::kProgrammed;
    door.SetRelaySettings(1, programmed, kBy);
    door.SetRelaySettings(2, programmed, kBy);
    door.CommitField(&control::OperatorFields::manualSetpoint, kManualSetpointText, kBy);
    door.CommitField(&control::OperatorFields::logSkip, "1", kBy);
    door.SetMode(control::PowerMode::kPid, kBy);
    const chart::ChartModel* const chart = &station.Chart();
    const std::int64_t sweepTicks = std::min(
        kMostSamplesPerSweep, TicksToReach(std::stod(settings.chartMaxTime) * kMsPerMinute));
    const double maxMinutes = std::stod(settings.chartMaxTime);

    // The log of every tick, all five columns.
    logging::DataLog& log = station.Log();
    std::filesystem::remove(settings.logFile, ignored);
    door.SetLogColumns({true, true, true, true, true}, kBy);
    door.SetLogPath(QString::fromStdString(settings.logFile.string()), kBy);
    if (const station::ActionResult started = door.StartLog(kBy); !started.Ok()) {
        failures.Check(report.logLines, false, 0, [&] { return started.error->message; });
        return report;
    }
    LogReader reader(settings.logFile, static_cast<std::size_t>(settings.logCheckTicks), failures,
                     report);

    std::int64_t tick = 0;  // the tick running now, counted from 1
    std::int64_t completed = 0;
    std::int64_t logFailedAt = -1;
    // The station has logged and charted the tick when it says it is complete; what it logged
    // is checked against the file later.
    QObject::connect(&station, &station::Station::failed, [&](const common::ActionError& error) {
        logFailedAt = tick;
        failures.Check(report.logRows, false, tick, [&] { return error.message; });
    });
    QObject::connect(&station, &station::Station::tickCompleted, [&](const control::TickResult& r) {
        ++completed;
        if (logFailedAt == tick || !log.IsLogging()) return;
        reader.Logged(tick, {r.tickTime, r.ambientTemp, r.processTemp, r.setpoint, r.outputPower});
    });
    QObject::connect(&cycle, &control::ControlCycle::linkLost, [&](const QString& why) {
        failures.Check(report.tickTimes, false, tick,
                       [&] { return "the link was lost: " + why.toStdString(); });
    });

    auto sampleMemory = [&](std::int64_t at) {
        if (std::find(settings.memoryAt.begin(), settings.memoryAt.end(), at) !=
            settings.memoryAt.end()) {
            report.memory.push_back(SampleMemory(at));
        }
    };

    control::SetpointProgram& program = cycle.Program();
    std::int32_t lastSegment = program.Segment();  // a row is entered by a tick, not by Start
    const QString programPath = QString::fromStdString(settings.programFile.string());
    const QString programName = QString::fromStdString(programTitle);
    door.LoadProgram(programPath, programName, kBy);
    door.StartProgram(kBy);
    course.Begin(0);
    ++report.programRuns;
    std::int64_t sweepStartTick = 1;
    common::ClockMs lastClock = settings.startClock;
    sampleMemory(0);

    for (tick = 1; tick <= settings.ticks; ++tick) {
        clock.Advance(kTickMs);
        const std::int64_t before = completed;
        QCoro::waitFor(cycle.RunTicks());
        board.writes.clear();  // the board's record of requests would grow with every tick
        if (completed != before + 1) {
            failures.Check(report.tickTimes, false, tick,
                           [] { return std::string("the tick did not complete"); });
            break;
        }
        ++report.ticks;
        const control::CycleState& s = cycle.State();
        const common::ClockMs tickTime = s.tickTime;

        // Time.
        const common::ClockMs expectedTime = ClockAfter(settings.startClock, tick);
        failures.Check(report.tickTimes, tickTime == expectedTime, tick, [&] {
            return "TickTime " + std::to_string(tickTime) + ", expected " +
                   std::to_string(expectedTime);
        });
        failures.Check(report.tickIntervals, s.tickInterval == kTickMs, tick,
                       [&] { return "TickInterval " + std::to_string(s.tickInterval); });
        if (static_cast<std::uint32_t>(tickTime) < static_cast<std::uint32_t>(lastClock)) {
            ++report.unsignedWraps;
        }
        if (tickTime < lastClock) ++report.signedWraps;
        lastClock = tickTime;

        // The program.
        const ProgramCourse::Expected expected = course.At(tick);
        const int relays = board.model.Relays();
        const bool programOk = program.State() == expected.state &&
                               program.Segment() == expected.segment &&
                               Near(s.setpoint, expected.setpoint) && relays == expected.relays;
        failures.Check(report.programTicks, programOk, tick, [&] {
            return "program state " + std::to_string(int(program.State())) + " row " +
                   std::to_string(program.Segment()) + " setpoint " + Text(s.setpoint) +
                   " relays " + std::to_string(relays) + ", expected state " +
                   std::to_string(int(expected.state)) + " row " +
                   std::to_string(expected.segment) + " setpoint " + Text(expected.setpoint) +
                   " relays " + std::to_string(expected.relays);
        });
        const bool segmentChanged = program.Segment() != lastSegment;
        lastSegment = program.Segment();
        if (expected.entered || segmentChanged) {
            failures.Check(
                report.rowEntries,
                expected.entered && segmentChanged && program.Segment() == expected.segment, tick,
                [&] {
                    return "row " + std::to_string(program.Segment()) + " entered, expected row " +
                           std::to_string(expected.segment) +
                           (expected.entered ? " entered" : " to go on");
                });
        }

        // The chart: a sweep ends at the first tick at which its time is up or its slots are.
        const bool sweepEnds = tick > 1 && tick - sweepStartTick >= sweepTicks;
        const bool sweepRestarted =
            tick > 1 && chart->SweepStart() == tickTime && chart->SweepElapsedMs() == 0;
        if (sweepEnds || sweepRestarted) {
            failures.Check(report.chartSweeps,
                           sweepEnds && sweepRestarted && chart->HighIndex() == sweepTicks &&
                               chart->HistorySlot(static_cast<std::int32_t>(std::min<std::int64_t>(
                                                      sweepTicks + 1, 50000)))
                                       .Status == chart::SampleStatus::Empty,
                           tick, [&] {
                               return std::string("sweep ") +
                                      (sweepEnds ? "due to end" : "not due to end") +
                                      (sweepRestarted ? ", ended" : ", went on") + ", HighIndex " +
                                      std::to_string(chart->HighIndex());
                           });
        }
        if (sweepEnds) sweepStartTick = tick;
        const std::int64_t inSweep = tick - sweepStartTick;
        const auto slot = static_cast<std::int32_t>(inSweep + 1);
        const chart::ChartSample& sample = chart->HistorySlot(slot);
        const bool chartOk =
            chart->SweepStart() == ClockAfter(settings.startClock, sweepStartTick) &&
            chart->SweepElapsedMs() == inSweep * kTickMs && chart->WriteIndex() == slot + 1 &&
            sample.Status == chart::SampleStatus::Valid &&
            Near(sample.Minutes, static_cast<double>(inSweep * kTickMs) / kMsPerMinute) &&
            sample.Setpoint == s.setpoint && sample.ProcessTemp == s.processTemp;
        failures.Check(report.chartSamples, chartOk, tick, [&] {
            return "chart SweepStart " + std::to_string(chart->SweepStart()) + " elapsed " +
                   std::to_string(chart->SweepElapsedMs()) + " WriteIndex " +
                   std::to_string(chart->WriteIndex()) + " minutes " + Text(sample.Minutes) +
                   ", expected the sweep of tick " + std::to_string(sweepStartTick) + " at " +
                   std::to_string(ClockAfter(settings.startClock, sweepStartTick)) + " and slot " +
                   std::to_string(slot);
        });

        // The log, every so often: all rows since the last look, then the file emptied.
        if (static_cast<std::int64_t>(reader.Pending()) >= settings.logCheckTicks) {
            reader.Look(tick, false);
            // And what the chart would draw: valid points within the axis, at most 1,000.
            const auto shown = chart->DisplayList();
            const bool drawable =
                !shown.empty() && shown.size() <= chart::ChartModel::kDisplaySlots &&
                std::all_of(shown.begin(), shown.end(), [&](const chart::ChartSample& p) {
                    return p.Status == chart::SampleStatus::Valid && p.Minutes >= 0.0 &&
                           p.Minutes <= maxMinutes;
                });
            failures.Check(report.chartSamples, drawable, tick, [&] {
                return "display list of " + std::to_string(shown.size()) +
                       " points holds one off the axis";
            });
        }

        // The operator's part: Start at the end of a hold, reload and start an ended program.
        if (course.ResumesAfter(tick)) door.StartProgram(kBy);
        if (course.EndedAt(tick)) {
            auto again = control::LoadProgramFile(settings.programFile, programTitle);
            if (!again.Ok()) {
                failures.Check(report.programTicks, false, tick, [&] {
                    return "the program does not load again: " + again.Error().Message();
                });
                break;
            }
            door.LoadProgram(programPath, programName, kBy);
            door.StartProgram(kBy);
            course.Begin(tick);
            ++report.programRuns;
        }

        sampleMemory(tick);
        if (settings.progress && settings.progressEvery > 0 && tick % settings.progressEvery == 0) {
            settings.progress(tick);
        }
    }

    // The furnace's own shut-down: the journal and the settings written, the heater off on the
    // board, then the log's stop line.
    QCoro::waitFor(furnace.ShutDown());
    failures.Check(report.heaterOff, board.model.PowerWord() == 0, tick, [&] {
        return "the board's power word after the shut-down is " +
               std::to_string(board.model.PowerWord());
    });
    reader.Look(report.ticks, true);
    std::filesystem::remove(settings.logFile, ignored);
    std::filesystem::remove(settingsFile, ignored);
    report.realSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    return report;
}

std::string ReportTable(const LongRunReport& report) {
    std::ostringstream out;
    char line[200];
    const double days = static_cast<double>(report.ticks * kTickMs) / 86400000.0;
    std::snprintf(
        line, sizeof line,
        "%lld ticks of 500 ms (%.3f days) in %.1f s of real time, %.1f us per tick\n",
        static_cast<long long>(report.ticks), days, report.realSeconds,
        report.ticks > 0 ? report.realSeconds * 1e6 / static_cast<double>(report.ticks) : 0.0);
    out << line;
    std::snprintf(line, sizeof line,
                  "clock wraps crossed: %d unsigned (0xFFFFFFFF to 0), %d signed (2^31 - 1 to "
                  "-2^31); program runs: %lld\n\n",
                  report.unsignedWraps, report.signedWraps,
                  static_cast<long long>(report.programRuns));
    out << line;
    std::snprintf(line, sizeof line, "%-42s %12s %8s\n", "check", "made", "failed");
    out << line;
    for (const auto& [name, count] : report.Checks()) {
        std::snprintf(line, sizeof line, "%-42s %12lld %8lld\n", name.c_str(),
                      static_cast<long long>(count->made), static_cast<long long>(count->failed));
        out << line;
    }
    if (!report.memory.empty()) {
        std::snprintf(line, sizeof line, "\n%12s %8s %10s %10s %10s %6s\n", "tick", "day",
                      "VmRSS kB", "VmHWM kB", "heap kB", "files");
        out << line;
        for (const MemorySample& m : report.memory) {
            std::snprintf(line, sizeof line, "%12lld %8.2f %10ld %10ld %10zu %6d\n",
                          static_cast<long long>(m.tick),
                          static_cast<double>(m.tick * kTickMs) / 86400000.0, m.rssKb, m.hwmKb,
                          m.heapBytes / 1024, m.openFiles);
            out << line;
        }
    }
    if (report.failureCount > 0) {
        out << "\n" << report.failureCount << " failures; the first ones:\n";
        for (const std::string& failure : report.failures) out << "  " << failure << "\n";
    }
    return out.str();
}

}  // namespace tk::testing
