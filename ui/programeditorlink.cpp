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
        limits.maxCoolRate = known.CoolRateCPerHour(std::min(100.0, limits.overTemperatureLimit));
    }
    return limits;
}

ProgramEditor* MakeProgramEditor(QWidget& owner, furnace::Furnace& furnace,
                                 std::function<void(const QString& path)> use) {
    ProgramEditor::Options options;
    options.limits = ProgramLimitsOf(furnace);
    control::ControlCycle& cycle = furnace.Station().Cycle();
    options.runningProgram = [&cycle]() -> std::optional<RunningProgram> {
        control::SetpointProgram& program = cycle.Program();
        const control::ProgramState state = program.State();
        if (state != control::ProgramState::kRunning && state != control::ProgramState::kHolding) {
            return std::nullopt;
        }
        const control::ProgramPosition at = program.Position();
        return RunningProgram{QString::fromStdString(program.FileTitle()), program.Table(),
                              at.segment, at.remainingMs, at.holding};
    };
    options.use = std::move(use);
    auto* editor = new ProgramEditor(std::move(options), &owner);
    editor->setWindowFlag(Qt::Window);
    return editor;
}

void ShowProgramEditor(ProgramEditor*& editor, QWidget& owner, furnace::Furnace& furnace,
                       ErrorPresenter& errors) {
    if (!editor) {
        editor = MakeProgramEditor(owner, furnace, [&furnace, &errors](const QString& path) {
            const station::ActionResult loaded = furnace.Door().LoadProgram(
                path, QFileInfo(path).fileName(), station::Source::kWindow);
            if (!loaded.Ok()) errors.Show(*loaded.error);
        });
    }
    editor->SetLimits(ProgramLimitsOf(furnace));
    editor->show();
    editor->raise();
    editor->activateWindow();
}

}  // namespace tk::ui
