/*
 * Checks how command line arguments become a SimOptions value, without starting a board. Each case
 * goes through Parse, which builds an argc and argv pair like the one main receives and hands it
 * to ParseOptions; the test then looks at the result, the filled options or the message. The cases
 * cover a full set of options, the defaults, plant profiles mixed with single figures, and refused
 * input. Options are filled in place, so each parse starts from a fresh object.
 */
#include "sim/simoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::sim {
namespace {

using namespace std::chrono_literals;

ParseResult Parse(std::vector<std::string> arguments, SimOptions& options, std::string& message) {
    // ParseOptions gets the program's name in argv[0], as from a real start, so the tests list
    // only what follows it.
    arguments.insert(arguments.begin(), "thermokit-board-sim");
    std::vector<char*> argv;
    // The pointers refer into the strings of this by-value copy, so the vector must not change
    // from here on. They stay valid until Parse returns; the caller's list is untouched.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // argv ends with a null pointer, as the C convention demands. It is not counted in argc, which
    // is taken from arguments: no options at all gives argc 1 and two entries in argv.
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(arguments.size()), argv.data(), options, message);
}

TEST(SimOptions, ReadsEveryOption) {
    SimOptions options;
    std::string message;
    // Values are chosen to differ from the defaults where those are known, such as zero 15000
    // against 16000, so an option that is read but not stored shows up. The ambient value -5 also
    // proves that a value with a leading minus is not mistaken for an option.
    ASSERT_EQ(Parse({"--name",
                     "oven",
                     "--serial",
                     "AB-34567890",
                     "--type",
                     "j",
                     "--zero",
                     "15000",
                     "--gain",
                     "400.5",
                     "--ambient",
                     "-5",
                     "--temp",
                     "250",
                     "--seed",
                     "42",
                     "--speed",
                     "10",
                     "--adc-us-per-sample",
                     "0",
                     "--noise",
                     "0",
                     "--cycle-index",
                     "9",
                     "--relays",
                     "3",
                     "--param-timeout-ms",
                     "0",
                     "--silent",
                     "--silent-for",
                     "300",
                     "--silent-after",
                     "4",
                     "--split",
                     "1500",
                     "--short",
                     "always",
                     "--surplus",
                     "2",
                     "--drop-after",
                     "1000",
                     "--restore-after",
                     "200",
                     "--control",
                     "/tmp/x.fifo",
                     "--no-announce"},
                    options, message),
              ParseResult::Run)
        << message;
    EXPECT_EQ(options.name, "oven");
    EXPECT_EQ(options.board.serial, "AB-34567890");
    // The type letter was given in lower case.
    EXPECT_EQ(options.board.plant.type, control::ThermocoupleType::J);
    EXPECT_EQ(options.board.plant.zeroCounts, 15000.0);
    // Exact comparison works because 400.5 has an exact binary form.
    EXPECT_EQ(options.board.plant.gainCountsPerMv, 400.5);
    EXPECT_EQ(options.board.plant.ambientC, -5.0);
    EXPECT_EQ(options.startTemperatureC, 250.0);
    EXPECT_EQ(options.board.plant.seed, 42u);
    EXPECT_EQ(options.board.plant.speed, 10.0);
    // Given in microseconds and stored as a duration; zero is accepted and means a sample takes no
    // board time.
    EXPECT_EQ(options.board.adcTimePerSample, 0ns);
    EXPECT_EQ(options.board.plant.noiseCountsPerSample, 0.0);
    EXPECT_EQ(options.board.cycleIndex, 9);
    EXPECT_EQ(options.board.relays, 3);
    EXPECT_EQ(options.board.paramTimeout, 0ns);
    EXPECT_TRUE(options.silent);
    // Units differ between options: this one takes milliseconds, while --split takes microseconds,
    // so 1500 there is 1.5 ms.
    EXPECT_EQ(options.silentFor, 300ms);
    EXPECT_EQ(options.silentAfter, 4);
    EXPECT_EQ(options.splitGap, 1500us);
    EXPECT_EQ(options.shortMode, ShortMode::Always);
    EXPECT_EQ(options.surplus, 2);
    EXPECT_EQ(options.dropAfter, 1000ms);
    EXPECT_EQ(options.restoreAfter, 200ms);
    EXPECT_EQ(options.controlPath, "/tmp/x.fifo");
    // The option is a negative one: it clears a flag that is true by default.
    EXPECT_FALSE(options.announce);
}

TEST(SimOptions, DefaultsMatchThermokitsOwn) {
    SimOptions options;
    std::string message;
    // An empty command line is valid and runs the board. The zero, gain and type below are the
    // figures a PC needs to convert the board's counts, so changing a default here changes what
    // the PC reads.
    ASSERT_EQ(Parse({}, options, message), ParseResult::Run);
    EXPECT_EQ(options.board.plant.type, control::ThermocoupleType::K);
    EXPECT_EQ(options.board.plant.zeroCounts, 16000.0);
    EXPECT_EQ(options.board.plant.gainCountsPerMv, 472.0);
    EXPECT_EQ(options.board.plant.ambientC, 22.0);
    EXPECT_EQ(options.board.serial, "12345678901");
    EXPECT_TRUE(options.announce);
    // No option is the oven profile, no fault.
    PlantSettings oven;
    // The expected figures come from the profile itself and not from numbers in the test, so the
    // oven may be retuned while this test still demands that defaults and profile agree.
    ASSERT_TRUE(ApplyPlantProfile("oven", oven));
    const PlantSettings& plant = options.board.plant;
    EXPECT_EQ(plant.heaterWatts, oven.heaterWatts);
    EXPECT_EQ(plant.lossWattsPerKelvin, oven.lossWattsPerKelvin);
    EXPECT_EQ(plant.heatCapacityJoulesPerKelvin, oven.heatCapacityJoulesPerKelvin);
    EXPECT_EQ(plant.sensorLagSeconds, oven.sensorLagSeconds);
    // Dead time is checked against plain zero: a default board reacts to the heater without delay.
    EXPECT_EQ(plant.deadTimeSeconds, 0.0);
    EXPECT_EQ(plant.sensorFault, SensorFault::kOk);
    EXPECT_EQ(plant.heaterFault, HeaterFault::kOk);
}

TEST(SimOptions, PlantProfileAndFiguresInEitherOrderAndFaults) {
    // The profile sets all five figures; a figure given on its own wins wherever it stands.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--plant", "kiln", "--watts", "7000", "--tc", "open", "--heater", "stuck"},
             {"--watts", "7000", "--heater", "stuck", "--tc", "open", "--plant", "kiln"}}) {
        // Fresh for each order; otherwise the second pass could succeed on figures left by the
        // first.
        SimOptions options;
        std::string message;
        ASSERT_EQ(Parse(arguments, options, message), ParseResult::Run) << message;
        const PlantSettings& plant = options.board.plant;
        // The figure given on its own. The next four come from the kiln profile, so applying the
        // profile last must not overwrite the 7000, and setting the watts first must not keep the
        // profile from filling in the rest.
        EXPECT_EQ(plant.heaterWatts, 7000.0);
        EXPECT_EQ(plant.lossWattsPerKelvin, 4.0);
        EXPECT_EQ(plant.heatCapacityJoulesPerKelvin, 40000.0);
        EXPECT_EQ(plant.sensorLagSeconds, 10.0);
        EXPECT_EQ(plant.deadTimeSeconds, 5.0);
        EXPECT_EQ(plant.sensorFault, SensorFault::kOpen);
        EXPECT_EQ(plant.heaterFault, HeaterFault::kStuck);
    }
    SimOptions options;
    std::string message;
    // Four of the five figures are replaced, which leaves only the 800 W to come from the hotplate
    // profile. The lag of 0 must count as given: a parser that took zero for "not set" would fall
    // back to the profile's lag.
    ASSERT_EQ(Parse({"--plant", "hotplate", "--lag-s", "0", "--dead-time-s", "2.5",
                     "--loss-w-per-k", "3", "--capacity-j-per-k", "90", "--tc", "short"},
                    options, message),
              ParseResult::Run)
        << message;
    EXPECT_EQ(options.board.plant.heaterWatts, 800.0);
    EXPECT_EQ(options.board.plant.lossWattsPerKelvin, 3.0);
    EXPECT_EQ(options.board.plant.heatCapacityJoulesPerKelvin, 90.0);
    EXPECT_EQ(options.board.plant.sensorLagSeconds, 0.0);
    EXPECT_EQ(options.board.plant.deadTimeSeconds, 2.5);
    EXPECT_EQ(options.board.plant.sensorFault, SensorFault::kShort);
    // A thermocouple fault leaves the heater's fault setting alone.
    EXPECT_EQ(options.board.plant.heaterFault, HeaterFault::kOk);
}

TEST(SimOptions, RefusesBadValues) {
    // Several entries sit just past an accepted value: a serial of 10 characters where 11 are
    // needed, relays 4 where two relay bits reach 3, and cycle index 256 where a byte ends at 255.
    // Seed -1 must be refused rather than wrap to a large unsigned number. Loss and capacity must
    // be above zero, unlike lag and dead time, for which zero is valid. The rest are unknown
    // words, an unknown option, an option without its value and a stray argument.
    const std::vector<std::vector<std::string>> bad = {
        {"--serial", "1234567890"},
        {"--type", "X"},
        {"--type", "KK"},
        {"--relays", "4"},
        {"--cycle-index", "256"},
        {"--speed", "0"},
        {"--zero", "abc"},
        {"--short", "never"},
        {"--surplus", "-1"},
        {"--bogus"},
        {"--name"},
        {"stray"},
        {"--seed", "-1"},
        {"--noise", "-2"},
        {"--adc-us-per-sample", "1e9"},
        {"--plant", "furnace"},
        {"--watts", "-1"},
        {"--loss-w-per-k", "0"},
        {"--capacity-j-per-k", "0"},
        {"--lag-s", "x"},
        {"--dead-time-s", "-1"},
        {"--tc", "broken"},
        {"--heater", "hot"},
    };
    for (const auto& arguments : bad) {
        SimOptions options;
        std::string message;
        // On a failure this prints the option's name without its value, so two entries for one
        // option, such as --type, look alike in the output.
        EXPECT_EQ(Parse(arguments, options, message), ParseResult::Error) << arguments[0];
        // Every refusal must also explain itself, since the message is what a user gets to see.
        EXPECT_FALSE(message.empty());
    }
    SimOptions options;
    std::string message;
    // Help is a result of its own, neither Run nor Error, so the caller can tell a request for
    // help from a mistake.
    EXPECT_EQ(Parse({"--help"}, options, message), ParseResult::Help);
}

}  // namespace
}  // namespace tk::sim
