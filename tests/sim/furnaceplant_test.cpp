/*
 * Checks the thermal model behind the board: a heater driven by a power word, a furnace that loses
 * heat to the ambient, a thermocouple that trails it, and the ADC count made from its voltage. A
 * test sets the inputs, moves the plant on with AdvanceTo, then reads temperatures or counts. The
 * times are absolute, counted from the start, and an input acts from the time the plant has
 * reached, so it has to be set before the advance it should affect. Expected values come from the
 * heat balance or from thermocouple reference voltages.
 */
#include "sim/furnaceplant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tk::sim {
namespace {

using namespace std::chrono_literals;
using control::ThermocoupleType;

// Leaves the other defaults in place; the bare 22.0 in the tests below is the default ambient
// temperature.
PlantSettings Quiet() {
    PlantSettings settings;
    settings.noiseCountsPerSample = 0.0;
    return settings;
}

TEST(FurnacePlant, FullPowerHeatsAFewDegreesPerSecondTowardAFewHundred) {
    FurnacePlant plant(Quiet());
    plant.SetPowerWord(4095);
    plant.AdvanceTo(10s);
    // The mean over the first ten seconds. Limits on both sides leave room for tuning the default
    // plant.
    const double rate = (plant.FurnaceC() - 22.0) / 10.0;
    EXPECT_GT(rate, 2.0);
    EXPECT_LT(rate, 5.0);
    EXPECT_LT(plant.SensorC(), plant.FurnaceC());  // the thermocouple trails while heating

    plant.AdvanceTo(3600s);
    EXPECT_GT(plant.FurnaceC(), 300.0);
    EXPECT_LT(plant.FurnaceC(), 600.0);
    const double settled = plant.FurnaceC();
    // Another hour changes almost nothing, so the first had reached the balance of heating and
    // loss. With the furnace steady, the thermocouple has caught up.
    plant.AdvanceTo(7200s);
    EXPECT_NEAR(plant.FurnaceC(), settled, 0.5);
    EXPECT_NEAR(plant.SensorC(), plant.FurnaceC(), 0.01);
}

TEST(FurnacePlant, ZeroPowerCoolsTowardTheAmbientWithoutOvershoot) {
    FurnacePlant plant(Quiet());
    plant.SetTemperatureC(300.0);
    plant.SetPowerWord(0);
    double previous = plant.FurnaceC();
    // Looks at each second, because a dip below the ambient or a brief rise would not show in the
    // final value. ASSERT ends the loop at the first failure instead of reporting thousands.
    for (int second = 1; second <= 3600; ++second) {
        plant.AdvanceTo(std::chrono::seconds(second));
        ASSERT_LE(plant.FurnaceC(), previous);
        ASSERT_GE(plant.FurnaceC(), 22.0);
        previous = plant.FurnaceC();
    }
    EXPECT_NEAR(plant.FurnaceC(), 22.0, 1.0);
}

TEST(FurnacePlant, HalfPowerSettlesHalfWayAndWordsAboveFullCountAsFull) {
    FurnacePlant half(Quiet());
    // 2048 of 4095 is slightly more than half, which the tolerance of 0.5 absorbs.
    half.SetPowerWord(2048);
    FurnacePlant full(Quiet());
    full.SetPowerWord(4095);
    FurnacePlant over(Quiet());
    // Fits in 16 bits but is far above 4095. It is limited to full power, so the result must equal
    // that of the full plant.
    over.SetPowerWord(40000);
    for (FurnacePlant* plant : {&half, &full, &over}) plant->AdvanceTo(10h);
    EXPECT_NEAR(half.FurnaceC() - 22.0, (full.FurnaceC() - 22.0) / 2.0, 0.5);
    EXPECT_DOUBLE_EQ(over.FurnaceC(), full.FurnaceC());
}

TEST(FurnacePlant, SpeedFactorRunsThePlantFaster) {
    PlantSettings fast = Quiet();
    fast.speed = 10.0;
    FurnacePlant quick(fast);
    FurnacePlant normal(Quiet());
    quick.SetPowerWord(4095);
    normal.SetPowerWord(4095);
    // Ten seconds at ten times the speed are 100 s of plant time.
    quick.AdvanceTo(10s);
    normal.AdvanceTo(100s);
    EXPECT_NEAR(quick.FurnaceC(), normal.FurnaceC(), 1e-6);
    EXPECT_NEAR(quick.SensorC(), normal.SensorC(), 1e-6);
}

PlantSettings Profile(const char* name) {
    PlantSettings settings = Quiet();
    // EXPECT, since ASSERT returns without a value and so cannot be used in a function that
    // returns one.
    EXPECT_TRUE(ApplyPlantProfile(name, settings)) << name;
    return settings;
}

TEST(FurnacePlant, ProfilesHaveTheirSizes) {
    struct Case {
        const char* name;
        double startRate;  // degrees C per second at full power from 22, once the heat arrives
        double settledC;   // full power, furnace (not the thermocouple)
        double hoursTo;    // hours at full power to...
        double reachC;     // ...this thermocouple reading
    };
    // oven: 500 W / 150 J/K; kiln: 6 kW / 40 kJ/K toward 22 + 6000 / 4, 5 s dead time;
    // hotplate: 800 W / 80 J/K.
    for (const Case& c :
         {Case{"oven", 3.33, 422.0, 0.25, 400.0}, Case{"kiln", 0.15, 1522.0, 5.5, 1300.0},
          Case{"hotplate", 10.0, 422.0, 0.05, 400.0}}) {
        const PlantSettings settings = Profile(c.name);
        FurnacePlant plant(settings);
        plant.SetPowerWord(4095);
        // Turns fractional seconds, such as 0.05 h, into the clock's own unit.
        const auto at = [](double seconds) {
            return std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(seconds));
        };
        // One second after the heat arrives, the rise in degrees equals the rate per second; the 5
        // percent allow for the loss that has already begun.
        plant.AdvanceTo(at(settings.deadTimeSeconds + 1.0));
        EXPECT_NEAR(plant.FurnaceC() - 22.0, c.startRate, c.startRate * 0.05) << c.name;
        // For the kiln, 40 kJ/K over 4 W/K is a time constant of 10000 s. 5.5 h are 1.98 of these,
        // so the furnace is near 22 + 1500 x 0.862 = 1315, just enough for the thermocouple to
        // read 1300.
        plant.AdvanceTo(at(c.hoursTo * 3600.0));
        EXPECT_GE(plant.SensorC(), c.reachC) << c.name;
        // 36 of the kiln's time constants, the slowest of the three, so what is left of the
        // approach is far below the tolerance.
        plant.AdvanceTo(100h);
        EXPECT_NEAR(plant.FurnaceC(), c.settledC, 1.0) << c.name;
    }
    PlantSettings unknown;
    EXPECT_FALSE(ApplyPlantProfile("furnace", unknown));
}

TEST(FurnacePlant, DeadTimeShiftsTheHeatByItsLength) {
    // Full power from 0 to 30 s: a furnace with 5 s of dead time is the same furnace 5 s later,
    // when it heats and after the cut.
    PlantSettings settings = Quiet();
    FurnacePlant prompt(settings);
    settings.deadTimeSeconds = 5.0;
    FurnacePlant late(settings);
    for (FurnacePlant* plant : {&prompt, &late}) plant->SetPowerWord(4095);
    // Just short of the dead time: no heat has arrived, so the temperature is exactly the starting
    // one.
    late.AdvanceTo(4900ms);
    EXPECT_EQ(late.FurnaceC(), 22.0);
    prompt.AdvanceTo(30s);
    late.AdvanceTo(30s);
    // Set once both plants stand at 30 s, so that both are cut at the same moment.
    for (FurnacePlant* plant : {&prompt, &late}) plant->SetPowerWord(0);
    const double lateAtCut = late.FurnaceC();
    late.AdvanceTo(35s);  // the heat made before the cut still arrives
    EXPECT_GT(late.FurnaceC(), lateAtCut + 10.0);
    // The prompt furnace still stands at 30 s, the late one at 35 s: the same curve, 5 s apart.
    EXPECT_NEAR(late.FurnaceC(), prompt.FurnaceC(), 0.05);
    prompt.AdvanceTo(60s);
    late.AdvanceTo(65s);
    EXPECT_NEAR(late.FurnaceC(), prompt.FurnaceC(), 0.05);
    EXPECT_NEAR(late.SensorC(), prompt.SensorC(), 0.05);
}

TEST(FurnacePlant, AnOpenDoorSettlesLowerAndClosingItBringsTheHeatBack) {
    // The oven loses three quarters more while open: the same power settles at 4/7 of the rise.
    PlantSettings settings = Quiet();
    ApplyPlantProfile("oven", settings);
    FurnacePlant open(settings);
    FurnacePlant closed(settings);
    open.SetDoorOpen(true);
    for (FurnacePlant* plant : {&open, &closed}) {
        plant->SetPowerWord(2048);
        plant->AdvanceTo(2h);
    }
    EXPECT_TRUE(open.DoorOpen());
    EXPECT_NEAR(open.FurnaceC() - 22.0, (closed.FurnaceC() - 22.0) / 1.75, 0.1);
    open.SetDoorOpen(false);
    // The closed furnace stays at 2 h, which is fair because it has settled; the other needs the
    // extra time to climb back.
    open.AdvanceTo(4h);
    EXPECT_NEAR(open.FurnaceC(), closed.FurnaceC(), 0.1);
}

TEST(FurnacePlant, HeaterFaultsOverrideThePowerWord) {
    FurnacePlant dead(Quiet());
    dead.SetPowerWord(4095);
    dead.SetHeaterFault(HeaterFault::kDead);
    // The fault does not overwrite the word: it is kept and reads back unchanged while the heater
    // gives nothing.
    EXPECT_EQ(dead.PowerWord(), 4095);
    EXPECT_EQ(dead.HeaterFraction(), 0.0);
    FurnacePlant stuck(Quiet());
    // No power word was set, so the full heat comes from the fault alone, and mending it brings
    // the fraction back to 0.
    stuck.SetHeaterFault(HeaterFault::kStuck);
    EXPECT_EQ(stuck.HeaterFraction(), 1.0);
    FurnacePlant full(Quiet());
    full.SetPowerWord(4095);
    for (FurnacePlant* plant : {&dead, &stuck, &full}) plant->AdvanceTo(60s);
    EXPECT_EQ(dead.FurnaceC(), 22.0);
    EXPECT_DOUBLE_EQ(stuck.FurnaceC(), full.FurnaceC());
    // Mended, the heater follows the word again.
    stuck.SetHeaterFault(HeaterFault::kOk);
    EXPECT_EQ(stuck.HeaterFraction(), 0.0);
}

TEST(FurnacePlant, SensorFaultsChangeTheReadingOnly) {
    PlantSettings noisy;  // the default noise: an open wire still reads its rail exactly
    FurnacePlant plant(noisy);
    plant.SetTemperatureC(500.0);
    plant.SetSensorFault(SensorFault::kOpen);
    // Repeated with noise on, since a single reading could hit the rail by chance.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(plant.AdcCount(1), 65535);
    plant.SetSensorFault(SensorFault::kShort);
    EXPECT_EQ(plant.ExpectedAdcCount(), 16000.0);
    // The mean of 500 samples brings 20 counts of noise down to about 0.9, so 10 is ample.
    EXPECT_NEAR(plant.AdcCount(500), 16000, 10);
    plant.SetSensorFault(SensorFault::kOk);
    // Around 25329: 20.644 mV at 500 degrees less 0.879 mV at the ambient, times the gain. The
    // fault left the real temperature as it was.
    EXPECT_NEAR(plant.ExpectedAdcCount(), 16000 + 472 * (20.644 - 0.879), 2);
    EXPECT_EQ(plant.FurnaceC(), 500.0);
}

TEST(FurnacePlant, TimeDoesNotRunBackwards) {
    FurnacePlant plant(Quiet());
    plant.SetPowerWord(4095);
    plant.AdvanceTo(10s);
    const double at10 = plant.FurnaceC();
    // A time before the one already reached is ignored, not treated as cooling or an error.
    plant.AdvanceTo(5s);
    EXPECT_EQ(plant.FurnaceC(), at10);
}

struct AdcCase {
    const char* name;
    ThermocoupleType type;
    double temperatureC;
    double ambientC;
    // For K100: 16000 + 472 x (4.096 - 0.879) = 17518.4, so 17518. Below the ambient the
    // difference is negative and the count falls under 16000.
    int expected;  // from the NIST ITS-90 tables: zero + gain x (E(t) - E(ambient))
};

// K: E(100) = 4.096 mV, E(22) = 0.879 mV; J: E(100) = 5.269 mV, E(22) = 1.122 mV;
// T: E(-50) = -1.819 mV, E(0) = 0; K at 1200: 48.838 mV.
const AdcCase kAdcCases[] = {
    {"KAtAmbient", ThermocoupleType::K, 22.0, 22.0, 16000},
    {"K100", ThermocoupleType::K, 100.0, 22.0, 17518},
    {"J100", ThermocoupleType::J, 100.0, 22.0, 17957},
    {"TBelowAmbient", ThermocoupleType::T, -50.0, 0.0, 15141},
    {"K1200", ThermocoupleType::K, 1200.0, 22.0, 38637},
};

class AdcReading : public ::testing::TestWithParam<AdcCase> {};

TEST_P(AdcReading, DefaultZeroAndGainGiveTheTableValue) {
    const AdcCase& c = GetParam();
    PlantSettings settings = Quiet();
    settings.type = c.type;
    settings.ambientC = c.ambientC;
    FurnacePlant plant(settings);
    plant.SetTemperatureC(c.temperatureC);
    // One count of tolerance covers the rounding of the table voltages and of the count itself.
    EXPECT_NEAR(plant.AdcCount(500), c.expected, 1);
}

TEST(FurnacePlant, ThermocoupleSaturatesAtTheTopOfItsRange) {
    // The reference polynomial extrapolated to 5000 degrees C gives nonsense; the wire's reading
    // stays at that of 1372 degrees C (54.886 mV).
    FurnacePlant plant(Quiet());
    plant.SetTemperatureC(5000.0);
    EXPECT_NEAR(plant.AdcCount(1), 16000 + 472 * (54.886 - 0.879), 1);
}

INSTANTIATE_TEST_SUITE_P(Types, AdcReading, ::testing::ValuesIn(kAdcCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FurnacePlant, AdcCountIsClampedToItsWord) {
    PlantSettings steep = Quiet();
    steep.gainCountsPerMv = 2000.0;
    FurnacePlant hot(steep);
    // 48.838 mV less 0.879 mV at 2000 counts per mV is about 111900 counts, well past 65535.
    hot.SetTemperatureC(1200.0);
    EXPECT_EQ(hot.AdcCount(1), 65535);
    PlantSettings settings = Quiet();
    settings.zeroCounts = 0.0;
    FurnacePlant cold(settings);
    // Colder than the ambient, the voltage is negative, and with the zero at 0 so is the count.
    // Without the clamp, a 16-bit word would wrap round to a large value and look very hot.
    cold.SetTemperatureC(-100.0);
    EXPECT_EQ(cold.AdcCount(1), 0);
}

TEST(FurnacePlant, AmbientWordIsThirtySecondsAboveOffset) {
    struct Case {
        double celsius;
        int word;
    };
    // The last two rows fix how halves are rounded, to the even number: 22.015625 gives 8896.5 and
    // becomes 8896, 22.046875 gives 8897.5 and becomes 8898. -256 lands exactly on 0, and anything
    // colder stays there.
    for (const Case& c :
         {Case{22.0, 0x22C0}, Case{25.0, 0x2320}, Case{0.0, 8192}, Case{-256.0, 0}, Case{-300.0, 0},
          Case{-10.5, 7856}, Case{22.015625, 8896}, Case{22.046875, 8898}}) {
        PlantSettings settings = Quiet();
        settings.ambientC = c.celsius;
        EXPECT_EQ(FurnacePlant(settings).AmbientWord(), c.word) << c.celsius;
    }
}

// Builds a new plant on each call, so the noise starts again from the seed and two calls with the
// same arguments can be compared.
std::vector<int> Readings(std::uint32_t seed, int samples, int count) {
    PlantSettings settings;
    settings.seed = seed;
    FurnacePlant plant(settings);
    std::vector<int> readings;
    for (int i = 0; i < count; ++i) readings.push_back(plant.AdcCount(samples));
    return readings;
}

// The standard deviation, dividing by the number of readings; the list must not be empty.
double Spread(const std::vector<int>& readings) {
    double mean = 0.0;
    for (int r : readings) mean += r;
    mean /= static_cast<double>(readings.size());
    double variance = 0.0;
    for (int r : readings) variance += (r - mean) * (r - mean);
    return std::sqrt(variance / static_cast<double>(readings.size()));
}

TEST(FurnacePlant, NoiseIsFixedBySeedAndShrinksWithMoreSamples) {
    EXPECT_EQ(Readings(7, 1, 50), Readings(7, 1, 50));
    EXPECT_NE(Readings(7, 1, 50), Readings(8, 1, 50));
    const double single = Spread(Readings(3, 1, 400));
    // A mean of 100 samples should spread about a tenth as much as one, near 2 counts instead of
    // 20. The limit of a fifth leaves room for chance and for rounding to whole counts.
    const double averaged = Spread(Readings(3, 100, 400));
    EXPECT_GT(single, 10.0);  // 20 counts per sample by default
    EXPECT_LT(single, 30.0);
    EXPECT_LT(averaged, single / 5.0);
}

}  // namespace
}  // namespace tk::sim
