#include "sim/simoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::sim {
namespace {

using namespace std::chrono_literals;

ParseResult Parse(std::vector<std::string> arguments, SimOptions& options, std::string& message) {
    arguments.insert(arguments.begin(), "thermokit-board-sim");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(arguments.size()), argv.data(), options, message);
}

TEST(SimOptions, ReadsEveryOption) {
    SimOptions options;
    std::string message;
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
    EXPECT_EQ(options.board.plant.type, control::ThermocoupleType::J);
    EXPECT_EQ(options.board.plant.zeroCounts, 15000.0);
    EXPECT_EQ(options.board.plant.gainCountsPerMv, 400.5);
    EXPECT_EQ(options.board.plant.ambientC, -5.0);
    EXPECT_EQ(options.startTemperatureC, 250.0);
    EXPECT_EQ(options.board.plant.seed, 42u);
    EXPECT_EQ(options.board.plant.speed, 10.0);
    EXPECT_EQ(options.board.adcTimePerSample, 0ns);
    EXPECT_EQ(options.board.plant.noiseCountsPerSample, 0.0);
    EXPECT_EQ(options.board.cycleIndex, 9);
    EXPECT_EQ(options.board.relays, 3);
    EXPECT_EQ(options.board.paramTimeout, 0ns);
    EXPECT_TRUE(options.silent);
    EXPECT_EQ(options.silentFor, 300ms);
    EXPECT_EQ(options.silentAfter, 4);
    EXPECT_EQ(options.splitGap, 1500us);
    EXPECT_EQ(options.shortMode, ShortMode::Always);
    EXPECT_EQ(options.surplus, 2);
    EXPECT_EQ(options.dropAfter, 1000ms);
    EXPECT_EQ(options.restoreAfter, 200ms);
    EXPECT_EQ(options.controlPath, "/tmp/x.fifo");
    EXPECT_FALSE(options.announce);
}

TEST(SimOptions, DefaultsMatchThermokitsOwn) {
    SimOptions options;
    std::string message;
    ASSERT_EQ(Parse({}, options, message), ParseResult::Run);
    EXPECT_EQ(options.board.plant.type, control::ThermocoupleType::K);
    EXPECT_EQ(options.board.plant.zeroCounts, 16000.0);
    EXPECT_EQ(options.board.plant.gainCountsPerMv, 472.0);
    EXPECT_EQ(options.board.plant.ambientC, 22.0);
    EXPECT_EQ(options.board.serial, "12345678901");
    EXPECT_TRUE(options.announce);
}

TEST(SimOptions, RefusesBadValues) {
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
    };
    for (const auto& arguments : bad) {
        SimOptions options;
        std::string message;
        EXPECT_EQ(Parse(arguments, options, message), ParseResult::Error) << arguments[0];
        EXPECT_FALSE(message.empty());
    }
    SimOptions options;
    std::string message;
    EXPECT_EQ(Parse({"--help"}, options, message), ParseResult::Help);
}

}  // namespace
}  // namespace tk::sim
