#include "logging/logformat.h"

#include "common/numbers.h"

namespace tk::logging {

namespace {

// Appends one field, with the TAB that separates it from the one before.
void AddField(std::string& line, std::string_view field) {
    if (!line.empty()) line += '\t';
    line += field;
}

}  // namespace

std::string HeaderLine(const LogColumns& columns) {
    std::string line;
    if (columns.time) AddField(line, "Time");
    if (columns.ambient) AddField(line, "Ambient");
    if (columns.process) AddField(line, "Process");
    if (columns.setpoint) AddField(line, "Setpoint");
    if (columns.power) AddField(line, "Power");
    return line;
}

std::string DataRow(const LogColumns& columns, double seconds, const LogSample& sample) {
    // Every number text starts with a blank or a minus sign, so a field is never empty and the
    // TAB test in AddField cannot be fooled by an empty first field.
    std::string line;
    if (columns.time) AddField(line, common::NumberText(seconds));
    if (columns.ambient) AddField(line, common::NumberText(sample.ambientTemp));
    if (columns.process) AddField(line, common::NumberText(sample.processTemp));
    if (columns.setpoint) AddField(line, common::NumberText(sample.setpoint));
    if (columns.power) AddField(line, common::NumberText(sample.outputPower));
    return line;
}

std::string StartLine(std::string_view dateTime) {
    return std::string("Logging started at ").append(dateTime);
}

std::string StopLine(std::string_view dateTime) {
    return std::string("Logging stopped at ").append(dateTime);
}

}  // namespace tk::logging
