#include "ui/runslink.h"

#include <QCoreApplication>
#include <QWidget>

namespace tk::ui {

runs::ReportOptions ReportOptionsOf(furnace::Furnace& furnace) {
    if (furnace::RunRecording* recording = furnace.Runs()) return recording->ReportOptions();
    runs::ReportOptions options;
    options.version = QCoreApplication::applicationVersion().toStdString();
    options.settingsPath = furnace.SettingsPath().toStdString();
    options.ratedWatts = furnace.Choices().ratedHeaterWatts;
    options.pricePerKwh = furnace.Choices().pricePerKwh;
    return options;
}

void ShowRunsWindow(RunsView& view, QWidget& owner, furnace::Furnace& furnace,
                    ErrorPresenter& errors) {
    furnace::RunRecording* recording = furnace.Runs();
    if (!view.window) {
        if (!recording) {
            common::ActionError error;
            error.action = "show the runs";
            error.reason = "no run store";
            error.message = "Runs are not recorded in this session (no run store was given).";
            errors.Show(error);
            return;
        }
        runs::RunStoreOpened opened = runs::RunStore::Open(recording->StorePath().toStdString());
        if (!opened.store) {
            if (opened.error) errors.Show(*opened.error);
            return;
        }
        view.store = std::move(opened.store);
        auto* window = new RunsWindow(*view.store, ReportOptionsOf(furnace), &owner);
        window->setWindowFlag(Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle(QObject::tr("Runs"));
        window->setObjectName(QStringLiteral("RunsWindow"));
        window->resize(980, 620);
        QObject::connect(window, &RunsWindow::failed, &owner, [&errors](const QString& message) {
            common::ActionError error;
            error.action = "runs";
            error.message = message.toStdString();
            errors.Show(error);
        });
        // The recorder's writer says when rows reached the file: the window follows the run.
        QObject::connect(&recording->Recorder(), &runs::Recorder::written, window,
                         &RunsWindow::Refresh);
        view.window = window;
    }
    view.window->Refresh();
    if (recording && recording->CurrentRun() != 0) view.window->SelectRun(recording->CurrentRun());
    view.window->show();
    view.window->raise();
    view.window->activateWindow();
}

}  // namespace tk::ui
