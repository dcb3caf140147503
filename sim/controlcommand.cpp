/*
 * Turns one line of text into a change of the board or a report about it, and returns an answer
 * that begins with ok, error or the name of the report. RunControlCommand splits the line with
 * Words, allows at most one value, and checks it before anything is changed, so a refused command
 * leaves the board as it was. RunReadingFaultCommand handles one group of the commands and returns
 * nothing to let the search go on.
 */
#include "sim/controlcommand.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace tk::sim {

namespace {

// The words are views into `line` and last only as long as its text. Carriage returns separate
// like blanks, so "drop  500" with one at the end gives "drop" and "500".
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > i) words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

template <typename T>
std::optional<T> Number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x" fails, and so does "2.5" read as an int. An empty text
    // fails too, which is how a missing value is found.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars accepts "inf" and "nan" for floating types; neither may reach the plant.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

std::optional<SimTime> Milliseconds(std::string_view text) {
    const auto ms = Number<long long>(text);
    // The limit, about 11.6 days, is 10^15 ns, so adding it to a running time stays far within 64
    // bits.
    if (!ms || *ms < 0 || *ms > 1'000'000'000LL) return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The faults of the reading and of the cold junction; nothing when the command is not one of them.
std::optional<std::string> RunReadingFaultCommand(BoardModel& board, std::string_view command,
                                                  std::string_view argument, std::size_t arguments,
                                                  SimTime now, const std::string& bad) {
    if (command == "reading") {
        if (argument == "ok") {
            board.SetReadingFault(ReadingFault::kOk, 0.0, now);
        } else if (argument == "frozen") {
            board.SetReadingFault(ReadingFault::kFrozen, 0.0, now);
        } else if (argument == "pulled-out") {
            board.SetReadingFault(ReadingFault::kPulledOut, 0.0, now);
        } else {
            return bad;
        }
    } else if (command == "drift" || command == "offset") {
        const auto amount = Number<double>(argument);
        if (!amount || std::fabs(*amount) > 10000.0) return bad;
        board.SetReadingFault(command == "drift" ? ReadingFault::kDrift : ReadingFault::kOffset,
                              *amount, now);
    } else if (command == "cj") {
        if (argument == "ok") {
            board.SetColdJunctionWord(std::nullopt);
        } else if (argument == "hold") {
            // Advanced first so that the word held is the one of this moment. If a word is already
            // set, ReportedAmbientWord returns that one and holding changes nothing.
            board.AdvanceTo(now);
            board.SetColdJunctionWord(board.ReportedAmbientWord());
        } else if (const auto word = Number<int>(argument); word && *word >= 0 && *word <= 65535) {
            // The range is checked on the int, because the cast would turn 65536 into 0.
            board.SetColdJunctionWord(static_cast<std::uint16_t>(*word));
        } else {
            return bad;
        }
    } else if (command == "faults?" && arguments == 0) {
        return "faults " + board.FaultText();
    } else {
        // Empty means not one of these commands; a bad value returns a text, so the caller can
        // tell the two apart.
        return std::nullopt;
    }
    return "ok";
}

}  // namespace

std::string RunControlCommand(BoardModel& board, std::string_view line, SimTime now) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return "error: empty command";
    const std::string_view command = words[0];
    const std::size_t arguments = words.size() - 1;
    const std::string_view argument = arguments > 0 ? words[1] : std::string_view();
    const std::string bad = "error: bad or missing value in '" + std::string(line) + "'";

    if (arguments > 1) return "error: too many values in '" + std::string(line) + "'";

    if (command == "silent") {
        if (arguments == 0) {
            board.SetSilent();
        } else if (const auto duration = Milliseconds(argument)) {
            board.SetSilentFor(*duration, now);
        } else {
            return bad;
        }
    } else if (command == "silent-after") {
        const auto replies = Number<int>(argument);
        if (!replies || *replies < 0) return bad;
        board.SetSilentAfter(*replies);
    } else if (command == "stall") {
        const auto duration = Milliseconds(argument);
        if (!duration) return bad;
        board.SetStallFor(*duration, now);
    } else if (command == "answer" && arguments == 0) {
        // Commands without a value test for none, so "answer 5" matches nothing here and ends as
        // an unknown command.
        board.Answer();
    } else if (command == "split") {
        const auto gapUs = Number<long long>(argument);
        // In microseconds, where the other times are in milliseconds: 5000 adds 5 ms between
        // bytes, and the limit is 60 s.
        if (!gapUs || *gapUs < 0 || *gapUs > 60'000'000LL) return bad;
        board.SetSplitGap(std::chrono::microseconds(*gapUs));
    } else if (command == "whole" && arguments == 0) {
        board.SetSplitGap(SimTime::zero());
    } else if (command == "short") {
        if (argument == "once") {
            board.SetShortReplies(ShortMode::Once);
        } else if (argument == "always") {
            board.SetShortReplies(ShortMode::Always);
        } else if (argument == "off") {
            board.SetShortReplies(ShortMode::Off);
        } else {
            return bad;
        }
    } else if (command == "surplus") {
        const auto count = Number<int>(argument);
        if (!count || *count < 0 || *count > 4096) return bad;
        board.SetSurplusBytes(*count);
    } else if (command == "drop") {
        std::optional<SimTime> restoreAfter;
        if (arguments == 1) {
            restoreAfter = Milliseconds(argument);
            // A missing value leaves restoreAfter empty, and DropLine falls back on the set delay;
            // a value that cannot be read must not pass for a missing one.
            if (!restoreAfter) return bad;
        }
        // On a line that is already down the answer is still ok, but its restore time is left as
        // it was.
        if (board.LineUp()) board.DropLine(now, restoreAfter);
    } else if (command == "restore" && arguments == 0) {
        board.RestoreLine();
    } else if (command == "reset" && arguments == 0) {
        board.Reset(now);
    } else if (command == "temp") {
        const auto celsius = Number<double>(argument);
        if (!celsius) return bad;
        // The time up to `now` must run under the old state; otherwise the next advance would
        // apply the new temperature to a stretch already past. The plant commands below advance
        // first for the same reason.
        board.AdvanceTo(now);
        board.Plant().SetTemperatureC(*celsius);
    } else if (command == "ambient") {
        const auto celsius = Number<double>(argument);
        if (!celsius) return bad;
        board.AdvanceTo(now);
        board.Plant().SetAmbientC(*celsius);
    } else if (command == "tc") {
        const auto fault = SensorFaultFromName(argument);
        if (!fault) return bad;
        board.AdvanceTo(now);
        board.Plant().SetSensorFault(*fault);
    } else if (command == "heater") {
        const auto fault = HeaterFaultFromName(argument);
        if (!fault) return bad;
        board.AdvanceTo(now);
        board.Plant().SetHeaterFault(*fault);
    } else if (command == "door") {
        if (argument != "open" && argument != "closed") return bad;
        board.AdvanceTo(now);
        board.Plant().SetDoorOpen(argument == "open");
    } else if (const auto answer =
                   RunReadingFaultCommand(board, command, argument, arguments, now, bad)) {
        return *answer;
    } else if (command == "power?" && arguments == 0) {
        return Format("power %d", board.PowerWord());
    } else if (command == "state?" && arguments == 0) {
        // The plant moves only when it is told to, so after a quiet spell the values would be old
        // without this.
        board.AdvanceTo(now);
        const FurnacePlant& plant = board.Plant();
        return Format(
            "state power=%d cycle=%d relays=%d furnace=%.2f sensor=%.2f ambient=%.2f line=%s "
            "silent=%s tc=%s heater=%s",
            board.PowerWord(), int{board.CycleIndex()}, int{board.Relays()}, plant.FurnaceC(),
            plant.SensorC(), plant.AmbientC(), board.LineUp() ? "up" : "down",
            board.IsSilent(now) ? "yes" : "no", SensorFaultName(plant.GetSensorFault()),
            HeaterFaultName(plant.GetHeaterFault()));
    } else {
        return "error: unknown command '" + std::string(line) + "'";
    }
    return "ok";
}

}  // namespace tk::sim
