// config.ini as the program reads it: decoded, then the records applied one by one into a
// window's worth of models. Whatever the file held, what the program then saves must load again
// in full and save to the same text, so a bad file can never leave behind a config.ini that loses
// the operator's settings at the next start. And as the program keeps it: the bytes as a real
// config.ini, loaded and saved as at start-up and exit. A file that did not load whole is never
// written (it keeps its bytes; the settings go beside it); one that did is replaced by a file that
// loads whole, with the bytes it had kept as the backup.
#include <unistd.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "chart/chartmodel.h"
#include "chart/chartsettings.h"
#include "check.h"
#include "common/textcodec.h"
#include "control/operatorvalues.h"
#include "logging/logformat.h"
#include "settings/settingsfile.h"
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
    // Every record not taken is named by a line of the file and a record of the table, in
    // file order, each once.
    int previousLine = 0;
    for (const tk::settings::RecordProblem& p : r.problems) {
        TK_FUZZ_CHECK(p.line > previousLine, "failed lines in file order, each once");
        TK_FUZZ_CHECK(p.record >= 1 && p.record <= records, "a failed record of the table");
        TK_FUZZ_CHECK(p.failure != tk::settings::ReadFailure::kNone, "a failure says why");
        TK_FUZZ_CHECK(!tk::settings::RecordProblemText(p).empty(), "a failure is told");
        previousLine = p.line;
    }
    TK_FUZZ_CHECK(r.Ok() == (r.problems.empty() && r.failure == tk::settings::ReadFailure::kNone),
                  "whole means no record failed");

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

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for the whole run, in memory where the system has one.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string name = std::string(base) + "/thermokit-fuzz-settings-XXXXXX";
        TK_FUZZ_CHECK(::mkdtemp(name.data()) != nullptr, "a folder for the files");
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return std::filesystem::path(name);
    }();
    return folder;
}

// The bytes as config.ini: loaded as at start-up, saved as at exit.
void LoadAndSaveTheFile(std::string_view bytes) {
    const std::filesystem::path folder = Folder();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove(entry.path());
    }
    const std::filesystem::path file = folder / "config.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        TK_FUZZ_CHECK(static_cast<bool>(out.flush()), "the file is written for the test");
    }
    const QString path = QString::fromStdString(file.string());
    const QString backup = tk::settings::SettingsBackupPathFor(path);
    const QString kept = tk::settings::KeptSettingsPathFor(path);

    static tk::chart::ChartModel chart;
    Window window;
    const tk::settings::SettingsLoadResult loaded = tk::settings::LoadSettings(
        path, {window.fields, window.choices, window.logColumns, window.chartBoxes});
    TK_FUZZ_CHECK(loaded.MayReplace() == !loaded.error.has_value(), "a partial load is told");
    chart.ReadChartSettings(window.chartBoxes);
    const auto said = tk::settings::SaveSettings(
        path, {window.fields, window.choices, window.logColumns, chart.Settings()}, loaded);

    if (!loaded.MayReplace()) {
        TK_FUZZ_CHECK(FileBytes(file) == bytes, "a file that did not load whole is never written");
        TK_FUZZ_CHECK(!QFile::exists(backup), "nor backed up as if it were good");
        TK_FUZZ_CHECK(said.has_value() && QFile::exists(kept), "the settings went beside it");
        return;
    }
    TK_FUZZ_CHECK(!said.has_value(), "a file that loaded whole is saved");
    TK_FUZZ_CHECK(!QFile::exists(kept), "and nothing is put beside it");
    const std::string saved = FileBytes(file);
    if (saved != bytes) {
        TK_FUZZ_CHECK(FileBytes(backup.toStdString()) == bytes, "the file replaced is the backup");
    }
    Window again;
    TK_FUZZ_CHECK(tk::settings::LoadSettings(
                      path, {again.fields, again.choices, again.logColumns, again.chartBoxes})
                      .read.Ok(),
                  "a saved config.ini loads whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LoadAndSaveTheFile(bytes);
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
