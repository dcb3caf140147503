/*
 * Models the furnace as gain, time constant, reading lag and dead time, and measures these figures
 * from a recorded run. IdentifyFurnace estimates starting values, then a simplex search replays
 * the record through ModelPlant until the model's reading follows the measured one.
 * FurnaceKnowledge keeps such models by temperature, beside full-power heating rates learnt tick
 * by tick, and answers questions on rates, holding power and expected rise from them, with fixed
 * figures as the fallback for some. The last part writes that knowledge as comma-separated text
 * and reads it back, refusing the whole file at the first bad line.
 */
#include "control/furnacemodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <sstream>

#include "common/atomicfile.h"

namespace tk::control {

namespace {

constexpr double kSecondsPerHour = 3600.0;

// Least-squares slope of y over x.
double Slope(const std::vector<std::pair<double, double>>& points) {
    // A slope of 0 stands for "no rate to be seen", so callers must test for it before dividing by
    // it.
    if (points.size() < 2) return 0.0;
    double mx = 0.0;
    double my = 0.0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0.0;
    double sxx = 0.0;
    for (const auto& [x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    // sxx is 0 when all x are equal, for example several samples with one time stamp; the division
    // would then give no number.
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

// Downhill simplex on a function of n variables; returns the best point found.
std::vector<double> Minimise(const std::function<double(const std::vector<double>&)>& cost,
                             std::vector<double> start, const std::vector<double>& steps,
                             int maxEvaluations) {
    const std::size_t n = start.size();
    std::vector<std::vector<double>> points(n + 1, start);
    std::vector<double> values(n + 1);
    // The simplex has n + 1 corners: the start itself and one corner moved by its step along each
    // axis. A step of 0 would leave the search flat in that variable.
    for (std::size_t i = 0; i < n; ++i) points[i + 1][i] += steps[i];
    int evaluations = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        values[i] = cost(points[i]);
        ++evaluations;
    }
    // The limit is tested between rounds only. A round that shrinks costs n + 2 evaluations, so
    // four variables and a limit of 600 can end at 605.
    while (evaluations < maxEvaluations) {
        std::vector<std::size_t> order(n + 1);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        const std::size_t best = order.front();
        const std::size_t worst = order.back();
        const std::size_t second = order[n - 1];
        // Stops when all corners cost nearly the same, relative to the best. The small constant
        // keeps the test usable when the best cost is 0, and a simplex whose corners are all
        // refused ends here too.
        if (std::abs(values[worst] - values[best]) <= 1e-9 * (std::abs(values[best]) + 1e-12)) {
            break;
        }
        // The centre leaves out the worst corner, because the moves below go along the line from
        // that corner through the middle of the others.
        std::vector<double> centre(n, 0.0);
        for (std::size_t i = 0; i <= n; ++i) {
            if (i == worst) continue;
            for (std::size_t k = 0; k < n; ++k) centre[k] += points[i][k] / static_cast<double>(n);
        }
        // Factor 1 is the worst corner and 0 the centre; negative factors lie beyond the centre.
        // With centre 2 and worst 5 in one variable, -1 gives -1, -2 gives -4, -0.5 gives 0.5 and
        // 0.5 gives 3.5.
        auto along = [&](double factor) {
            std::vector<double> p(n);
            for (std::size_t k = 0; k < n; ++k) {
                p[k] = centre[k] + factor * (points[worst][k] - centre[k]);
            }
            return p;
        };
        std::vector<double> reflected = along(-1.0);
        const double fr = cost(reflected);
        ++evaluations;
        // A new best suggests that the direction is good, so a step twice as long is tried; the
        // better of the two replaces the worst corner.
        if (fr < values[best]) {
            std::vector<double> expanded = along(-2.0);
            const double fe = cost(expanded);
            ++evaluations;
            if (fe < fr) {
                points[worst] = std::move(expanded);
                values[worst] = fe;
            } else {
                points[worst] = std::move(reflected);
                values[worst] = fr;
            }
        } else if (fr < values[second]) {
            points[worst] = std::move(reflected);
            values[worst] = fr;
        } else {
            // Contracts on the better side of the centre: towards the reflected point if that beat
            // the worst corner, otherwise towards the worst corner itself.
            std::vector<double> contracted = along(fr < values[worst] ? -0.5 : 0.5);
            const double fc = cost(contracted);
            ++evaluations;
            if (fc < std::min(fr, values[worst])) {
                points[worst] = std::move(contracted);
                values[worst] = fc;
            } else {
                // No point on the line helped, so every corner but the best moves halfway to the
                // best. The best keeps its value and needs no new evaluation.
                for (std::size_t i = 0; i <= n; ++i) {
                    if (i == best) continue;
                    for (std::size_t k = 0; k < n; ++k) {
                        points[i][k] = points[best][k] + 0.5 * (points[i][k] - points[best][k]);
                    }
                    values[i] = cost(points[i]);
                    ++evaluations;
                }
            }
        }
    }
    // The order taken at the top of the round is stale after a replacement, and the loop may have
    // ended on its limit, so the best is looked up afresh.
    const auto best = std::min_element(values.begin(), values.end()) - values.begin();
    return points[static_cast<std::size_t>(best)];
}

// Weighted squared error of the model's reading against a record; the approach and the relay
// cycles weigh the same however long each lasted.
struct FitData {
    // Not owned: the record must outlive this struct and hold at least one sample, since the
    // replay starts from its first temperature.
    const std::vector<ModelSample>* record = nullptr;
    std::size_t relayStart = 0;
    double ambientC = 0.0;
};

// Replays the record's powers through a ModelPlant and compares readings. An implausible model
// costs the largest double, which steers the simplex away from it; rms is not written in that
// case.
double FitCost(const FurnaceModel& model, const FitData& data, double* rms = nullptr) {
    if (!Plausible(model)) return std::numeric_limits<double>::max();
    const std::vector<ModelSample>& r = *data.record;
    const std::size_t n = r.size();
    const std::size_t approach = std::min(data.relayStart, n);
    // The first sample is the start and gives no error, so 100 samples with relayStart 40 give 39
    // approach errors weighing 1/39 each and 60 relay errors weighing 1/60 each.
    const double wApproach = approach > 1 ? 1.0 / static_cast<double>(approach - 1) : 0.0;
    const double wRelay = n > approach ? 1.0 / static_cast<double>(n - approach) : 0.0;
    ModelPlant plant(model, r.front().tempC);
    double cost = 0.0;
    double squares = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double dt = r[i + 1].timeS - r[i].timeS;
        // A sample's power is taken to hold until the next sample. Two samples with the same time
        // leave the plant where it is, but the error is still counted.
        if (dt > 0.0) plant.Advance(dt, r[i].powerPct);
        const double e = plant.ReadingC() - r[i + 1].tempC;
        cost += (i + 1 < approach ? wApproach : wRelay) * e * e;
        squares += e * e;
    }
    // The RMS is unweighted, in degrees over the whole record, so it is not the root of the cost.
    if (rms != nullptr) *rms = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
    // A cost that is not a number would break the ordering the simplex sorts by, so it becomes the
    // worst cost instead.
    return std::isfinite(cost) ? cost : std::numeric_limits<double>::max();
}

// The fit's variables: logarithms of gain and time constant (both positive), square roots of lag
// and dead time (both 0 or more).
FurnaceModel FromVariables(const std::vector<double>& x, double ambientC) {
    // The search may move freely over all real numbers, since the transforms keep the signs right:
    // -2 and 2 both give a lag of 4 s. A gain or time constant that overflows is caught by
    // Plausible in FitCost.
    FurnaceModel m;
    m.ambientC = ambientC;
    m.gainCPerPct = std::exp(x[0]);
    m.timeConstantS = std::exp(x[1]);
    m.lagS = x[2] * x[2];
    m.deadTimeS = x[3] * x[3];
    return m;
}

}  // namespace

double HeatRateCPerHour(const FurnaceModel& m, double tempC, double powerPct) {
    // Written as a negation so that a time constant that is not a number is refused as well.
    if (!(m.timeConstantS > 0.0)) return 0.0;
    // With gain 10 C/%, ambient 20 C and time constant 3600 s, 100 % at 520 C gives (1000 - 500) /
    // 3600 * 3600 = 500 C/h. Lag and dead time play no part: this is the settled rate.
    return (m.gainCPerPct * powerPct - (tempC - m.ambientC)) / m.timeConstantS * kSecondsPerHour;
}

double CoolRateCPerHour(const FurnaceModel& m, double tempC) {
    // Cooling is heating at no power with the sign turned, so it is positive above ambient and
    // negative below it.
    return -HeatRateCPerHour(m, tempC, 0.0);
}

double HoldPowerPct(const FurnaceModel& m, double tempC) {
    // At rest the gain times the power equals the rise above ambient: 520 C over 20 C ambient at
    // 10 C/% needs 50 %. The result is not limited to 0 to 100 %, so a temperature out of reach
    // gives more than 100.
    return m.gainCPerPct > 0.0 ? (tempC - m.ambientC) / m.gainCPerPct : 0.0;
}

bool Plausible(const FurnaceModel& m) {
    // Lag and dead time may be 0, gain and time constant may not, because other code divides by
    // them. The fit's RMS is not tested here; the file reader tests it itself.
    return std::isfinite(m.gainCPerPct) && std::isfinite(m.timeConstantS) &&
           std::isfinite(m.lagS) && std::isfinite(m.deadTimeS) && std::isfinite(m.ambientC) &&
           std::isfinite(m.atC) && m.gainCPerPct > 0.0 && m.timeConstantS > 0.0 && m.lagS >= 0.0 &&
           m.deadTimeS >= 0.0;
}

// ---- ModelPlant -----------------------------------------------------------------------------

ModelPlant::ModelPlant(const FurnaceModel& model, double startC)
    : m_model(model), m_lagS(model.lagS), m_loadC(startC), m_readingC(startC) {
    const double tau = model.timeConstantS;
    // Segment divides by the difference of time constant and lag, so equal values are moved apart:
    // 1000 s and 1000 s become 1000 s and 999.9 s. The model itself keeps its lag.
    if (m_lagS > 0.0 && std::abs(m_lagS - tau) < 1e-6 * tau) m_lagS = tau * (1.0 - 1e-4);
    // The plant is taken to have rested at startC since forever, so the power that holds this
    // temperature goes on acting until the first commanded power has passed the dead time. It also
    // means m_heat is never empty.
    m_heat.emplace_back(-std::numeric_limits<double>::infinity(), HoldPowerPct(model, startC));
}

std::pair<double, double> ModelPlant::Decays(double seconds) {
    // Steady sampling asks for the same few lengths again and again, and exp is the costly part of
    // a fit with hundreds of replays. The match is exact; a length that differs by rounding is
    // merely worked out again.
    for (const Decay& d : m_decays) {
        if (d.seconds == seconds) return {d.load, d.reading};
    }
    // The oldest entry is overwritten in turn. Entries hold for one time constant and one lag, so
    // changing either on a living plant would make them wrong.
    Decay& d = m_decays[m_nextDecay];
    m_nextDecay = (m_nextDecay + 1) % m_decays.size();
    d.seconds = seconds;
    d.load = std::exp(-seconds / m_model.timeConstantS);
    d.reading = m_lagS > 0.0 ? std::exp(-seconds / m_lagS) : 0.0;
    return {d.load, d.reading};
}

void ModelPlant::Segment(double seconds, double powerPct) {
    if (!(seconds > 0.0)) return;
    // The temperature the load would reach if this power went on: ambient 20 C, gain 10 C/% and 50
    // % in all give 520 C. The solution below is exact, so a long segment is as accurate as many
    // short ones.
    const double settle = m_model.ambientC + m_model.gainCPerPct * (powerPct + m_loadPowerPct);
    const auto [eLoad, eReading] = Decays(seconds);
    const double load0 = m_loadC - settle;
    m_loadC = settle + load0 * eLoad;
    // Without lag the reading is the load, and the formula below must not be reached because the
    // reading's decay is set to 0 here.
    if (m_lagS <= 0.0) {
        m_readingC = m_loadC;
        return;
    }
    // The reading of a first-order lag behind a load that decays exponentially toward settle.
    const double tau = m_model.timeConstantS;
    // With the load 500 C below settle, a time constant of 1000 s and a lag of 100 s, a is -500 *
    // 1000 / 900, about -555.6. The second term then makes the reading start where it stood, so
    // segments join without a jump.
    const double a = load0 * tau / (tau - m_lagS);
    m_readingC = settle + a * eLoad + (m_readingC - settle - a) * eReading;
}

void ModelPlant::Advance(double seconds, double powerPct) {
    if (!(seconds > 0.0)) return;
    // Only changes are stored, with the time they were commanded; the dead time is added on
    // reading them.
    if (m_heat.back().second != powerPct) m_heat.emplace_back(m_now, powerPct);
    const double dead = m_model.deadTimeS;
    const double end = m_now + seconds;
    double t = m_now;
    // Changes whose dead time has passed make the older entry obsolete, so the front is the power
    // acting at t. Dropping them before choosing next also ensures that next lies after t and the
    // loop moves on.
    while (t < end) {
        while (m_heat.size() > 1 && m_heat[1].first + dead <= t) m_heat.pop_front();
        // A segment must have one constant power, so it ends where the next change takes effect.
        // With 10 s dead time, a change at 100 s and an advance to 120 s, the old power runs to
        // 110 s and the new one from there.
        double next = end;
        if (m_heat.size() > 1) next = std::min(end, m_heat[1].first + dead);
        Segment(next - t, m_heat.front().second);
        t = next;
    }
    m_now = end;
}

std::vector<double> ModelResponse(const FurnaceModel& model,
                                  const std::vector<ModelSample>& record) {
    std::vector<double> reading;
    // An empty result means there was nothing to replay; otherwise there is one reading per
    // sample, the first being the record's own first temperature.
    if (record.empty() || !Plausible(model)) return reading;
    reading.reserve(record.size());
    ModelPlant plant(model, record.front().tempC);
    reading.push_back(plant.ReadingC());
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
        const double dt = record[i + 1].timeS - record[i].timeS;
        if (dt > 0.0) plant.Advance(dt, record[i].powerPct);
        reading.push_back(plant.ReadingC());
    }
    return reading;
}

// ---- Identification ---------------------------------------------------------------------------

Identification IdentifyFurnace(const std::vector<ModelSample>& record, std::size_t relayStart,
                               double ambientC, double atC) {
    Identification out;
    const std::size_t n = record.size();
    // Beyond the end means the run has no relay cycles; the whole record then counts as approach.
    relayStart = std::min(relayStart, n);
    if (n < 20) {
        out.reason = "The run is too short to measure the furnace.";
        return out;
    }
    for (const ModelSample& s : record) {
        if (!std::isfinite(s.timeS) || !std::isfinite(s.tempC) || !std::isfinite(s.powerPct)) {
            out.reason = "The run holds a reading that is not a number.";
            return out;
        }
    }
    // Without a known ambient the first reading takes its place, which is right only as far as the
    // run began with a cold furnace.
    if (!std::isfinite(ambientC)) ambientC = record.front().tempC;
    const double duration = record.back().timeS - record.front().timeS;

    // The relay cycles: from the first to the last switch to high power.
    std::vector<std::size_t> switches;
    // Starts at 1 at the earliest because each sample is compared with the one before it.
    for (std::size_t i = std::max<std::size_t>(relayStart, 1); i < n; ++i) {
        if (record[i].powerPct > record[i - 1].powerPct) switches.push_back(i);
    }
    double gain = 0.0;
    // Only a scale for the lag and dead time grid, used when there are too few switches to measure
    // a cycle.
    double period = duration / 20.0;
    if (switches.size() >= 2) {
        double power = 0.0;
        double temp = 0.0;
        double time = 0.0;
        // Summing over whole cycles only lets heating and cooling balance, so the means behave
        // like a steady state. A mean of 620 C at 60 % over 20 C ambient gives a gain of 600 / 60
        // = 10 C/%.
        for (std::size_t i = switches.front(); i < switches.back(); ++i) {
            const double dt = record[i + 1].timeS - record[i].timeS;
            power += record[i].powerPct * dt;
            temp += record[i].tempC * dt;
            time += dt;
        }
        if (time > 0.0 && power > 0.0) gain = (temp / time - ambientC) / (power / time);
        // Switches at 100, 300 and 500 s are three marks but two cycles: 400 / 2 = 200 s.
        period = (record[switches.back()].timeS - record[switches.front()].timeS) /
                 static_cast<double>(switches.size() - 1);
    }

    // The approach (or the whole step): the heating rate falls as the furnace warms,
    // rate = (gain * u - (T - ambient)) / tau, so two windows give tau and, without relay
    // cycles, the gain too.
    const std::size_t approachEnd = relayStart > 1 ? relayStart : n;
    const double a0 = record.front().timeS;
    const double a1 = record[approachEnd - 1].timeS;
    // Gives the heating rate, mean temperature and mean power over a share of the approach's
    // duration. An empty window gives zeros, since the count is held at 1 or more.
    auto window = [&](double from, double to) {
        std::vector<std::pair<double, double>> points;
        double temp = 0.0;
        double power = 0.0;
        for (std::size_t i = 0; i < approachEnd; ++i) {
            const double t = record[i].timeS;
            if (t < a0 + from * (a1 - a0) || t > a0 + to * (a1 - a0)) continue;
            points.emplace_back(t, record[i].tempC);
            temp += record[i].tempC;
            power += record[i].powerPct;
        }
        const double count = std::max<double>(static_cast<double>(points.size()), 1.0);
        return std::array<double, 3>{Slope(points), temp / count, power / count};
    };
    const auto late = window(0.7, 1.0);
    double tau = 0.0;
    if (gain <= 0.0) {
        // Early at 300 C and 0.4 C/s, late at 500 C and 0.2 C/s give tau = 200 / 0.2 = 1000 s. The
        // first fifth is left out because lag and dead time still distort the rate there.
        const auto early = window(0.2, 0.4);
        // rate = c - T / tau with the same power in both windows.
        if (late[1] - early[1] > 0.0) tau = (late[1] - early[1]) / (early[0] - late[0]);
        // Continuing the example with 100 % and 20 C ambient, the gain is (0.2 * 1000 + 480) / 100
        // = 6.8 C/%. A rate that did not fall gives no usable figures and ends in the refusal
        // below.
        if (tau > 0.0 && late[2] > 0.0) {
            gain = (late[0] * tau + (late[1] - ambientC)) / late[2];
        }
    } else if (late[0] > 0.0) {
        // The gain is known from the cycles, so one window is enough: 10 C/%, 100 %, 500 C above
        // ambient and 0.25 C/s give (1000 - 500) / 0.25 = 2000 s.
        tau = (gain * late[2] - (late[1] - ambientC)) / late[0];
    }
    if (!(gain > 0.0) || !std::isfinite(gain)) {
        out.reason = "The run does not show how much the power heats the furnace.";
        return out;
    }
    // A missing time constant does not end the identification as a missing gain does; this rough
    // value is only where the search starts.
    if (!(tau > 0.0) || !std::isfinite(tau)) tau = std::max(10.0 * period, 1.0);

    FitData data{&record, relayStart, ambientC};
    // Lag and dead time from a coarse grid on the scale of the cycle's period, then all four
    // figures together.
    std::vector<double> best{std::log(gain), std::log(tau), 0.0, 0.0};
    double bestCost = std::numeric_limits<double>::max();
    // A start near the right lag and dead time keeps the simplex out of poor local minima. For a
    // period of 200 s the grid spans lags of 0 to 70 s and dead times of 0 to 40 s.
    for (double lagShare : {0.0, 0.02, 0.05, 0.1, 0.2, 0.35}) {
        for (double deadShare : {0.0, 0.02, 0.05, 0.1, 0.2}) {
            const std::vector<double> x{std::log(gain), std::log(tau), std::sqrt(lagShare * period),
                                        std::sqrt(deadShare * period)};
            const double c = FitCost(FromVariables(x, ambientC), data);
            if (c < bestCost) {
                bestCost = c;
                best = x;
            }
        }
    }
    // Lag and dead time are searched as square roots, so their steps scale with the period's root:
    // 400 s gives 20, and a step of 6 from 0 means 36 s.
    const double root = std::sqrt(std::max(period, 1.0));
    const auto cost = [&](const std::vector<double>& x) {
        return FitCost(FromVariables(x, ambientC), data);
    };
    best = Minimise(cost, best, {0.2, 0.3, 0.3 * root, 0.3 * root}, 600);
    // A restart from the best point leaves a collapsed simplex behind.
    best = Minimise(cost, best, {0.05, 0.1, 0.1 * root, 0.1 * root}, 300);

    FurnaceModel model = FromVariables(best, ambientC);
    // Set before the last Plausible test, which also refuses a temperature that is not finite.
    model.atC = atC;
    // Called for the RMS alone; the returned cost is not needed.
    FitCost(model, data, &model.fitRmsC);
    model.fitSamples = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
    if (!Plausible(model)) {
        out.reason = "The run gives no model of the furnace that makes sense.";
        return out;
    }
    out.model = model;
    return out;
}

// ---- FurnaceKnowledge -------------------------------------------------------------------------

void FurnaceKnowledge::AddModel(const FurnaceModel& model) {
    // A new measurement replaces those taken less than half a band away, so repeated runs at one
    // temperature do not pile up.
    std::erase_if(m_models, [&](const FurnaceModel& m) {
        return std::abs(m.atC - model.atC) < kBandC / 2.0;
    });
    // Keeps the models in ascending order of atC, including after the erasure above.
    const auto at =
        std::lower_bound(m_models.begin(), m_models.end(), model.atC,
                         [](const FurnaceModel& m, double temp) { return m.atC < temp; });
    m_models.insert(at, model);
}

std::optional<FurnaceModel> FurnaceKnowledge::ModelNear(double tempC) const {
    if (m_models.empty()) return std::nullopt;
    // On a tie the first one wins, which is the cooler: models at 400 and 800 C give the 400 C one
    // for 600 C. There is no limit on the distance.
    return *std::min_element(m_models.begin(), m_models.end(),
                             [&](const FurnaceModel& a, const FurnaceModel& b) {
                                 return std::abs(a.atC - tempC) < std::abs(b.atC - tempC);
                             });
}

std::optional<double> FurnaceKnowledge::LearntHeatRateCPerHour(double tempC) const {
    // A band is named by its lower edge. The exact comparison below works because CloseStretch
    // forms the edge with the same expression and the file reader insists on it.
    const double band = std::floor(tempC / kBandC) * kBandC;
    for (const Rate& r : m_rates) {
        if (r.bandC == band) return r.rateCPerHour;
    }
    return std::nullopt;
}

double FurnaceKnowledge::MaxHeatRateCPerHour(double tempC) const {
    // What was seen in this band goes before the model, and the model before the fixed figure.
    if (const auto learnt = LearntHeatRateCPerHour(tempC)) return *learnt;
    if (const auto model = ModelNear(tempC)) {
        // Above the temperature that full power can hold, the model's rate is negative; callers
        // get 0 instead. The qualifier is needed because member functions hide the free ones of
        // the same name.
        return std::max(0.0, control::HeatRateCPerHour(*model, tempC, 100.0));
    }
    return kUnmeasuredHeatRateCPerHour;
}

double FurnaceKnowledge::CoolRateCPerHour(double tempC) const {
    if (const auto model = ModelNear(tempC)) {
        return std::max(0.0, control::CoolRateCPerHour(*model, tempC));
    }
    return kUnmeasuredCoolRateCPerHour;
}

double FurnaceKnowledge::LoopBreakWindowS(double riseC) const {
    if (!Measured()) return kUnmeasuredWindowS;
    constexpr double kLongestS = 3600.0;
    // Twice what the measured furnace needs, wherever it was measured.
    double window = 0.0;
    for (const FurnaceModel& m : m_models) {
        // Starts at rest at the measured temperature and counts the seconds of full power until
        // the reading has risen by riseC, so dead time and lag are included.
        ModelPlant plant(m, m.atC);
        double t = 0.0;
        // The cap ends the loop for a model that cannot rise that far; its window then becomes
        // 7200 s, the upper limit below.
        while (t < kLongestS && plant.ReadingC() - m.atC < riseC) {
            plant.Advance(1.0, 100.0);
            t += 1.0;
        }
        window = std::max(window, 2.0 * t);
    }
    // A learnt rate carries no delay of its own, so the delay is borrowed from the model measured
    // nearest 0 C, or is 0 without any model.
    const auto delay = ModelNear(0.0);
    for (const Rate& r : m_rates) {
        // A rise of 5 C at 600 C/h takes 30 s; with 10 s dead time and 5 s lag the delay adds 25
        // s, and the doubled window is 110 s. A rate of 0 counts as the longest time.
        const double t =
            r.rateCPerHour > 0.0 ? riseC / r.rateCPerHour * kSecondsPerHour : kLongestS;
        const double lag = delay ? delay->deadTimeS + 3.0 * delay->lagS : 0.0;
        window = std::max(window, 2.0 * (t + lag));
    }
    return std::clamp(window, 10.0, 2.0 * kLongestS);
}

double FurnaceKnowledge::ExpectedRiseC(double powerPct, double tempC, double seconds) const {
    if (const auto model = ModelNear(tempC)) {
        // The plant starts at rest, so the holding power gives a rise of 0 and less power a
        // negative one.
        ModelPlant plant(*model, tempC);
        plant.Advance(seconds, powerPct);
        return plant.ReadingC() - tempC;
    }
    if (powerPct < kUnmeasuredMinPowerPct) return 0.0;
    return kUnmeasuredHeatRateCPerHour * seconds / kSecondsPerHour;
}

std::optional<double> FurnaceKnowledge::HoldPowerPct(double tempC) const {
    if (const auto model = ModelNear(tempC)) return control::HoldPowerPct(*model, tempC);
    return std::nullopt;
}

void FurnaceKnowledge::ObserveTick(double timeS, double tempC, double powerPct) {
    constexpr double kStretchS = 120.0;  // one observation per two minutes at high power
    constexpr double kShortestS = 30.0;
    constexpr double kGapS = 5.0;
    // A negative last time means no tick was seen yet. A clock that steps back counts as a gap
    // like a pause of more than 5 s.
    const bool gap = m_lastTimeS >= 0.0 && (timeS - m_lastTimeS > kGapS || timeS < m_lastTimeS);
    // Updated ahead of the early returns, so ticks at low power also count when the next gap is
    // judged.
    m_lastTimeS = timeS;
    const bool high = std::isfinite(tempC) && powerPct >= kHighPowerPct;
    if (gap || !high) {
        // A stretch ends with the high power; one cut by a gap (the machine slept, the link
        // was away) is dropped.
        if (!gap && !m_stretch.empty() &&
            m_stretch.back().first - m_stretch.front().first >= kShortestS) {
            CloseStretch();
        }
        m_stretch.clear();
        m_stretchPowerSum = 0.0;
        m_stretchStartS = -1.0;
        if (!high) return;
    }
    // After a gap at high power this tick itself begins the new stretch, and the settling wait
    // starts again.
    if (m_stretchStartS < 0.0) m_stretchStartS = timeS;
    // The reading answers a change of power only after the dead time and a few lags.
    const auto model = ModelNear(tempC);
    // With 10 s dead time and 5 s lag the first 25 s are left out; an unmeasured furnace waits 60
    // s.
    const double settle = model ? model->deadTimeS + 3.0 * model->lagS : 60.0;
    if (timeS - m_stretchStartS < settle) return;
    m_stretch.emplace_back(timeS, tempC);
    m_stretchPowerSum += powerPct;
    if (m_stretch.back().first - m_stretch.front().first >= kStretchS) {
        // m_stretchStartS stays, so under unbroken high power the next two minutes follow at once
        // without another settling wait.
        CloseStretch();
        m_stretch.clear();
        m_stretchPowerSum = 0.0;
    }
}

void FurnaceKnowledge::CloseStretch() {
    if (m_stretch.size() < 3) return;
    double mean = 0.0;
    for (const auto& point : m_stretch) mean += point.second;
    mean /= static_cast<double>(m_stretch.size());
    // Heating at 90 % and more counts as full power: the rate learnt is a little below what
    // 100 % does, which is the safe side for a program that relies on it.
    const double rate = std::max(0.0, Slope(m_stretch) * kSecondsPerHour);
    // The mean temperature picks the band, so a stretch that crosses an edge is counted once, in
    // one band.
    const double band = std::floor(mean / kBandC) * kBandC;
    auto it = std::lower_bound(m_rates.begin(), m_rates.end(), band,
                               [](const Rate& r, double b) { return r.bandC < b; });
    // Inserting at the found place keeps the bands ascending and unique, which this search and the
    // file format both need.
    if (it == m_rates.end() || it->bandC != band) it = m_rates.insert(it, Rate{band, rate, 0});
    it->count += 1;
    // A running mean that keeps following a furnace that changes (new elements, a new lining).
    const double weight = 1.0 / static_cast<double>(std::min<std::uint32_t>(it->count, 20));
    it->rateCPerHour += weight * (rate - it->rateCPerHour);
}

// ---- The file ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kHeader = "Thermokit furnace model 1";
constexpr std::size_t kLargestFile = 1 << 20;

// to_chars writes the shortest text that reads back as the same double, whatever the locale, so
// saving and loading again changes no figure.
std::string Number(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

common::ActionError KnowledgeError(std::string_view fileName, const std::string& reason,
                                   const char* action) {
    common::ActionError error;
    error.action = action;
    error.subject = std::string(fileName);
    error.reason = reason;
    // The wording depends on how the action begins: an action for a failed save must start with
    // "write", otherwise the message says the file cannot be used.
    error.message = "The furnace model file " + std::string(fileName) + " cannot be " +
                    (std::string_view(action).starts_with("write") ? "written" : "used") + ": " +
                    reason;
    error.title = "Furnace model";
    error.show = common::ActionError::Show::kNotice;
    return error;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = line.find(',', from);
        // Empty fields are kept and there is at least one field, so the caller may read the first
        // without a test. There is no quoting.
        fields.push_back(
            line.substr(from, comma == std::string_view::npos ? line.npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return fields;
}

std::optional<double> ParseNumber(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: an empty field, a trailing space or "inf" is refused.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string FurnaceKnowledgeText(const FurnaceKnowledge& k, std::string_view serial) {
    std::string text(kHeader);
    text += "\r\n";
    std::string cleanSerial;
    // A line break inside the serial number would start a new line and make the file unreadable,
    // so it becomes a space. Commas may stay, as the reader takes the rest of the line.
    for (char c : serial) cleanSerial += (c == '\r' || c == '\n') ? ' ' : c;
    text += "serial," + cleanSerial + "\r\n";
    text +=
        "# model,measured at C,ambient C,gain C/%,time constant s,lag s,dead time s,fit rms "
        "C,readings\r\n";
    // The order of the values must stay that of the reader, which goes by position; the "#" lines
    // are for people and are skipped on reading.
    for (const FurnaceModel& m : k.Models()) {
        text += "model," + Number(m.atC) + "," + Number(m.ambientC) + "," + Number(m.gainCPerPct) +
                "," + Number(m.timeConstantS) + "," + Number(m.lagS) + "," + Number(m.deadTimeS) +
                "," + Number(m.fitRmsC) + "," + std::to_string(m.fitSamples) + "\r\n";
    }
    if (k.MaximumC()) {
        text += "# maximum,the furnace's maximum temperature C\r\n";
        text += "maximum," + Number(*k.MaximumC()) + "\r\n";
    }
    text += "# rate,band from C,full-power heating C/h,stretches\r\n";
    for (const FurnaceKnowledge::Rate& r : k.Rates()) {
        text += "rate," + Number(r.bandC) + "," + Number(r.rateCPerHour) + "," +
                std::to_string(r.count) + "\r\n";
    }
    return text;
}

KnowledgeLoad ParseFurnaceKnowledge(std::string_view bytes, std::string_view fileName) {
    constexpr const char* kRead = "read the furnace model file";
    KnowledgeLoad load;
    // Drops the knowledge along with reporting the line, so a caller never gets a half-read file;
    // a serial number already read stays in the result.
    auto fail = [&](std::size_t line, const std::string& what) {
        load.knowledge.reset();
        load.error =
            KnowledgeError(fileName, "line " + std::to_string(line) + ": " + what + ".", kRead);
        return load;
    };
    if (bytes.size() > kLargestFile) {
        load.error = KnowledgeError(fileName, "it is larger than 1 MB.", kRead);
        return load;
    }
    FurnaceKnowledge knowledge;
    std::vector<FurnaceKnowledge::Rate> rates;
    std::size_t lineNumber = 0;
    std::size_t from = 0;
    bool serialSeen = false;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(from, end - from);
        from = end + 1;
        ++lineNumber;
        // Files edited with plain line feeds are read as well as the CR LF ones written here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber == 1) {
            if (line != kHeader)
                return fail(1, "it does not begin with \"" + std::string(kHeader) + "\"");
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string_view> f = Fields(line);
        if (f[0] == "serial") {
            if (serialSeen) return fail(lineNumber, "a second serial number");
            serialSeen = true;
            // Seven is the length of "serial,"; taking the rest of the line unsplit preserves
            // commas in the serial number.
            load.serial = std::string(line.size() > 7 ? line.substr(7) : std::string_view());
        } else if (f[0] == "model") {
            if (f.size() != 9) return fail(lineNumber, "a model needs 8 values");
            static constexpr const char* kNames[] = {
                "the temperature", "the ambient temperature", "the gain",     "the time constant",
                "the lag",         "the dead time",           "the fit's RMS"};
            double v[7];
            for (int i = 0; i < 7; ++i) {
                const auto number = ParseNumber(f[static_cast<std::size_t>(i) + 1]);
                if (!number) return fail(lineNumber, std::string(kNames[i]) + " is not a number");
                v[i] = *number;
            }
            const auto samples = ParseNumber(f[8]);
            // The count is read as a double, which holds every 32-bit whole number exactly, so
            // 12.5 or a value too large is found before the cast.
            if (!samples || *samples < 0 || *samples > UINT32_MAX ||
                std::floor(*samples) != *samples) {
                return fail(lineNumber, "the count of readings is not a whole number");
            }
            // Filled by position, so the file's columns, the names above and the order of
            // FurnaceModel's fields have to agree.
            FurnaceModel m{v[0], v[1], v[2], v[3],
                           v[4], v[5], v[6], static_cast<std::uint32_t>(*samples)};
            if (!Plausible(m) || m.fitRmsC < 0.0) {
                return fail(lineNumber,
                            "the gain and time constant must be above 0 and the lag "
                            "and dead time not below 0");
            }
            // Goes through the same merging as a new measurement: of two lines less than half a
            // band apart the later one stays.
            knowledge.AddModel(m);
        } else if (f[0] == "maximum") {
            if (f.size() != 2) return fail(lineNumber, "a maximum needs 1 value");
            if (knowledge.MaximumC()) return fail(lineNumber, "a second maximum");
            const auto maximum = ParseNumber(f[1]);
            if (!maximum) return fail(lineNumber, "the maximum is not a number");
            if (!(*maximum > -273.15))
                return fail(lineNumber, "the maximum is below absolute zero");
            knowledge.SetMaximumC(*maximum);
        } else if (f[0] == "rate") {
            if (f.size() != 4) return fail(lineNumber, "a rate needs 3 values");
            const auto band = ParseNumber(f[1]);
            const auto rate = ParseNumber(f[2]);
            const auto count = ParseNumber(f[3]);
            if (!band || !rate || !count) return fail(lineNumber, "a value is not a number");
            // A band that is not a whole multiple of kBandC would never be found by the exact
            // lookup, so the line is refused. A rate of 0 is allowed, a count of 0 is not.
            if (*rate < 0.0 || *count < 1 || *count > UINT32_MAX || std::floor(*count) != *count ||
                std::floor(*band / FurnaceKnowledge::kBandC) * FurnaceKnowledge::kBandC != *band) {
                return fail(lineNumber, "the rate's band, rate or count is out of range");
            }
            // Strictly ascending also rules out a band given twice; the binary search in
            // CloseStretch relies on this order.
            if (!rates.empty() && !(rates.back().bandC < *band)) {
                return fail(lineNumber, "the rates are not in ascending bands");
            }
            rates.push_back({*band, *rate, static_cast<std::uint32_t>(*count)});
        } else {
            return fail(lineNumber, "\"" + std::string(f[0]) + "\" is not a known line");
        }
    }
    if (lineNumber == 0) {
        load.error = KnowledgeError(fileName, "the file is empty.", kRead);
        return load;
    }
    // Handed over only after every line has passed.
    knowledge.SetRates(std::move(rates));
    load.knowledge = std::move(knowledge);
    return load;
}

std::filesystem::path FurnaceKnowledgePath(const std::filesystem::path& folder,
                                           std::string_view serial) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name = "furnace-";
    for (unsigned char c : serial) {
        // Other bytes become a percent sign and two hex digits: "A/1" gives furnace-A%2F1.txt. The
        // percent sign is itself encoded, so two different serial numbers do not get the same
        // spelling.
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    name += ".txt";
    return folder / name;
}

std::optional<common::ActionError> SaveFurnaceKnowledge(const std::filesystem::path& path,
                                                        const FurnaceKnowledge& knowledge,
                                                        std::string_view serial) {
    constexpr const char* kWrite = "write the furnace model file";
    // The writer's failure text becomes the reason; no value returned means the file was written.
    if (auto failed = common::WriteFileAtomically(path, FurnaceKnowledgeText(knowledge, serial))) {
        return KnowledgeError(path.string(), *failed + ".", kWrite);
    }
    return std::nullopt;
}

KnowledgeLoad LoadFurnaceKnowledge(const std::filesystem::path& path) {
    constexpr const char* kRead = "read the furnace model file";
    KnowledgeLoad load;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file that does not exist is an error here too, so a caller for whom that is normal has to
    // test for it first.
    if (ec) {
        load.error = KnowledgeError(path.string(), ec.message() + ".", kRead);
        return load;
    }
    // Tested before reading so that a huge file is not drawn into memory.
    if (size > kLargestFile) {
        load.error = KnowledgeError(path.string(), "it is larger than 1 MB.", kRead);
        return load;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that could not be opened has failed without reaching the end, which tells it from a
    // file read to its end.
    if (!in && !in.eof()) {
        load.error = KnowledgeError(path.string(), "it cannot be read.", kRead);
        return load;
    }
    return ParseFurnaceKnowledge(bytes, path.string());
}

std::optional<common::ActionError> KeepKnowledgeAside(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // something in the way.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    const KnowledgeLoad loaded = LoadFurnaceKnowledge(path);
    // A readable file stays where it is. This has to run before a save, which would otherwise
    // replace the unreadable file.
    if (loaded.knowledge) return std::nullopt;
    const std::string reason = loaded.error ? loaded.error->reason : std::string();
    const common::KeptFile kept = common::KeepAside(path);
    common::ActionError error;
    error.subject = path.string();
    error.reason = reason;
    // An error is returned in both cases, since the operator should hear of a file moved aside as
    // well; only the action and the message tell the two apart.
    if (kept.Ok()) {
        error.action = "keep the unreadable furnace model file";
        error.message = "The furnace model file " + path.string() +
                        " could not be read; it is kept as " + kept.path.string() +
                        " and a new one is written.";
    } else {
        error.action = "move the unreadable furnace model file aside";
        error.message = "The furnace model file " + path.string() +
                        " could not be read and could not be moved aside (" + kept.error +
                        "); what was measured is not saved.";
    }
    return error;
}

}  // namespace tk::control
