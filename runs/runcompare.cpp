/*
 * Compares a live firing with a reference curve and a finished run with an earlier one, and puts
 * the results into words. CompareWithReference reads the reference's temperature through CurveAt,
 * then looks for the minute at which the reference had the live temperature; ReferenceLeadText
 * words that result. PlannedCurve builds such a curve from a program's rows. EffortNote works on
 * run totals instead of curves. Nothing is kept between calls, and curve points are expected in
 * order of minutes.
 */
#include "runs/runcompare.h"

#include <cmath>
#include <cstdio>

namespace tk::runs {

std::optional<double> CurveAt(std::span<const CurvePoint> curve, double minutes) {
    if (curve.empty() || !std::isfinite(minutes)) return std::nullopt;
    if (minutes < curve.front().minutes || minutes > curve.back().minutes) return std::nullopt;
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        const CurvePoint& a = curve[i];
        const CurvePoint& b = curve[i + 1];
        if (minutes > b.minutes) continue;
        // Avoids a division by zero when the first two points share a minute: the second one's
        // temperature is given. At a later step the stretch before it matches first, so the
        // temperature before the step is given.
        if (b.minutes <= a.minutes) return b.temperature;
        const double share = (minutes - a.minutes) / (b.minutes - a.minutes);
        return a.temperature + share * (b.temperature - a.temperature);
    }
    // Reached by a curve of a single point asked for exactly its own minute.
    return curve.back().temperature;
}

namespace {

int Direction(double from, double to) { return to > from ? 1 : (to < from ? -1 : 0); }

// The reference's direction at a minute: of the stretch it lies on, or of the nearest stretch
// before it that moves.
int DirectionAt(std::span<const CurvePoint> curve, double minutes) {
    // Flat stretches leave the direction as it was, so a soak after a climb still counts as
    // rising. At a joint the stretch that begins there decides. Stays 0 when nothing has moved
    // yet.
    int direction = 0;
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        if (curve[i].minutes > minutes) break;
        const int d = Direction(curve[i].temperature, curve[i + 1].temperature);
        if (d != 0) direction = d;
    }
    return direction;
}

}  // namespace

std::optional<ReferenceLead> CompareWithReference(std::span<const CurvePoint> curve, double nowMin,
                                                  double liveC, int trend) {
    if (curve.size() < 2 || !std::isfinite(liveC)) return std::nullopt;
    const auto there = CurveAt(curve, nowMin);
    if (!there) return std::nullopt;
    ReferenceLead lead;
    lead.deltaC = liveC - *there;
    // With a direction of 0 after both sources, stretches of either direction are accepted below.
    const int direction = trend != 0 ? (trend > 0 ? 1 : -1) : DirectionAt(curve, nowMin);
    std::optional<double> best;
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        const CurvePoint& a = curve[i];
        const CurvePoint& b = curve[i + 1];
        const int d = Direction(a.temperature, b.temperature);
        // Skipping flat stretches also keeps the division by the temperature difference below away
        // from zero.
        if (d == 0 || (direction != 0 && d != direction)) continue;
        const double low = std::min(a.temperature, b.temperature);
        const double high = std::max(a.temperature, b.temperature);
        if (liveC < low || liveC > high) continue;
        const double share = (liveC - a.temperature) / (b.temperature - a.temperature);
        // For a stretch from 20 °C at 0 min to 620 °C at 60 min, a live 320 °C gives a share of
        // 0.5 and minute 30. With now at 25 the run is 5 min ahead, and deltaC is 320 - 270 = +50.
        const double at = a.minutes + share * (b.minutes - a.minutes);
        if (!best || std::fabs(at - nowMin) < std::fabs(*best - nowMin)) best = at;
    }
    if (best) lead.aheadMin = *best - nowMin;
    return lead;
}

std::string ReferenceLeadText(const ReferenceLead& lead) {
    char text[96];
    // A tenth of a degree either side of zero reads as +0.0, never as -0.0.
    const double delta = std::fabs(lead.deltaC) < 0.05 ? 0.0 : lead.deltaC;
    std::snprintf(text, sizeof text, "%+.1f °C", delta);
    std::string words = text;
    if (!lead.aheadMin) return words + " from reference";
    const long minutes = std::lround(std::fabs(*lead.aheadMin));
    if (minutes == 0) return words + ", on time with reference";
    std::snprintf(text, sizeof text, ", %ld min %s reference", minutes,
                  *lead.aheadMin > 0 ? "ahead of" : "behind");
    return words + text;
}

std::vector<CurvePoint> PlannedCurve(std::span<const std::pair<double, double>> rows) {
    std::vector<CurvePoint> curve;
    double minutes = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows of (20, 60), (620, 30), (620, 0) give the points (0, 20), (60, 620), (90, 620).
        curve.push_back({minutes, rows[i].first});
        // The last row, or a row of no time, ends the program.
        if (i + 1 == rows.size() || rows[i].second <= 0.0) break;
        minutes += rows[i].second;
    }
    return curve;
}

std::optional<std::string> EffortNote(const RunEffort& run, const RunEffort& reference) {
    std::optional<double> moreEnergy;
    if (run.finished && reference.finished && reference.powerPercentSeconds > 0.0) {
        const double share = run.powerPercentSeconds / reference.powerPercentSeconds - 1.0;
        if (share > kMoreEnergyShare) moreEnergy = share;
    }
    std::optional<double> moreTime;
    std::size_t worstRow = 0;
    // Only rows that both runs have are compared.
    const std::size_t rows = std::min(run.rowMinutes.size(), reference.rowMinutes.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const double mine = run.rowMinutes[r];
        const double theirs = reference.rowMinutes[r];
        if (mine <= 0.0 || theirs <= 0.0) continue;
        const double share = mine / theirs - 1.0;
        // Keeps the worst row alone; on a tie the earlier one stays. 66 min against 55 is a share
        // of 0.2 and reads as "20 % more time".
        if (share > kMoreTimeShare && (!moreTime || share > *moreTime)) {
            moreTime = share;
            worstRow = r + 1;
        }
    }
    if (!moreEnergy && !moreTime) return std::nullopt;
    const auto percent = [](double share) { return std::to_string(std::lround(share * 100.0)); };
    std::string note = "needed ";
    if (moreEnergy) note += percent(*moreEnergy) + " % more energy";
    if (moreEnergy && moreTime) note += " and ";
    if (moreTime) note += percent(*moreTime) + " % more time in row " + std::to_string(worstRow);
    note += " than run " + std::to_string(reference.id) +
            " with the same program: worn elements or a failing relay?";
    return note;
}

}  // namespace tk::runs
