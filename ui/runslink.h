#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "furnace/furnace.h"
#include "runs/runreport.h"
#include "runs/runstore.h"
#include "ui/errorpresenter.h"
#include "ui/runswindow.h"

class QWidget;

namespace tk::ui {

/// The runs window of one furnace and the store connection it reads (on the window's thread).
struct RunsView {
    std::unique_ptr<runs::RunStore> store;
    QPointer<RunsWindow> window;
};

/// What a report says beyond the run: Thermokit's version and the settings file.
runs::ReportOptions ReportOptionsOf(furnace::Furnace& furnace);

/// "Runs": the window made the first time over owner on the furnace's run store (which it then
/// follows as runs are recorded), shown and brought to the front with the current run selected.
/// A furnace that records no runs, or a store that cannot be opened, is told through errors.
void ShowRunsWindow(RunsView& view, QWidget& owner, furnace::Furnace& furnace,
                    ErrorPresenter& errors);

}  // namespace tk::ui
