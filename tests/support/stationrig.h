#pragma once

#include <QCoro/QCoroTask>
#include <utility>

#include "common/clock.h"
#include "control/operatorvalues.h"
#include "device/boardlink.h"
#include "station/station.h"
#include "support/simtransport.h"

namespace tk::testing {

// One furnace as the station runs it against the virtual board in the test's own process, on a
// manual clock: the operator's values, the board and its link, the station talking through it.
// Test fixtures derive from it and go on from there (the board following the clock, the
// station's load, their own listeners).
struct StationRig {
    explicit StationRig(sim::BoardSettings settings = {})
        : board(std::move(settings)), link(&board), station(clock, fields, choices) {
        station.Cycle().SetLink(&link);
    }

    // count ticks, stepMs of the clock apart, each to its end.
    void Ticks(int count, common::ClockMs stepMs = 500) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(stepMs);
            QCoro::waitFor(station.Cycle().RunTicks());
        }
    }

    common::ManualClock clock{1000};
    SimTransport board;
    device::BoardLink link;
    control::OperatorFields fields;
    control::OperatorChoices choices;
    station::Station station;
};

}  // namespace tk::testing
