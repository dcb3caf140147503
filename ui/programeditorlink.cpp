/*
 * Ties the program editor to one furnace. The limits are copied in as values, while the running
 * program, the waiting start and the loading and starting are callbacks that ask the furnace again
 * at each call. Whatever changes the furnace goes through its door, and a refusal returns as text
 * for the editor or, for plain "Use", is shown through errors. The callbacks hold references, so
 * the furnace and the error presenter must outlive the editor.
 */
#include "ui/programeditorlink.h"

#include <QFileInfo>
#include <QWidget>
#include <algorithm>

namespace tk::ui {

control::ProgramLimits ProgramLimitsOf(const furnace::Furnace& furnace) {
    control::ProgramLimits limits;
    limits.overTemperatureLimit = furnace.Door().TemperatureLimit();
    const control::SensorRange range =
        control::ThermocoupleRange(furnace.Choices().thermocoupleIndex);
    limits.sensorMinC = range.minC;
    limits.sensorMaxC = range.maxC;
    const control::FurnaceKnowledge& known = furnace.Knowledge();
    if (known.Measured()) {
        // The slowest the furnace heats is near its top; the slowest it cools, near the room.
        limits.maxHeatRate = known.MaxHeatRateCPerHour(limits.overTemperatureLimit);
        // Asked at 100 °C, or at the limit itself where that is lower: a limit of 80 asks at 80,
        // one of 1200 at 100.
        limits.maxCoolRate = known.CoolRateCPerHour(std::min(100.0, limits.overTemperatureLimit));
    }
    return limits;
}

ProgramEditor* MakeProgramEditor(
    QWidget& owner, furnace::Furnace& furnace, std::function<void(const QString& path)> use,
    std::function<std::pair<bool, QString>(const QString& path)> useAndStart) {
    ProgramEditor::Options options;
    options.limits = ProgramLimitsOf(furnace);
    control::ControlCycle& cycle = furnace.Station().Cycle();
    // The capture refers to the furnace's own cycle, not to the local name, so it stays valid
    // after this function returns.
    options.runningProgram = [&cycle]() -> std::optional<RunningProgram> {
        control::SetpointProgram& program = cycle.Program();
        const control::ProgramState state = program.State();
        // A program on hold still counts as running; in other states there is no position to
        // report.
        if (state != control::ProgramState::kRunning && state != control::ProgramState::kHolding) {
            return std::nullopt;
        }
        const control::ProgramPosition at = program.Position();
        // Filled by position, so the order must match the fields of RunningProgram. The table is
        // copied, which makes the result a snapshot.
        return RunningProgram{QString::fromStdString(program.FileTitle()), program.Table(),
                              at.segment, at.remainingMs, at.holding};
    };
    options.use = std::move(use);
    options.useAndStartAtTemperature = std::move(useAndStart);
    station::Commands& door = furnace.Door();
    // The delayed start goes through the door as "Load program" does, then waits there.
    options.useAndStartAt = [&door](const QString& path, const QDateTime& when,
                                    bool atTemperature) -> std::pair<bool, QString> {
        const QString title = QFileInfo(path).fileName();
        // Loading comes first, and a refusal ends here, so no start is set for a program that was
        // not loaded.
        const station::ActionResult loaded =
            door.LoadProgram(path, title, station::Source::kWindow);
        if (!loaded.Ok()) return {false, QString::fromStdString(loaded.error->message)};
        const station::ActionResult set =
            door.StartProgramAt(when, atTemperature, station::Source::kWindow);
        if (!set.Ok()) {
            // The new program stays loaded when only the start is refused, and the text says so.
            // Both values go into one arg call: with chained calls, a "%1" in the file name would
            // be filled with the reason.
            return {false, QStringLiteral("Loaded %1; no start set: %2")
                               .arg(title, QString::fromStdString(set.Reason()))};
        }
        return {true, QStringLiteral("Loaded %1. %2").arg(title, QString::fromStdString(set.note))};
    };
    options.waitingStart = [&door]() -> QString {
        const auto& waiting = door.WaitingStart();
        if (!waiting) return {};
        // Built from the clock at each call, so the time left is current whenever the editor asks.
        return QString::fromStdString(station::DelayedStartText(
            waiting->when, waiting->atTemperature, QDateTime::currentDateTimeUtc()));
    };
    options.cancelStart = [&door]() -> QString {
        const station::ActionResult cancelled = door.CancelDelayedStart(station::Source::kWindow);
        return cancelled.Ok() ? QStringLiteral("The waiting start is cancelled.")
                              : QString::fromStdString(cancelled.error->message);
    };
    // The owner deletes the editor as its child; the window flag makes it a separate window
    // instead of a widget drawn inside the owner.
    auto* editor = new ProgramEditor(std::move(options), &owner);
    editor->setWindowFlag(Qt::Window);
    return editor;
}

void ShowProgramEditor(ProgramEditor*& editor, QWidget& owner, furnace::Furnace& furnace,
                       ErrorPresenter& errors) {
    // The caller's pointer must be null before the first call; later calls reuse the same editor
    // and its callbacks.
    if (!editor) {
        editor = MakeProgramEditor(
            owner, furnace,
            [&furnace, &errors](const QString& path) {
                const station::ActionResult loaded = furnace.Door().LoadProgram(
                    path, QFileInfo(path).fileName(), station::Source::kWindow);
                if (!loaded.Ok()) errors.Show(*loaded.error);
            },
            [&furnace](const QString& path) -> std::pair<bool, QString> {
                // Through the door as "Load program" and Start are: checked the same way.
                station::Commands& door = furnace.Door();
                const station::ActionResult loaded =
                    door.LoadProgram(path, QFileInfo(path).fileName(), station::Source::kWindow);
                if (!loaded.Ok()) return {false, QString::fromStdString(loaded.error->message)};
                // Reached only once the file is loaded. If the start is refused, the program
                // remains loaded.
                const station::ActionResult started =
                    door.StartProgramAtTemperature(station::Source::kWindow);
                if (!started.Ok()) {
                    return {false, QStringLiteral("Loaded %1; not started: %2")
                                       .arg(QFileInfo(path).fileName(),
                                            QString::fromStdString(started.Reason()))};
                }
                return {true,
                        QStringLiteral("Loaded %1 and started it: %2")
                            .arg(QFileInfo(path).fileName(), QString::fromStdString(started.note))};
            });
    }
    // Repeated at each showing because the editor keeps a copy, which does not follow a changed
    // limit or thermocouple type.
    editor->SetLimits(ProgramLimitsOf(furnace));
    editor->show();
    editor->raise();
    editor->activateWindow();
}

}  // namespace tk::ui
