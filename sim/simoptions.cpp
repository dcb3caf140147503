/*
 * Turns the command line into SimOptions. ParseOptions lets getopt_long match the arguments
 * against the option table, converts the values with Parse and ParseInRange, and stops at the
 * first bad one with a message. Values go into the options as they are read, except five furnace
 * figures, which wait in locals until the loop ends so that they win over a plant profile. Use the
 * options only after a result of Run: on Error or Help, earlier arguments may already have changed
 * them.
 */
#include "sim/simoptions.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace tk::sim {

namespace {

// Codes that getopt_long returns for the long options. They start at 1000 to stay clear of
// character codes, because the same switch also handles 'h' and the '?' that getopt_long returns
// for a bad argument.
enum Option : int {
    kName = 1000,
    kSerial,
    kType,
    kZero,
    kGain,
    kAmbient,
    kTemp,
    kSeed,
    kSpeed,
    kAdcUsPerSample,
    kNoise,
    kCycleIndex,
    kRelays,
    kParamTimeout,
    kSilent,
    kSilentFor,
    kSilentAfter,
    kSplit,
    kShort,
    kSurplus,
    kDropAfter,
    kRestoreAfter,
    kControl,
    kNoAnnounce,
    kHelp,
    kPlant,
    kWatts,
    kLoss,
    kCapacity,
    kLag,
    kDeadTime,
    kTc,
    kHeater,
};

// A null flag pointer makes getopt_long return the code in the last column. The all-zero entry
// ends the table and must stay last. A new option needs an entry here, a code above and a case in
// ParseOptions; without the case it ends up in the default branch as an unknown option.
const option kOptions[] = {
    {"name", required_argument, nullptr, kName},
    {"serial", required_argument, nullptr, kSerial},
    {"type", required_argument, nullptr, kType},
    {"zero", required_argument, nullptr, kZero},
    {"gain", required_argument, nullptr, kGain},
    {"ambient", required_argument, nullptr, kAmbient},
    {"temp", required_argument, nullptr, kTemp},
    {"seed", required_argument, nullptr, kSeed},
    {"speed", required_argument, nullptr, kSpeed},
    {"adc-us-per-sample", required_argument, nullptr, kAdcUsPerSample},
    {"noise", required_argument, nullptr, kNoise},
    {"cycle-index", required_argument, nullptr, kCycleIndex},
    {"relays", required_argument, nullptr, kRelays},
    {"param-timeout-ms", required_argument, nullptr, kParamTimeout},
    {"silent", no_argument, nullptr, kSilent},
    {"silent-for", required_argument, nullptr, kSilentFor},
    {"silent-after", required_argument, nullptr, kSilentAfter},
    {"split", required_argument, nullptr, kSplit},
    {"short", required_argument, nullptr, kShort},
    {"surplus", required_argument, nullptr, kSurplus},
    {"drop-after", required_argument, nullptr, kDropAfter},
    {"restore-after", required_argument, nullptr, kRestoreAfter},
    {"control", required_argument, nullptr, kControl},
    {"no-announce", no_argument, nullptr, kNoAnnounce},
    {"help", no_argument, nullptr, kHelp},
    {"plant", required_argument, nullptr, kPlant},
    {"watts", required_argument, nullptr, kWatts},
    {"loss-w-per-k", required_argument, nullptr, kLoss},
    {"capacity-j-per-k", required_argument, nullptr, kCapacity},
    {"lag-s", required_argument, nullptr, kLag},
    {"dead-time-s", required_argument, nullptr, kDeadTime},
    {"tc", required_argument, nullptr, kTc},
    {"heater", required_argument, nullptr, kHeater},
    {nullptr, 0, nullptr, 0},
};

// Converts the whole text or fails: from_chars stops at the first character that does not fit, so
// "12x" is caught by comparing the end pointer, and empty text or an overflow by the error code.
// There is no skipping of leading blanks and no leading plus sign. On failure the value may still
// have changed ("12x" leaves 12 in it), so callers must not go on with it.
template <typename T>
bool Parse(const char* text, T& value) {
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size()) return false;
    // from_chars reads "inf" and "nan" as valid floating-point numbers; they are turned down here
    // so that they cannot spread through the furnace calculations.
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
    return true;
}

// Both bounds are inclusive. The number is checked as a long long before the caller narrows it, so
// 256 for a byte option is refused instead of wrapping to 0.
bool ParseInRange(const char* text, long long low, long long high, long long& value) {
    return Parse(text, value) && value >= low && value <= high;
}

}  // namespace

// The raw string is printed as it stands, so its line breaks and indentation are part of the
// output, and a closing parenthesis directly followed by a double quote would end it early. Limits
// and defaults are written out by hand here; changing one in the code means changing it here too.
std::string UsageText(const char* program) {
    return std::string("Usage: ") + program + R"( [options]

A virtual Thermokit controller board on a pseudo-terminal. Prints the pty path and the
announcement path (empty with --no-announce) on the first two lines of standard output, then one
line per control command and per line event ("line down", "line up <pty>").

Board:
  --name NAME              announcement name (default vboard-<pid>)
  --serial TEXT            serial number, exactly 11 characters (default 12345678901)
  --cycle-index N          cycle-time index at start, 0..255 (default 0; 0..7 are the board's)
  --relays N               relay state byte at start, 0..3 (default 0)
  --adc-us-per-sample US   ADC sampling time per sample in microseconds (default 100)
  --param-timeout-ms MS    forget a command whose parameter bytes do not follow (default 1000,
                           0 waits for ever)
Furnace:
  --type E|J|K|N|T         thermocouple type (default K)
  --zero COUNTS            ADC count at zero EMF (default 16000)
  --gain COUNTS            ADC counts per mV (default 472)
  --ambient DEGC           room and cold-junction temperature (default 22)
  --temp DEGC              furnace temperature at start (default: the ambient)
  --noise COUNTS           noise of one ADC sample, standard deviation (default 20)
  --seed N                 seed of the noise (default 1)
  --speed FACTOR           furnace time runs FACTOR times faster than the clock (default 1)
  --plant oven|kiln|hotplate  furnace size (default oven); the options below override its figures
  --watts W                heater power at full power word
  --loss-w-per-k W         heat lost to the room per degree C above it
  --capacity-j-per-k J     heat capacity of the furnace
  --lag-s S                thermocouple time constant (0: follows at once)
  --dead-time-s S          heat reaches the furnace S seconds after the heater makes it
Faults:
  --silent                 answer nothing until the control command "answer"
  --silent-for MS          answer nothing for the first MS milliseconds
  --silent-after N         answer N replies, then nothing
  --split GAP_US           extra gap between the bytes of a reply, microseconds
  --short once|always      leave out the last byte of the first / of every reply
  --surplus N              add N bytes 0xA5 to every reply
  --drop-after MS          drop the line (close the pty) MS milliseconds after start
  --restore-after MS       bring a dropped line back after MS milliseconds (a new pty)
  --tc open|short|ok       thermocouple broken (ADC at its upper rail) or shorted (reads the
                           cold junction)
  --heater dead|stuck|ok   heater burnt through (no heat) or stuck on (full power)
Control:
  --control PATH           read text commands from the FIFO at PATH (made if missing)
  --no-announce            do not announce the board in $XDG_RUNTIME_DIR/thermokit-boards
  --help                   show this text
Signals: SIGUSR1 drops the line, SIGUSR2 restores it, SIGINT/SIGTERM end the board.
Control commands: silent [ms], silent-after N, answer, split GAP_US, whole,
  short once|always|off, surplus N, drop [ms], restore, reset, temp DEGC, ambient DEGC,
  power?, state?, tc open|short|ok, heater dead|stuck|ok  (see sim/README.md)
)";
}

// Fills the options from argv. The message is set only with the result Error; Help returns as soon
// as it is met, so a mistake before it is still reported and one after it is not looked at.
ParseResult ParseOptions(int argc, char** argv, SimOptions& options, std::string& message) {
    optind = 0;  // full re-initialisation, so the parser can run more than once
    // Keeps getopt_long from printing its own error text; the caller prints the message instead.
    opterr = 0;
    // Figures given one by one override the profile's, whatever their order on the line.
    std::optional<double> watts, loss, capacity, lag, deadTime;
    // Stores a figure only when it is finite and not negative, with zero refused unless
    // zeroAllowed is set. The optional stays empty when the option was not given, which is how the
    // end of the function knows to leave the profile's figure or the default alone.
    auto positive = [](const char* text, std::optional<double>& figure, bool zeroAllowed) {
        double value = 0.0;
        if (!Parse(text, value) || value < 0.0 || (!zeroAllowed && value == 0.0)) return false;
        figure = value;
        return true;
    };
    for (;;) {
        // getopt_long sets this only when it matches a long option.
        int index = 0;
        const int option = getopt_long(argc, argv, "h", kOptions, &index);
        if (option == -1) break;
        const char* value = optarg;
        long long number = 0;
        double real = 0.0;
        // Names the option by its table entry, so it may be used only in cases reached through a
        // long option; 'h' returns without it. It hands back Error so that a case can report and
        // leave in one statement.
        auto fail = [&](const char* what) {
            message = std::string("--") + kOptions[index].name + ": " + what;
            return ParseResult::Error;
        };
        switch (option) {
            case kName:
                options.name = value;
                break;
            case kSerial:
                options.board.serial = value;
                // The length is counted in bytes, so a character that takes several in UTF-8
                // counts more than once.
                if (options.board.serial.size() != 11) return fail("needs exactly 11 characters");
                break;
            case kType: {
                const std::string_view type = value;
                // The position found becomes the enum value, so "k" is raised to 'K', found at 2
                // and cast to the third type. Reordering either the letters or the enum alone
                // would silently select another thermocouple.
                constexpr std::string_view kTypes = "EJKNT";  // in the order of ThermocoupleType
                const std::size_t found =
                    type.size() == 1 ? kTypes.find(static_cast<char>(std::toupper(type[0])))
                                     : std::string_view::npos;
                if (found == std::string_view::npos) return fail("is one of E, J, K, N, T");
                options.board.plant.type = static_cast<control::ThermocoupleType>(found);
                break;
            }
            case kZero:
                // Any finite number will do, a negative one included, since the plant clamps the
                // finished ADC count to 0..65535.
                if (!Parse(value, options.board.plant.zeroCounts)) return fail("needs a number");
                break;
            case kGain:
                if (!Parse(value, options.board.plant.gainCountsPerMv))
                    return fail("needs a number");
                break;
            case kAmbient:
                if (!Parse(value, options.board.plant.ambientC)) return fail("needs a number");
                break;
            case kTemp:
                if (!Parse(value, real)) return fail("needs a number");
                options.startTemperatureC = real;
                break;
            case kSeed:
                // The upper bound is the largest 32-bit value, so the cast below keeps the seed as
                // typed.
                if (!ParseInRange(value, 0, 0xFFFFFFFFLL, number))
                    return fail("needs 0..4294967295");
                options.board.plant.seed = static_cast<std::uint32_t>(number);
                break;
            case kSpeed:
                // Zero would freeze the furnace: AdvanceTo multiplies the elapsed time by this
                // factor and takes no step unless the product is above 0.
                if (!Parse(value, real) || real <= 0.0) return fail("needs a number above 0");
                options.board.plant.speed = real;
                break;
            case kAdcUsPerSample:
                if (!Parse(value, real) || real < 0.0 || real > 1e6)
                    return fail("needs 0..1000000");
                // Microseconds times 1000 gives nanoseconds, and the cast drops what is left: 0.5
                // becomes 500, 0.0005 becomes 0.
                options.board.adcTimePerSample = SimTime(static_cast<long long>(real * 1000.0));
                break;
            case kNoise:
                if (!Parse(value, real) || real < 0.0) return fail("needs a number of 0 or more");
                options.board.plant.noiseCountsPerSample = real;
                break;
            case kCycleIndex:
                if (!ParseInRange(value, 0, 255, number)) return fail("needs 0..255");
                options.board.cycleIndex = static_cast<std::uint8_t>(number);
                break;
            case kRelays:
                if (!ParseInRange(value, 0, 3, number)) return fail("needs 0..3");
                options.board.relays = static_cast<std::uint8_t>(number);
                break;
            case kParamTimeout:
                // The upper limit is one hour.
                if (!ParseInRange(value, 0, 3'600'000, number)) return fail("needs 0..3600000");
                options.board.paramTimeout = std::chrono::milliseconds(number);
                break;
            case kSilent:
                options.silent = true;
                break;
            case kSilentFor:
                if (!ParseInRange(value, 0, 1'000'000'000, number))
                    return fail("needs milliseconds");
                options.silentFor = std::chrono::milliseconds(number);
                break;
            case kSilentAfter:
                // The limit of one billion fits a 32-bit int, so the cast loses nothing.
                if (!ParseInRange(value, 0, 1'000'000'000, number)) return fail("needs a count");
                options.silentAfter = static_cast<int>(number);
                break;
            case kSplit:
                // The longest gap between two bytes is 60 seconds.
                if (!ParseInRange(value, 0, 60'000'000, number)) return fail("needs microseconds");
                options.splitGap = std::chrono::microseconds(number);
                break;
            case kShort: {
                const std::string mode = value;
                if (mode == "once") {
                    options.shortMode = ShortMode::Once;
                } else if (mode == "always") {
                    options.shortMode = ShortMode::Always;
                } else {
                    return fail("is once or always");
                }
                break;
            }
            case kSurplus:
                if (!ParseInRange(value, 0, 4096, number)) return fail("needs 0..4096");
                options.surplus = static_cast<int>(number);
                break;
            case kDropAfter:
                if (!ParseInRange(value, 0, 1'000'000'000, number))
                    return fail("needs milliseconds");
                options.dropAfter = std::chrono::milliseconds(number);
                break;
            case kRestoreAfter:
                if (!ParseInRange(value, 0, 1'000'000'000, number))
                    return fail("needs milliseconds");
                options.restoreAfter = std::chrono::milliseconds(number);
                break;
            case kPlant:
                // Writes the profile's figures at once and leaves the other plant settings alone,
                // so --type or --noise may come before or after it. With several --plant options
                // the last one wins.
                if (!ApplyPlantProfile(value, options.board.plant))
                    return fail("is oven, kiln or hotplate");
                break;
            case kWatts:
                if (!positive(value, watts, true)) return fail("needs a number of 0 or more");
                break;
            case kLoss:
                // The plant divides by the loss to get both its settling temperature and its time
                // constant, so zero is refused.
                if (!positive(value, loss, false)) return fail("needs a number above 0");
                break;
            case kCapacity:
                if (!positive(value, capacity, false)) return fail("needs a number above 0");
                break;
            case kLag:
                // Zero is a real setting here: the thermocouple then takes the furnace temperature
                // without any lag.
                if (!positive(value, lag, true)) return fail("needs a number of 0 or more");
                break;
            case kDeadTime:
                // The figure is read only after the helper has succeeded, so the optional holds a
                // value when it is compared.
                if (!positive(value, deadTime, true) || *deadTime > 3600.0)
                    return fail("needs 0..3600");
                break;
            case kTc: {
                // Uses the plant's own name table, so "ok" is accepted too and undoes an earlier
                // --tc.
                const auto fault = SensorFaultFromName(value);
                if (!fault) return fail("is open, short or ok");
                options.board.plant.sensorFault = *fault;
                break;
            }
            case kHeater: {
                const auto fault = HeaterFaultFromName(value);
                if (!fault) return fail("is dead, stuck or ok");
                // Set before a plant is built from these settings, the fault counts from the
                // start: the FurnacePlant constructor records the heater's share, which is 1 for a
                // stuck heater although the power word is still 0.
                options.board.plant.heaterFault = *fault;
                break;
            }
            case kControl:
                options.controlPath = value;
                break;
            case kNoAnnounce:
                options.announce = false;
                break;
            case 'h':
            case kHelp:
                return ParseResult::Help;
            default:
                // Reached for an unknown option and for one whose value is missing. For a long
                // option optind has already moved past the argument at fault, so the one before it
                // is named; the bounds check keeps the index inside argv.
                message = std::string("unknown option or missing value: ") +
                          (optind > 0 && optind <= argc ? argv[optind - 1] : "?");
                return ParseResult::Error;
        }
    }
    // By default GNU getopt_long moves arguments that are not options to the end, so they are
    // found here wherever they stood. Only the first is reported.
    if (optind < argc) {
        message = std::string("unexpected argument: ") + argv[optind];
        return ParseResult::Error;
    }
    // Laid over the profile last: "--watts 700 --plant kiln" gives 700 W with the kiln's loss of 4
    // W/K and capacity of 40000 J/K. The open door's loss has no option of its own and stays as
    // the profile or the default set it.
    PlantSettings& plant = options.board.plant;
    if (watts) plant.heaterWatts = *watts;
    if (loss) plant.lossWattsPerKelvin = *loss;
    if (capacity) plant.heatCapacityJoulesPerKelvin = *capacity;
    if (lag) plant.sensorLagSeconds = *lag;
    if (deadTime) plant.deadTimeSeconds = *deadTime;
    return ParseResult::Run;
}

}  // namespace tk::sim
