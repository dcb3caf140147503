#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "common/actionerror.h"
#include "settings/settingsformat.h"

namespace tk::settings {

/// The settings file's name.
inline constexpr char kSettingsFileName[] = "config.ini";

/// Where config.ini lives: beside the program when the program's folder can be written, else in
/// the user's configuration folder ($XDG_CONFIG_HOME/Thermokit/config.ini), as for a program
/// installed into a system folder. An installed program (its helper folder holds the dialog
/// server) always uses the user's folder.
QString SettingsFilePath();

/// The same choice for the given folders: the program's and the user's Thermokit folder.
QString SettingsFilePathFor(const QString& programFolder, const QString& userFolder);

/// What start-up's load found. A config.ini that did not load whole is the operator's to mend:
/// no save writes over it (see SaveSettings).
struct SettingsLoadResult {
    SettingsReadResult read;
    bool firstStart = false;                   // there was no config.ini at all: defaults stand
    std::optional<common::ActionError> error;  // set when an existing file was not read whole
    /// Saves may replace the file: it loaded whole, or there was none.
    bool MayReplace() const { return read.Ok(); }
    /// One line per record not taken ("line 51: record 51 ... is not a number"); empty when the
    /// file loaded whole. The error's reason holds the same lines joined by "; ".
    std::vector<std::string> ProblemLines(
        std::span<const SettingsRecord> records = SettingsRecords()) const;
};

/// Start-up: reads config.ini at path and puts each record into its model as it is read; the
/// window shows the models afterwards. No file at all is a first start: every model keeps its
/// default and nothing is reported (the file is written at exit). On any other failure (a file
/// that cannot be read, a short file, a value that is not a number or that its control
/// refuses) the records read so far keep their new values, the later ones keep theirs, and the
/// result carries the "Error" message with the failed lines as its reason; start-up then goes
/// on as after a complete read. The records after the 50th are read one by one: one that fails
/// keeps its value and the ones after it are still read.
SettingsLoadResult LoadSettings(const QString& path, const SettingsTargets& targets,
                                std::span<const SettingsRecord> records = SettingsRecords());

/// Where a save puts the settings when config.ini itself is kept: beside it, "config.ini.new".
QString KeptSettingsPathFor(const QString& path);
/// Where a save keeps the file it replaces: beside it, "config.ini.bak".
QString SettingsBackupPathFor(const QString& path);

/// Shut-down: writes the records to path, creating its folder when needed. The new file is
/// written beside the old one and replaces it in one step, so a save that fails leaves the
/// previous file whole; the file it replaces is first kept as config.ini.bak (one generation,
/// written the same way). A config.ini that does not load whole (as it stands now, or as it
/// stood at start-up when `loaded` says so) is never written over: it stays byte for byte as
/// it is, the settings go to config.ini.new, and the result is a message that names the failed
/// lines and where the settings went. Returns the "Error" message when the file could not be
/// written; shut-down goes on.
std::optional<common::ActionError> SaveSettings(
    const QString& path, const SettingsSource& source,
    std::span<const SettingsRecord> records = SettingsRecords());
std::optional<common::ActionError> SaveSettings(
    const QString& path, const SettingsSource& source, const SettingsLoadResult& loaded,
    std::span<const SettingsRecord> records = SettingsRecords());

}  // namespace tk::settings
