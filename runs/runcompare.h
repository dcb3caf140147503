#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tk::runs {

/// A point of a reference curve: minutes from the reference's start and its temperature.
struct CurvePoint {
    double minutes = 0.0;
    double temperature = 0.0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

/// How the live run stands against its reference at `nowMin` minutes after both started.
struct ReferenceLead {
    double deltaC = 0.0;  // live temperature minus the reference's at the same minute
    // Minutes the live run is ahead of the reference (negative: behind): when the reference
    // reached the live temperature on the same side of its curve, less now. Empty when the
    // reference never passes through the live temperature that way.
    std::optional<double> aheadMin;
};

/// The reference's temperature at a minute, linear between its points; empty outside the curve.
std::optional<double> CurveAt(std::span<const CurvePoint> curve, double minutes);

/// The live run against the reference. trend: +1 the live temperature is rising, -1 falling,
/// 0 unknown (the reference's own direction at now is taken). A crossing counts only on a stretch
/// of the reference that moves the same way; the one nearest now wins. Empty when now lies
/// outside the reference or the reference has fewer than two points.
std::optional<ReferenceLead> CompareWithReference(std::span<const CurvePoint> curve, double nowMin,
                                                  double liveC, int trend = 0);

/// "+3.2 °C, 4 min ahead of reference", "-1.0 °C, 12 min behind reference", "+0.4 °C, on time
/// with reference", or "+5.0 °C from reference" without a crossing.
std::string ReferenceLeadText(const ReferenceLead& lead);

/// A program's planned curve from its rows (start temperature, minutes to the next row's): the
/// setpoint as the program would give it without holds or holdback.
std::vector<CurvePoint> PlannedCurve(std::span<const std::pair<double, double>> rows);

/// What a run needed, for comparing it with an earlier run of the same program.
struct RunEffort {
    std::int64_t id = 0;
    double powerPercentSeconds = 0.0;
    bool finished = false;           // the program ran to its end
    std::vector<double> rowMinutes;  // actual minutes per program row, 0 for a row not left
};

/// Compared with a run worth comparing with (same program), a note for the report when the run
/// needed more than 15 % more energy or more than 10 % more time in a row: "needed 22 % more
/// energy than run 14 with the same program: worn elements or a failing relay?". Energy is
/// compared only when both runs finished; a row's time only when both left the row.
std::optional<std::string> EffortNote(const RunEffort& run, const RunEffort& reference);

inline constexpr double kMoreEnergyShare = 0.15;
inline constexpr double kMoreTimeShare = 0.10;

}  // namespace tk::runs
