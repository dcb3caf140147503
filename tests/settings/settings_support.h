#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chart/chartmodel.h"
#include "settings/settingsformat.h"

namespace tk::settings::testing {

// Every model config.ini touches, at its start-up values.
struct Models {
    control::OperatorFields fields;
    control::OperatorChoices choices;
    logging::LogColumns logColumns;
    chart::ChartSettingsText chartBoxes;

    SettingsTargets Targets() { return {fields, choices, logColumns, chartBoxes}; }
};

// The window's side of shut-down: the chart has applied its boxes (a reset applies the time
// span), and the file is written from the models as they stand.
struct SaveSide {
    explicit SaveSide(const Models& models) : m_models(models) {
        m_chart.ResetChart(models.chartBoxes, 0);
        m_chart.ReadChartSettings(models.chartBoxes);
    }
    SettingsSource Source() const {
        return {m_models.fields, m_models.choices, m_models.logColumns, m_chart.Settings()};
    }

private:
    const Models& m_models;
    chart::ChartModel m_chart;
};

// What the window shows for each record, in file order, read straight from the model members
// named by the record table of the file format (so a record wired to the wrong member shows).
inline std::vector<std::string> Shown(const Models& m) {
    const auto& f = m.fields;
    const auto& c = m.choices;
    const auto& log = m.logColumns;
    const auto& t = m.chartBoxes;
    auto box = [](bool on) { return std::string(on ? "on" : "off"); };
    auto row = [](int index) { return std::to_string(index); };
    auto mode = [](control::RelayMode value) { return std::to_string(static_cast<int>(value)); };
    return {
        f.manualPower.Caption(),
        f.adcZero.Caption(),
        f.adcGain.Caption(),
        f.adcSamples.Caption(),
        f.logSkip.Caption(),
        box(log.time),
        box(log.ambient),
        box(log.process),
        box(log.setpoint),
        box(log.power),
        f.manualSetpoint.Caption(),
        row(c.thermocoupleIndex),
        f.kp.Caption(),
        f.ti.Caption(),
        f.td.Caption(),
        box(c.useP),
        box(c.useI),
        box(c.useD),
        f.gsKp.Caption(),
        f.gsTi.Caption(),
        f.gsTd.Caption(),
        mode(c.relay1.mode),
        row(c.relay1.condition.firstComparison),
        f.relay1Threshold1.Caption(),
        row(c.relay1.condition.combination),
        row(c.relay1.condition.secondComparison),
        f.relay1Threshold2.Caption(),
        mode(c.relay2.mode),
        row(c.relay2.condition.firstComparison),
        f.relay2Threshold1.Caption(),
        row(c.relay2.condition.combination),
        row(c.relay2.condition.secondComparison),
        f.relay2Threshold2.Caption(),
        t.maxTime,
        t.chartTitle,
        t.upperXTitle,
        t.upperYTitle,
        t.lowerXTitle,
        t.lowerYTitle,
        t.upperMin,
        t.upperMax,
        t.lowerMin,
        t.lowerMax,
        t.xGridCount,
        t.upperYGridCount,
        t.lowerYGridCount,
        box(t.showXGrid),
        box(t.showUpperYGrid),
        box(t.showLowerYGrid),
        t.drawWidth,
    };
}

// What the window shows after loading changed-config.ini, record by record.
inline const std::vector<std::string> kChangedShown = {
    " 37.5",   " 15872",
    " 40.25",  " 250",
    " 3",  // 1-5
    "on",      "off",
    "on",      "off",
    "on",  // 6-10
    "-12.75",  "1",
    " 4.5",    " 0",
    " .125",  // 11-15
    "on",      "off",
    "on",      " .002",
    " 1E-05",  " 3",  // 16-21
    "1",       "1",
    " 100",    "1",
    "0",       " 150",  // 22-27
    "2",       "0",
    "-40",     "1",
    "1",       " 200",  // 28-33
    "30",      "Kiln 3, bisque firing",
    "t (min)", "Kiln °C, setpoint °C",
    "",        "Room (°C)",  // 34-39
    "20",      "1250",
    "-5.5",    "35",
    "12",      "8",
    "1",  // 40-46
    "on",      "off",
    "on",      "3",  // 47-50
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "<cannot open " + path + ">";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file << bytes) && static_cast<bool>(file.flush());
}

inline std::string DataFile(const char* name) {
    return std::string(THERMOKIT_TEST_DATA "/settings/") + name;
}

// The lines of a file written with CR LF, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace tk::settings::testing
