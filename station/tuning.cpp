// A tuning run on a station. Placeholder until the run is wired into the tick.

#include "station/tuning.h"

#include "station/station.h"

namespace tk::station {

struct Tuning::Impl {};

Tuning::Tuning(Station& station, QObject* parent) : QObject(parent), m_station(station) {}

Tuning::~Tuning() { delete m_impl; }

std::optional<common::ActionError> Tuning::Start(const TuningRequest&) {
    common::ActionError error;
    error.action = "start the autotune";
    error.reason = "not available yet";
    error.message = "Autotune is not available yet.";
    return error;
}

void Tuning::Abort(const std::string&) {}

bool Tuning::Running() const { return false; }

void ApplyTuneResult(const control::TuneResult&, control::OperatorFields&,
                     control::OperatorChoices&) {}

void ApplySchedule(const control::ProposedSchedule&, control::OperatorFields&,
                   control::OperatorChoices&) {}

}  // namespace tk::station
