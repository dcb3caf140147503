#pragma once

#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "common/actionerror.h"
#include "control/autotune.h"
#include "control/gainassistant.h"
#include "control/operatorvalues.h"
#include "control/tickresult.h"
#include "station/events.h"

namespace tk::station {

class Station;

/// What the operator asks for: one autotune at settings.targetC, or (temperatures not empty) the
/// gain-schedule assistant at each temperature in turn, writing its file to schedulePath.
struct TuningRequest {
    control::AutotuneSettings settings;
    std::vector<double> temperatures;  // empty: one autotune at settings.targetC
    std::string schedulePath;          // the assistant's gain-schedule file
};

/// A tick of a tuning run, for the window: phase, cycle k of N, amplitude and period so far.
struct TuningProgress {
    control::AutotuneStep step;
    std::size_t index = 0;  // the assistant's temperature (0 for one autotune)
    std::size_t count = 1;
    double powerPct = 0.0;  // what the board received this tick
    double targetC = 0.0;   // the temperature being tuned
};

/// How a run ended. ok: result (one autotune) or schedule (the assistant, its file written) is
/// set. Otherwise reason says why it ended, in words for the operator; the heater is off.
struct TuningOutcome {
    bool ok = false;
    std::string reason;
    std::optional<control::TuneResult> result;
    std::optional<control::ProposedSchedule> schedule;
    // The furnace models the run identified, one per temperature tuned (from result->model, or
    // from each of the schedule's results), for the board's knowledge file.
    std::vector<control::FurnaceModel> models;
    // The model's predicted step (from the room to the target) under the proposed gains, with
    // its figures; empty where no model could be identified.
    std::optional<control::PredictedStep> predicted;
};

/// A tuning run on a station: while it runs, its relay output takes the place of PID in every
/// tick (after the safety watch, which may still force 0). A latched fault, a lost link, Abort
/// or the process passing target + margin end it with the heater off and the reason. Nothing else
/// (program, relay modes) is changed.
class Tuning final : public QObject {
    Q_OBJECT

public:
    explicit Tuning(Station& station, QObject* parent = nullptr);
    ~Tuning() override;

    /// Checks the request against the limit in force and the ambient reading before anything
    /// heats; an error says what is wrong and nothing starts.
    std::optional<common::ActionError> Start(const TuningRequest& request,
                                             Source source = Source::kWindow);
    /// Who started the run on (or the last one).
    Source StartedBy() const;
    /// The operator's Abort (or the link's loss, with its reason): the next tick sends 0.
    void Abort(const std::string& reason = "Aborted by the operator");
    bool Running() const;

signals:
    void progressed(const tk::station::TuningProgress& progress);
    void ended(const tk::station::TuningOutcome& outcome);

private:
    // The station's power guard while a run is on: the relay's power in place of PID.
    void OnTick(control::TickResult& result);
    void Finish(const std::string& reason, std::optional<control::TuneResult> result = {},
                std::optional<control::ProposedSchedule> schedule = {});

    struct Impl;
    Station& m_station;
    Impl* m_impl = nullptr;
};

/// A tuned value as the fields show it after "Apply" (and the command line prints it).
std::string TunedValueCaption(double value);

/// "Apply": the tuned values into the Kp, Ti and Td fields and the three "Use?" boxes ticked.
void ApplyTuneResult(const control::TuneResult& result, control::OperatorFields& fields,
                     control::OperatorChoices& choices);

/// The assistant's schedule: the factor fields and "Use?" boxes set; the caller loads the written
/// file into the cycle's gain table and turns gain scheduling on.
void ApplySchedule(const control::ProposedSchedule& schedule, control::OperatorFields& fields,
                   control::OperatorChoices& choices);

}  // namespace tk::station
