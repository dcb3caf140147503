#pragma once

#include "common/alarmsettings.h"
#include "common/networksettings.h"
#include "common/valuefield.h"
#include "control/pid.h"
#include "control/program.h"
#include "control/relays.h"
#include "control/supervisor.h"

namespace tk::control {

/// The sixteen click-to-edit values of the main window: their captions are the stored values,
/// read by the control cycle, written by the settings file and shown by the window's fields.
struct OperatorFields {
    using Check = common::FieldCheck;
    common::ValueField manualPower{"0", Check::kManualPower};  // Label32, "Power control"
    common::ValueField adcZero{"16000", Check::kAdcZero};      // Label10, "Zero:"
    common::ValueField adcGain{"472", Check::kAdcGain};        // Label11, "Gain:"
    common::ValueField adcSamples{"500", Check::kAdcSamples};  // Label12, "Samples:"
    common::ValueField logSkip{"1", Check::kLogSkip};          // Label17, "Skip values:"
    common::ValueField manualSetpoint{"0", Check::kNone};      // Label33, "Manual setpoint (°C):"
    common::ValueField kp{"0", Check::kNonNegative};           // Label39
    common::ValueField ti{"100", Check::kIntegralTime};        // Label40
    common::ValueField td{"1", Check::kNonNegative};           // Label41
    common::ValueField gsKp{"0", Check::kNonNegative};         // Label45
    common::ValueField gsTi{".01", Check::kIntegralTime};      // Label46
    common::ValueField gsTd{"0.1", Check::kNonNegative};       // Label47
    common::ValueField relay1Threshold1{"0", Check::kNone};    // Label48
    common::ValueField relay1Threshold2{"0", Check::kNone};    // Label49
    common::ValueField relay2Threshold1{"0", Check::kNone};    // Label50
    common::ValueField relay2Threshold2{"0", Check::kNone};    // Label52
};

/// The operator's choices in lists, option buttons and check boxes that the cycle reads; the
/// window keeps them in step with its controls.
struct OperatorChoices {
    int cycleTimeIndex = -1;    // Combo1: -1 while nothing is selected
    int thermocoupleIndex = 2;  // Combo8: 0 E, 1 J, 2 K, 3 N, 4 T
    PowerMode powerMode = PowerMode::kOff;
    bool useP = false;            // Check7
    bool useI = false;            // Check8
    bool useD = false;            // Check9
    bool gainScheduling = false;  // Check11 checked
    // Relay modes and the rows of their condition lists; thresholds come from the fields.
    RelaySettings relay1;
    RelaySettings relay2;
    // Beyond the window's first controls, kept in config.ini after its 50th record.
    double holdbackBand = kDefaultHoldbackBand;  // degrees C around the setpoint (row flag 32)
    SupervisorSettings safety;
    common::NetworkSettings network;  // telemetry to an MQTT broker
    common::AlarmSettings alarms;     // how alarms reach a person
    // What a run cost and its report: the heater's rated power at 100 % (0: not set), the price
    // of a kWh (0: no cost), and a report written beside the run store at each run's end.
    double ratedHeaterWatts = 0.0;
    double pricePerKwh = 0.0;
    bool reportAtRunEnd = false;
};

}  // namespace tk::control
