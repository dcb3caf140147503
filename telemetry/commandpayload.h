#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::telemetry {

/// One value of a command's payload. Commands take only flat values: a nested object or array is
/// refused while reading.
struct PayloadValue {
    enum class Kind { kString, kNumber, kBool, kNull };
    Kind kind = Kind::kNull;
    std::string text;      // kString: the decoded text (valid UTF-8); kNumber: the token as written
    double number = 0.0;   // kNumber: its value, always finite
    bool boolean = false;  // kBool
};

struct PayloadEntry {
    std::string key;  // valid UTF-8
    PayloadValue value;
};

/// A command's payload as read: one JSON object of flat values with unique keys, or the reason it
/// is not one.
struct CommandPayload {
    std::vector<PayloadEntry> entries;
    std::string error;  // empty when read

    bool Ok() const { return error.empty(); }
    const PayloadValue* Find(std::string_view key) const;
};

/// A number token longer than this is refused (no real setpoint or power needs it).
inline constexpr std::size_t kMaxNumberToken = 32;

/// Reads a payload strictly: a JSON object (RFC 8259) whose values are strings, numbers, true,
/// false or null; valid UTF-8 in every string; every key once; numbers a double holds; nothing
/// but blanks after the object. An empty payload is an empty object. Errors name what is wrong
/// and where (a byte offset); they quote nothing of the payload.
CommandPayload ParseCommandPayload(std::string_view payload);

/// text as a JSON string with its quotes, cut to at most maxCodePoints code points (an ellipsis
/// marks a cut). Bytes that are not UTF-8 become U+FFFD, control characters are escaped, so the
/// result is valid JSON whatever text holds.
std::string JsonString(std::string_view text, std::size_t maxCodePoints);

}  // namespace tk::telemetry
