// config.ini as the program reads it: decoded, then the records applied one by one into a
// window's worth of models. Whatever the file held, what the program then saves must load again
// in full and save to the same text, so a bad file can never leave behind a config.ini that loses
// the operator's settings at the next start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chart/chartmodel.h"
#include "chart/chartsettings.h"
#include "check.h"
#include "common/textcodec.h"
#include "control/operatorvalues.h"
#include "logging/logformat.h"
#include "settings/settingsformat.h"

namespace {

using tk::settings::SettingsReadResult;

// The models a window keeps, with their defaults.
struct Window {
    tk::control::OperatorFields fields;
    tk::control::OperatorChoices choices;
    tk::logging::LogColumns logColumns;
    tk::chart::ChartSettingsText chartBoxes;
};

struct Saved {
    SettingsReadResult read;
    std::string text;
    bool titleHoldsQuote = false;
};

bool HoldsQuote(const std::string& text) { return text.find('"') != std::string::npos; }

// Loads text into a fresh window, lets the chart take over its boxes as at a reset, and saves.
Saved LoadAndSave(std::string text) {
    static tk::chart::ChartModel chart;
    Window window;
    const tk::settings::SettingsTargets targets{window.fields, window.choices, window.logColumns,
                                                window.chartBoxes};
    Saved saved;
    saved.read = tk::settings::ReadSettingsText(std::move(text), targets);
    const SettingsReadResult& r = saved.read;
    const int records = static_cast<int>(tk::settings::SettingsRecords().size());
    TK_FUZZ_CHECK(r.recordsApplied >= 0 && r.recordsApplied <= records, "records applied");
    TK_FUZZ_CHECK(!r.Ok() || r.recordsApplied >= tk::settings::kRequiredRecordCount,
                  "a whole read applied every record each file holds");

    // The window shows each relay's mode by one of its three option buttons.
    const auto& c = window.choices;
    for (const auto* relay : {&c.relay1, &c.relay2}) {
        const int mode = static_cast<int>(relay->mode);
        TK_FUZZ_CHECK(mode >= 0 && mode <= 2, "a relay mode is one of three buttons");
    }

    // Every value field is read through its caption; the lists must stay inside their rows.
    TK_FUZZ_CHECK(c.thermocoupleIndex >= 0 && c.thermocoupleIndex < 5, "thermocouple row");
    for (const auto* relay : {&c.relay1, &c.relay2}) {
        for (int row : {relay->condition.firstComparison, relay->condition.combination,
                        relay->condition.secondComparison}) {
            TK_FUZZ_CHECK(row == 0 || row == 1, "condition row");
        }
    }

    chart.ReadChartSettings(window.chartBoxes);
    tk::chart::ChartSettings applied = chart.Settings();
    applied.MaxTime = tk::chart::MaxTimeFromText(window.chartBoxes.maxTime);
    saved.titleHoldsQuote = HoldsQuote(applied.ChartTitle) || HoldsQuote(applied.UpperXTitle) ||
                            HoldsQuote(applied.UpperYTitle) || HoldsQuote(applied.LowerXTitle) ||
                            HoldsQuote(applied.LowerYTitle);
    saved.text = tk::settings::WriteSettingsText(
        {window.fields, window.choices, window.logColumns, applied});
    return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Saved first = LoadAndSave(tk::common::DecodeTextFile(bytes));

    const Saved second = LoadAndSave(tk::common::DecodeTextFile(first.text));
    TK_FUZZ_CHECK(second.read.Ok() && second.read.recordsApplied ==
                                          static_cast<int>(tk::settings::SettingsRecords().size()),
                  "a saved config.ini loads in full");
    // The title boxes refuse double quotes; a title that still holds one (typed into the file by
    // hand) cannot be written back as it stands.
    if (!first.titleHoldsQuote) {
        TK_FUZZ_CHECK(second.text == first.text, "a saved config.ini saves to the same text");
    }
    return 0;
}
