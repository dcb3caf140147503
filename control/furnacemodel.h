#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/actionerror.h"

namespace tk::control {

/// One tick of a run as the model sees it: the time (s, from any origin), the reading (degrees C)
/// and the power (%) sent after that reading, which the heater makes until the next sample.
struct ModelSample {
    double timeS = 0.0;
    double tempC = 0.0;
    double powerPct = 0.0;
};

/// A furnace around its room, second order plus dead time:
///   timeConstant dT/dt = gain * u(t - deadTime) - (T - ambient)   (the load)
///   lag dR/dt = T - R                                              (the reading follows it)
/// with u the power in %. Linear, so it holds best near the temperature it was measured at.
struct FurnaceModel {
    double atC = 0.0;              // the temperature it was measured at
    double ambientC = 22.0;        // the room during the measurement
    double gainCPerPct = 0.0;      // degrees C above the room that 1 % holds in the end
    double timeConstantS = 0.0;    // the load's time constant
    double lagS = 0.0;             // the reading's lag behind the load (thermocouple, sheath)
    double deadTimeS = 0.0;        // heat made at t reaches the load at t + dead time
    double fitRmsC = 0.0;          // RMS of the model's reading against the measured one
    std::uint32_t fitSamples = 0;  // how many readings the fit used

    friend bool operator==(const FurnaceModel&, const FurnaceModel&) = default;
};

/// Heating rate at a power from the load at rest at tempC (degrees C per hour): what the heater
/// adds less what the room takes.
double HeatRateCPerHour(const FurnaceModel& model, double tempC, double powerPct = 100.0);
/// Natural cooling rate at tempC with the heater off (degrees C per hour, positive when cooling).
double CoolRateCPerHour(const FurnaceModel& model, double tempC);
/// Power that holds tempC, % (may lie outside 0..100 where the furnace cannot hold it).
double HoldPowerPct(const FurnaceModel& model, double tempC);
/// Whether the figures make a usable model: finite, gain and time constant above 0, lag and dead
/// time not negative.
bool Plausible(const FurnaceModel& model);

/// The model run forward in time with a power given piece by piece, started at rest at a
/// temperature (load and reading there, the heat on its way that of the holding power). Each
/// piece is solved exactly, so long steps cost no accuracy.
class ModelPlant {
public:
    ModelPlant(const FurnaceModel& model, double startC);

    /// The heater makes powerPct for the next `seconds`.
    void Advance(double seconds, double powerPct);
    /// Heat gained (negative: lost, as through an open door) at the load directly, as % of the
    /// heater's full power, from now on.
    void SetLoadPowerPct(double powerPct) { m_loadPowerPct = powerPct; }
    double ReadingC() const { return m_readingC; }
    double LoadC() const { return m_loadC; }

private:
    void Segment(double seconds, double powerPct);
    std::pair<double, double> Decays(double seconds);

    FurnaceModel m_model;
    double m_lagS;  // never equal to the time constant (the solution divides by the difference)
    double m_loadC;
    double m_readingC;
    double m_now = 0.0;
    double m_loadPowerPct = 0.0;
    // Power changes by the time the heater made them; the front one is in effect at the load now.
    std::deque<std::pair<double, double>> m_heat;
    struct Decay {
        double seconds = -1.0;
        double load = 0.0;
        double reading = 0.0;
    };
    std::array<Decay, 4> m_decays{};
    std::size_t m_nextDecay = 0;
};

/// The model's reading under the power a record shows, started at rest at the record's first
/// reading: one value for each sample, as the identification compared them (its fit).
std::vector<double> ModelResponse(const FurnaceModel& model,
                                  const std::vector<ModelSample>& record);

/// A model identified from a recorded run, or why none could be.
struct Identification {
    std::optional<FurnaceModel> model;
    std::string reason;  // empty with a model
};

/// Identifies the model from a run at power steps: the relay test's approach at high power from
/// rest and its switching cycles (the relay cycles begin at index relayStart; relayStart equal to
/// the record's size is a plain step test). The gain comes from the mean power that held the
/// cycles' mean temperature, the time constant from the approach's heating, lag and dead time
/// from the shape of the cycles; a least-squares fit of the model's reading over the whole
/// record then refines all four. atC is the temperature the model is said to be measured at.
Identification IdentifyFurnace(const std::vector<ModelSample>& record, std::size_t relayStart,
                               double ambientC, double atC);

/// What the rest of the program asks about a furnace: the safety checks (expected rise, how long
/// a loop may take to show heat), the program editor (the fastest ramp, the cooling it can
/// follow) and the run record (holding power). A furnace never measured gets the answers that
/// hold for any furnace the safety checks accept: slow heating, slow cooling, the default window.
class FurnaceKnowledge {
public:
    // Answers for a furnace never measured (the heat-up check's own figures: 2 degrees C in 120 s).
    static constexpr double kUnmeasuredHeatRateCPerHour = 60.0;
    static constexpr double kUnmeasuredCoolRateCPerHour = 30.0;
    static constexpr double kUnmeasuredWindowS = 120.0;
    static constexpr double kUnmeasuredMinPowerPct = 50.0;  // heating below this is not promised
    // Learnt rates in bands of this width, degrees C.
    static constexpr double kBandC = 50.0;
    // Power from which a run counts as heating at full power, %.
    static constexpr double kHighPowerPct = 90.0;

    /// A measured model; one measured within kBandC / 2 of its temperature is replaced.
    void AddModel(const FurnaceModel& model);
    const std::vector<FurnaceModel>& Models() const { return m_models; }
    /// The model measured nearest to tempC.
    std::optional<FurnaceModel> ModelNear(double tempC) const;

    /// One tick of an ordinary run: stretches at high power, once the reading has settled into
    /// them, teach the full-power heating rate of their temperature band.
    void ObserveTick(double timeS, double tempC, double powerPct);
    /// A learnt full-power heating rate (degrees C per hour) for the band of tempC.
    std::optional<double> LearntHeatRateCPerHour(double tempC) const;

    bool Measured() const { return !m_models.empty() || !m_rates.empty(); }
    /// The fastest heating the furnace can do at tempC (full power), degrees C per hour.
    double MaxHeatRateCPerHour(double tempC) const;
    /// Natural cooling at tempC with the heater off, degrees C per hour.
    double CoolRateCPerHour(double tempC) const;
    /// How long full power may take to raise the reading by riseC from rest: the loop-break
    /// window of the heat-up check, over the whole measured range.
    double LoopBreakWindowS(double riseC = 2.0) const;
    /// The rise (degrees C; negative when it cools) that powerPct gives in `seconds` from rest at
    /// tempC. Unmeasured: the heat-up check's promise at or above half power, 0 below.
    double ExpectedRiseC(double powerPct, double tempC, double seconds) const;
    /// Power that holds tempC, %; unknown for a furnace never measured.
    std::optional<double> HoldPowerPct(double tempC) const;

    /// One learnt band: its lower edge, the mean rate and how many stretches taught it.
    struct Rate {
        double bandC = 0.0;
        double rateCPerHour = 0.0;
        std::uint32_t count = 0;
        friend bool operator==(const Rate&, const Rate&) = default;
    };
    const std::vector<Rate>& Rates() const { return m_rates; }
    void SetRates(std::vector<Rate> rates) { m_rates = std::move(rates); }

    /// The hottest the furnace itself may be taken, degrees C, as its operator set it; none:
    /// never set. It is the over-temperature limit where it is below the others.
    const std::optional<double>& MaximumC() const { return m_maximumC; }
    void SetMaximumC(std::optional<double> maximumC) { m_maximumC = maximumC; }

private:
    void CloseStretch();

    std::vector<FurnaceModel> m_models;  // by ascending temperature
    std::vector<Rate> m_rates;           // by ascending band
    std::optional<double> m_maximumC;
    // The high-power stretch being watched: its samples after the settling time.
    double m_stretchStartS = -1.0;
    double m_lastTimeS = -1.0;
    std::vector<std::pair<double, double>> m_stretch;  // time, reading
    double m_stretchPowerSum = 0.0;
};

/// The knowledge file's text: CR LF lines, "." decimals.
std::string FurnaceKnowledgeText(const FurnaceKnowledge& knowledge, std::string_view serial);
/// Parses a knowledge file; an error names the line and what is wrong with it.
struct KnowledgeLoad {
    std::optional<FurnaceKnowledge> knowledge;
    std::string serial;
    std::optional<common::ActionError> error;
};
KnowledgeLoad ParseFurnaceKnowledge(std::string_view bytes, std::string_view fileName);

/// The file of a board in a folder: "furnace-<serial>.txt", every character of the serial that
/// is not a letter, a digit, "-" or "_" written as "%" and two hex digits, so a board's serial
/// never leads the path elsewhere.
std::filesystem::path FurnaceKnowledgePath(const std::filesystem::path& folder,
                                           std::string_view serial);
/// Writes the file whole or not at all (a new file beside it, renamed over it).
std::optional<common::ActionError> SaveFurnaceKnowledge(const std::filesystem::path& path,
                                                        const FurnaceKnowledge& knowledge,
                                                        std::string_view serial);
/// Reads a knowledge file; a missing file is an error too (the caller treats it as unmeasured).
KnowledgeLoad LoadFurnaceKnowledge(const std::filesystem::path& path);
/// A knowledge file that did not read, before a new one is saved in its place: moved aside
/// (common::KeepAside) if it still does not read. What the operator is told; nothing when the
/// file is gone or reads now. While it stands at path, nothing may be saved there.
std::optional<common::ActionError> KeepKnowledgeAside(const std::filesystem::path& path);

}  // namespace tk::control
