#pragma once

#include <QString>
#include <functional>

#include "control/programedit.h"
#include "furnace/furnace.h"
#include "ui/errorpresenter.h"
#include "ui/programeditor.h"

class QWidget;

namespace tk::ui {

/// What the program editor checks a program against on this furnace: the over-temperature limit
/// in force, the thermocouple type's range, and the heating and cooling rates where the furnace
/// has been measured (none for a furnace never measured: the editor then only warns).
control::ProgramLimits ProgramLimitsOf(const furnace::Furnace& furnace);

/// The program editor on this furnace, a window of its own over owner: its limits, the running
/// program it may not change, and "Use", which hands the saved file to use.
ProgramEditor* MakeProgramEditor(
    QWidget& owner, furnace::Furnace& furnace, std::function<void(const QString& path)> use,
    std::function<std::pair<bool, QString>(const QString& path)> useAndStart = {});

/// "Programs": the editor made the first time (into editor), then shown with the limits in force
/// and brought to the front. Its "Use" loads the saved file through the furnace's door as "Load
/// program" does; a refusal is shown through errors.
void ShowProgramEditor(ProgramEditor*& editor, QWidget& owner, furnace::Furnace& furnace,
                       ErrorPresenter& errors);

}  // namespace tk::ui
