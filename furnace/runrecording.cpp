/*
 * Turns a furnace's station events and control ticks into stored runs. OnEvent begins and ends
 * runs and adds notes to them; OnTick moves the run clock on, adds a sample and sums the figures,
 * and can begin a manual run by itself. Begin sets m_startedBy and End clears it, and that text
 * decides which later event may end the run. The ticks also supply what events need: the time from
 * Now and the last temperature. At shutdown, Finish ends the current run before it flushes the
 * store and waits for reports.
 */
#include "furnace/runrecording.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "furnace/furnace.h"
#include "runs/runclock.h"

namespace tk::furnace {

namespace {

using station::EventKind;
using station::Source;

// The wall clock may run this far ahead of a run's control-clock time before it is taken over.
constexpr std::int64_t kMostWallLeadMs = 60'000;

// A program file larger than this is recorded by its name only.
constexpr qint64 kMaxProgramBytes = 1 << 20;

// The furnace's own doings are stored with an empty source, so a non-empty text marks something
// that came from elsewhere.
std::string SourceText(Source source) {
    if (source == Source::kFurnace) return {};
    return std::string(station::SourceName(source));
}

// Six significant digits without trailing zeros: 1200.0 gives "1200" and 2.50 gives "2.5". From a
// million up the text turns to exponent form, "1e+06".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Holdback is no program state of its own: the tick says running, and only the status text tells
// the two apart. The word compared here must stay equal to the one StatusText gives, or holdback
// is stored as plain running.
runs::ProgramPhase PhaseOf(const control::TickResult& tick, const std::string& status) {
    switch (tick.programState) {
        case control::ProgramState::kNotLoaded:
            return runs::ProgramPhase::kNone;
        case control::ProgramState::kStopped:
            return runs::ProgramPhase::kStopped;
        case control::ProgramState::kHolding:
            return runs::ProgramPhase::kHolding;
        case control::ProgramState::kRunning:
            return status == "Holdback" ? runs::ProgramPhase::kHoldback
                                        : runs::ProgramPhase::kRunning;
    }
    return runs::ProgramPhase::kNone;
}

}  // namespace

// m_endReports is built with the recorder, so m_recorder must stay declared before it: members are
// built in declaration order and destroyed in reverse.
RunRecording::RunRecording(Furnace& furnace, const QString& storePath, QObject* parent)
    : QObject(parent),
      m_furnace(furnace),
      m_storePath(storePath),
      m_recorder(storePath.toStdString()),
      m_endReports(m_recorder, storePath.toStdString()) {
    // The recorder's writer thread says so; the furnace's thread passes it on.
    connect(&m_recorder, &runs::Recorder::notice, this,
            [this](const common::ActionError& error) { emit notice(error); });
    // A report written at a run's end says so from its own thread; this thread passes it on.
    connect(&m_endReports, &runs::EndOfRunReports::notice, this,
            [this](const common::ActionError& error) { emit notice(error); });
    connect(&m_endReports, &runs::EndOfRunReports::written, this, &RunRecording::reportWritten);
    connect(&furnace.Station(), &station::Station::event, this, &RunRecording::OnEvent);
    connect(&furnace.Station(), &station::Station::tickCompleted, this, &RunRecording::OnTick);
}

// QObject's own destructor cuts connections only after the members here are gone. Cutting the
// station off first keeps an event or tick from reaching a destroyed recorder.
RunRecording::~RunRecording() { disconnect(&m_furnace.Station(), nullptr, this, nullptr); }

std::optional<common::ActionError> RunRecording::Open() { return m_recorder.Open(); }

runs::ReportOptions RunRecording::ReportOptions() const {
    runs::ReportOptions options;
    options.ratedWatts = m_furnace.Choices().ratedHeaterWatts;
    options.pricePerKwh = m_furnace.Choices().pricePerKwh;
    options.version = QCoreApplication::applicationVersion().toStdString();
    options.settingsPath = m_furnace.SettingsPath().toStdString();
    // A band of zero or less counts as not set and leaves the default that ReportOptions brings.
    options.bandC =
        m_furnace.Choices().holdbackBand > 0 ? m_furnace.Choices().holdbackBand : options.bandC;
    options.referenceRun = m_referenceRun;
    return options;
}

// With an anchor at 1,000,000 ms and 2,500 ms of ticks since, the time is 1,002,500 ms. The offset
// from UTC is the anchor's too, so a change to it during a run shows only after a new anchor.
// Before the first tick there is no anchor and the wall clock answers.
runs::RunTime RunRecording::Now() const {
    if (!m_anchored) return runs::RunTimeNow();
    return {m_anchorWall.epochMs + m_sinceAnchorMs, m_anchorWall.offsetSec};
}

// Moves the time that Now gives, so it has to run before a tick's sample is stamped. Across the
// wrap, a last clock of 4,294,967,000 and a new one of 200 add 496 ms.
void RunRecording::FollowClock(common::ClockMs tickTime) {
    if (!m_anchored) {
        m_anchored = true;
        m_anchorWall = runs::RunTimeNow();
        m_sinceAnchorMs = 0;
    } else {
        // Unsigned, so the clock's wrap after 49.7 days counts as the time it is.
        m_sinceAnchorMs +=
            static_cast<std::uint32_t>(tickTime) - static_cast<std::uint32_t>(m_lastTickClock);
    }
    m_lastTickClock = tickTime;
    // The control clock stands still while the computer sleeps: the wall clock far ahead of it
    // takes over, and the sleep shows in the run as the gap it was.
    const runs::RunTime wall = runs::RunTimeNow();
    // Only a lead counts: a wall clock set back gives a negative difference and changes nothing.
    // After ten minutes of sleep the lead is about 600,000 ms, so the anchor moves and run time
    // jumps forward; a lead of exactly 60,000 ms is still left alone.
    if (wall.epochMs - (m_anchorWall.epochMs + m_sinceAnchorMs) > kMostWallLeadMs) {
        m_anchorWall = wall;
        m_sinceAnchorMs = 0;
    }
}

std::string RunRecording::ReportFolder() const {
    return runs::EndOfRunReports::DefaultFolderFor(m_storePath.toStdString());
}

void RunRecording::Finish() {
    // Ended before the flush, so the run's end is among what gets written and its report, if
    // wanted, is already asked for when Drain waits.
    if (m_recorder.CurrentRun() != 0) End(runs::EndHow::kEnded);
    if (!m_unfinishedClosed) {
        m_recorder.CloseUnfinishedRuns();
        m_unfinishedClosed = true;
    }
    if (auto error = m_recorder.Flush()) emit notice(*error);
    // A report asked for at the last run's end is finished before Thermokit goes.
    m_endReports.Drain();
}

// A snapshot taken as a new run begins. A run continued from the journal does not come through
// here and keeps the description it was stored with.
runs::RunStart RunRecording::Describe(const std::string& startedBy, Source source) const {
    const control::OperatorChoices& choices = m_furnace.Choices();
    control::OperatorFields& fields = m_furnace.Fields();
    runs::RunStart start;
    start.time = Now();
    start.boardSerial = m_furnace.BoardSerial().toStdString();
    static constexpr char kTypes[] = "EJKNT";
    // Index 0 gives "E" and 2 gives "K"; an index outside 0 to 4 leaves the type empty.
    if (choices.thermocoupleIndex >= 0 && choices.thermocoupleIndex < 5) {
        start.thermocouple = std::string(1, kTypes[choices.thermocoupleIndex]);
    }
    // A program can be loaded while a log, tuning or manual run begins, so its title and text go
    // only into runs it started.
    if (startedBy == "program") {
        start.programTitle = m_furnace.Station().Cycle().Program().FileTitle();
        start.programPath = m_programPath;
        start.programText = m_programText;
    }
    start.pidText =
        "Kp=" + fields.kp.Caption() + " Ti=" + fields.ti.Caption() + " Td=" + fields.td.Caption();
    if (choices.gainScheduling) start.pidText += " (gain schedule on)";
    // The limit in force as the door checks every setpoint against it.
    start.settingsText = "Over-temperature limit=" + Number(m_furnace.Door().TemperatureLimit()) +
                         "\nHoldback band=" + Number(choices.holdbackBand) +
                         "\nCycle time=" + std::to_string(choices.cycleTimeIndex) +
                         "\nZero=" + fields.adcZero.Caption() +
                         "\nGain=" + fields.adcGain.Caption() + "\n";
    start.startedBy = startedBy;
    start.source = SourceText(source);
    return start;
}

void RunRecording::Begin(const std::string& startedBy, Source source) {
    // A run taken up goes on; runs a crash left open are closed once a run is current (the
    // current one is the one they spare).
    if (source == Source::kJournal) {
        // Cleared whether or not the stored run can be continued; if it cannot, the code below
        // begins a new run instead.
        m_takingUp = false;
        const auto unfinished = m_recorder.LastUnfinished();
        if (unfinished && m_recorder.ContinueRun(*unfinished, Now(), "journal")) {
            m_startedBy = startedBy;
            m_lastFault.reset();
            // Has to come before the stored figures are put back, since it sets the start to now
            // and clears the rest.
            ResetFigures();
            // The figures go on from what the run had before Thermokit was gone.
            if (const auto& before = m_recorder.LastUnfinishedSummary();
                before && before->id == *unfinished) {
                // The old start time is kept, so the time away counts in the duration: begun at
                // 10:00, away from 10:30 to 10:40 and ended at 11:00 makes 60 minutes.
                m_beganMs = before->start.time.epochMs;
                m_topC = before->topTemp;
                m_powerPercentSeconds = before->powerPercentSeconds;
            }
            m_recorder.CloseUnfinishedRuns();
            m_unfinishedClosed = true;
            return;
        }
    }
    m_recorder.BeginRun(Describe(startedBy, source));
    if (!m_unfinishedClosed) {
        m_recorder.CloseUnfinishedRuns();
        m_unfinishedClosed = true;
    }
    m_startedBy = startedBy;
    m_lastFault.reset();
    ResetFigures();
}

// m_lastPower is left as it is: it follows the ticks, and the next interval still needs it.
void RunRecording::ResetFigures() {
    m_beganMs = Now().epochMs;
    m_topC.reset();
    m_firstSampleMs.reset();
    m_powerPercentSeconds = 0.0;
}

void RunRecording::End(runs::EndHow how, const std::string& text) {
    // Read before EndRun, because the id is needed afterwards for the report and the signal.
    const std::int64_t id = m_recorder.CurrentRun();
    // Callers may therefore end a run without checking that one is on.
    if (id == 0) return;
    runs::RunEnd end;
    end.time = Now();
    end.how = how;
    end.text = text;
    m_recorder.EndRun(end);
    // With this empty, a stop event that follows finds no run of its own to end.
    m_startedBy.clear();
    m_lastFault.reset();
    EndedRun ended;
    ended.id = id;
    ended.how = how;
    ended.text = text;
    ended.durationMs = end.time.epochMs - m_beganMs;
    ended.topC = m_topC;
    ended.powerPercentSeconds = m_powerPercentSeconds;
    const double watts = m_furnace.Choices().ratedHeaterWatts;
    // Percent-seconds over 100, times watts, are joules, and 3.6e6 joules make a kWh. Half power
    // for an hour is 180,000 percent-seconds, which at 2000 W gives 1 kWh.
    if (watts > 0) ended.energyKwh = m_powerPercentSeconds / 100.0 * watts / 3.6e6;
    // The report is written off this thread, once the recorder has the run's last rows.
    if (m_furnace.Choices().reportAtRunEnd)
        m_endReports.Request(id, ReportOptions(), ReportFolder());
    emit runEnded(ended);
}

// Makes way for a program or tuning run. The run ends as stopped even with a fault latched, and a
// run begun by a program or by tuning is not touched.
void RunRecording::EndLesserRun() {
    if (m_recorder.CurrentRun() != 0 && (m_startedBy == "manual" || m_startedBy == "log")) {
        End(runs::EndHow::kStopped);
    }
}

// Without a current run the note is dropped, so OnEvent must call Begin before it and End after
// it. The temperature is the last tick's, or 0 before the first tick.
void RunRecording::Note(std::string_view kind, std::string text, Source source) {
    if (m_recorder.CurrentRun() == 0) return;
    runs::RunEvent e;
    e.time = Now();
    e.kind = std::string(kind);
    e.text = std::move(text);
    e.source = SourceText(source);
    e.temperature = m_lastTemperature;
    m_recorder.Event(e);
}

void RunRecording::OnEvent(const station::Event& e) {
    namespace ev = runs::event;
    const bool faultSinceStart = m_lastFault.has_value();
    // The same stop gets a different end depending on the fault: latched and not yet acknowledged,
    // the run ends as a fault, otherwise as stopped.
    const auto endAfterStop = [&](const std::string& text) {
        if (faultSinceStart) {
            End(runs::EndHow::kFault, m_lastFault->text);
        } else {
            End(runs::EndHow::kStopped, text);
        }
    };
    switch (e.kind) {
        case EventKind::kProgramLoaded: {
            m_programPath = e.path;
            m_programText.clear();
            QFile file(QString::fromStdString(e.path));
            // The text is read at loading, so a later edit of the file does not change what the
            // run stores. A file that cannot be opened leaves the text empty and the path kept.
            if (file.size() <= kMaxProgramBytes && file.open(QIODevice::ReadOnly)) {
                m_programText = file.readAll().toStdString();
            }
            if (e.source == Source::kJournal) m_takingUp = true;
            break;
        }
        case EventKind::kProgramStarted:
            if (m_takingUp && e.source == Source::kJournal) {
                Begin("program", Source::kJournal);
            } else {
                EndLesserRun();
                Begin("program", e.source);
            }
            Note(ev::kRow, "Row " + std::to_string(e.row), e.source);
            break;
        case EventKind::kProgramHeld:
            // A program put back on hold takes up its run here, before the note that needs one.
            if (m_takingUp && e.source == Source::kJournal) Begin("program", Source::kJournal);
            Note(ev::kHold, e.text.empty() ? "Held" : e.text, e.source);
            break;
        case EventKind::kProgramResumed:
            Note(ev::kResume, "Resumed at row " + std::to_string(e.row), e.source);
            break;
        case EventKind::kProgramRow:
            Note(ev::kRow, "Row " + std::to_string(e.row), e.source);
            break;
        case EventKind::kStartScheduled:
        case EventKind::kStartCancelled:
        case EventKind::kDelayedStartBegan:
            break;  // a run begins when its program starts
        case EventKind::kProgramFinished:
            // A program's end closes only a run that a program began.
            if (m_startedBy == "program") End(runs::EndHow::kFinished);
            break;
        case EventKind::kProgramStopped:
            if (m_startedBy == "program") endAfterStop({});
            break;
        case EventKind::kLogStarted:
            // A log started during another run is just a note in that run.
            if (m_recorder.CurrentRun() == 0) Begin("log", e.source);
            Note(ev::kLogStarted, e.text, e.source);
            break;
        case EventKind::kLogResumed:
            if (m_recorder.CurrentRun() == 0) Begin("log", e.source);
            Note(ev::kLogStarted, e.text, e.source);
            break;
        case EventKind::kLogStopped:
            Note(ev::kLogStopped, e.error ? e.error->message : e.text, e.source);
            if (m_startedBy == "log") endAfterStop(e.error ? e.error->message : std::string());
            break;
        case EventKind::kFaultLatched:
            if (e.fault) {
                Note(ev::kFault, e.fault->text, e.source);
                m_lastFault = e.fault;
                // Only a manual run ends at the fault itself. Program, log and tuning runs wait
                // for their own stop event, which then finds m_lastFault set.
                if (m_startedBy == "manual") End(runs::EndHow::kFault, e.fault->text);
            }
            break;
        case EventKind::kFaultAcknowledged:
            Note(ev::kAck, e.fault ? e.fault->text : std::string(), e.source);
            // From here on a stop counts as an ordinary one again.
            m_lastFault.reset();
            break;
        case EventKind::kLinkLost:
            Note(ev::kLinkLost, e.text + " (power last sent " + Number(e.value) + " %)", e.source);
            break;
        case EventKind::kLinkRestored:
            Note(ev::kLinkRestored, "after " + Number(double(e.durationMs) / 1000.0) + " s",
                 e.source);
            break;
        case EventKind::kControlAway:
            Note(ev::kNote, "control was away " + Number(double(e.durationMs) / 1000.0) + " s",
                 e.source);
            break;
        case EventKind::kTuningStarted:
            EndLesserRun();
            Begin("tuning", e.source);
            break;
        case EventKind::kTuningEnded:
            if (m_startedBy == "tuning") {
                if (e.ok) {
                    End(runs::EndHow::kFinished);
                } else {
                    endAfterStop(e.text);
                }
            }
            break;
        case EventKind::kModeChanged:
            Note(ev::kMode, std::string(control::PowerModeName(e.mode)), e.source);
            if (m_startedBy == "manual" && e.mode == control::PowerMode::kOff) endAfterStop({});
            break;
        case EventKind::kSetpointChanged:
            Note(ev::kSetpoint, Number(e.value) + " °C", e.source);
            break;
        case EventKind::kPowerChanged:
            Note(ev::kNote, "manual power " + Number(e.value) + " %", e.source);
            break;
        case EventKind::kFaultConditionCleared:
        case EventKind::kValuesChanged:
            break;
    }
}

void RunRecording::OnTick(const control::TickResult& tick) {
    FollowClock(tick.tickTime);
    m_lastTemperature = tick.processTemp;
    if (m_recorder.CurrentRun() == 0) {
        // Kept up between runs too, so a run begun by an event has its first interval counted with
        // the power already being sent.
        m_lastPower = tick.outputPower;
        // Heat by hand with nothing else on record: a manual run.
        if (!m_furnace.Connected() || tick.powerMode == control::PowerMode::kOff ||
            tick.outputPower <= 0.0) {
            return;
        }
        // Goes on below, so the tick that began the run is also its first sample.
        Begin("manual", Source::kFurnace);
    }
    // The power sent in the tick before was applied for this tick's interval.
    m_powerPercentSeconds += m_lastPower * double(tick.tickInterval) / 1000.0;
    // Must follow the sum above, which needs the earlier value: 40 % sent last time over a 1500 ms
    // interval adds 60 percent-seconds, whatever this tick sends.
    m_lastPower = tick.outputPower;
    if (!m_topC || tick.processTemp > *m_topC) m_topC = tick.processTemp;
    runs::RunSample s;
    s.time = Now();
    // The zero point for CurrentRunElapsedMs, taken from the stored sample's own time so that both
    // agree.
    if (!m_firstSampleMs) m_firstSampleMs = s.time.epochMs;
    s.ambient = tick.ambientTemp;
    s.process = tick.processTemp;
    s.setpoint = tick.setpoint;
    s.power = tick.outputPower;
    // One bit for each relay: 1 for relay 1, 2 for relay 2, 3 for both.
    s.relays = (tick.relays.relay1On ? 1 : 0) | (tick.relays.relay2On ? 2 : 0);
    s.programRow = tick.programState == control::ProgramState::kNotLoaded ? 0 : tick.programRow;
    s.phase = PhaseOf(tick, m_furnace.Station().Cycle().Program().StatusText());
    m_recorder.Sample(s);
}

}  // namespace tk::furnace
