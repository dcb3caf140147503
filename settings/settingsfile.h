#pragma once

#include <QString>
#include <optional>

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

struct SettingsLoadResult {
    SettingsReadResult read;
    bool firstStart = false;                   // there was no config.ini at all: defaults stand
    std::optional<common::ActionError> error;  // set when an existing file was not read whole
};

/// Start-up: reads config.ini at path and puts each record into its model as it is read; the
/// window shows the models afterwards. No file at all is a first start: every model keeps its
/// default and nothing is reported (the file is written at exit). On any other failure (a file
/// that cannot be read, a short file, a value that is not a number or that its control
/// refuses) the records read so far keep their new values, the later ones keep theirs, and the
/// result carries the "Error" message; start-up then goes on as after a complete read.
SettingsLoadResult LoadSettings(const QString& path, const SettingsTargets& targets,
                                std::span<const SettingsRecord> records = SettingsRecords());

/// Shut-down: writes the records to path, creating its folder when needed. The new file is
/// written beside the old one and replaces it in one step, so a save that fails leaves the
/// previous file whole. Returns the "Error" message when the file could not be written;
/// shut-down goes on.
std::optional<common::ActionError> SaveSettings(
    const QString& path, const SettingsSource& source,
    std::span<const SettingsRecord> records = SettingsRecords());

}  // namespace tk::settings
