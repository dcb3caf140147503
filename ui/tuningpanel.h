#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "control/tickresult.h"
#include "furnace/furnace.h"
#include "ui/operatorpanels.h"

class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class ErrorPresenter;
class TuningChart;

/// The "Autotune" window's page: the operator's request (target, high and low
/// power, rule, time limit, margin, and the assistant's temperatures and file), Start, Start
/// assistant and Abort; while a run is active its phase, cycle, amplitude, period and the relay's
/// power; at its end the proposed gains beside the ones in use, the model's figures, the run with
/// the model's fit and the predicted step (or the assistant's schedule) with "Apply" and
/// "Discard", or why it ended without a result.
class TuningPanel final : public QObject {
    Q_OBJECT

public:
    /// What the tab shows.
    enum class View { kSetup, kRunning, kResult };

    /// The controls go onto page (the Autotune window's).
    TuningPanel(QWidget& page, furnace::Furnace& furnace, ErrorPresenter& errors,
                RequestFile requestFile, QObject* parent = nullptr);
    ~TuningPanel() override;

    View Showing() const;
    /// The page the controls are on.
    QWidget* Page() const;
    /// The line under the buttons: how the last run ended, or what was applied.
    QString StatusText() const;
    /// The file the operator chose for the assistant's schedule.
    void SetScheduleOutput(const QString& path);

private:
    QWidget* BuildSetup();
    QWidget* BuildRunning();
    QWidget* BuildResult();
    void Show(View view);
    void SetStatus(const QString& text, bool problem);

    std::optional<station::TuningRequest> ReadRequest(bool assistant);
    void StartRun(bool assistant);
    void OnProgressed(const station::TuningProgress& progress);
    void OnEnded(const station::TuningOutcome& outcome);
    void ShowResult(const control::TuneResult& result,
                    const std::optional<control::PredictedStep>& predicted);
    void ShowSchedule(const control::ProposedSchedule& schedule);
    // The window a little taller where the chart would be squeezed below its size.
    void GrowToShow();
    void Apply();
    void Discard();
    void FollowSetpoint(double setpoint);
    void Refuse(const QString& message);

    furnace::Furnace& m_furnace;
    station::Station& m_station;
    station::Tuning& m_tuning;
    const control::OperatorFields& m_fields;
    ErrorPresenter& m_errors;
    RequestFile m_requestFile;
    QWidget* m_page = nullptr;

    // The latest request sent, and the outcome on show until Apply or Discard.
    station::TuningRequest m_request;
    std::optional<station::TuningOutcome> m_outcome;
    bool m_abortRequested = false;  // the operator's Abort: its end is no surprise
    bool m_runShown = false;      // a run's progress is on show (from the tab or the command line)
    bool m_targetEdited = false;  // the target stops following the setpoint once typed over
    bool m_showing = false;       // a control is being set by the panel, not the operator

    QStackedWidget* m_stack = nullptr;
    QWidget* m_setupPage = nullptr;
    QWidget* m_runningPage = nullptr;
    QWidget* m_resultPage = nullptr;

    QDoubleSpinBox* m_target = nullptr;
    QDoubleSpinBox* m_high = nullptr;
    QDoubleSpinBox* m_low = nullptr;
    QComboBox* m_rule = nullptr;
    QDoubleSpinBox* m_timeLimit = nullptr;
    QDoubleSpinBox* m_margin = nullptr;
    QLineEdit* m_temperatures = nullptr;
    QLineEdit* m_output = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_startAssistant = nullptr;
    QLabel* m_status = nullptr;

    QLabel* m_runTitle = nullptr;
    QLabel* m_phase = nullptr;
    QLabel* m_cycle = nullptr;
    QLabel* m_measured = nullptr;
    QLabel* m_power = nullptr;
    QPushButton* m_abort = nullptr;

    QLabel* m_resultTitle = nullptr;
    QWidget* m_gains = nullptr;  // proposed beside in use, for one autotune
    QLabel* m_proposed[3] = {};
    QLabel* m_inUse[3] = {};
    QLabel* m_ultimate = nullptr;
    QLabel* m_prediction = nullptr;  // the predicted step's overshoot and settling
    QLabel* m_model = nullptr;       // the model's figures
    TuningChart* m_chart = nullptr;  // the run with the model's fit, and the predicted step
    QTableWidget* m_rows = nullptr;  // the assistant's schedule
    QLabel* m_factors = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_discard = nullptr;
};

}  // namespace tk::ui
