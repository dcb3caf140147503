#pragma once

#include <QString>
#include <QValidator>
#include <optional>

#include "ui/settingsformat.h"

namespace tk::ui {

/// A message for the window to show in a box with an OK button only.
struct SettingsMessage {
    QString title;
    QString text;
};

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
    std::optional<SettingsMessage> message;  // set when reading stopped before record 50
};

/// Start-up: reads config.ini at path and puts each record into its target as it is read (a
/// relay mode as a click, see RelayModeClick). On any failure (no file, a short file, a value
/// that is not a number or that its control refuses) the records read so far keep their new
/// values, the later ones keep theirs, and the result carries the "Error" message for the
/// window; start-up then goes on as after a complete read.
SettingsLoadResult LoadSettings(const QString& path, const SettingsTargets& targets,
                                const RelayModeClick& onModeClick = {});

/// Shut-down: writes the 50 records to path. The new file is written beside the old one and
/// replaces it in one step, so a save that fails leaves the previous file whole. Returns the
/// "Error" message for the window when the file could not be written; shut-down goes on.
std::optional<SettingsMessage> SaveSettings(const QString& path, const SettingsSource& source);

/// For the five chart title boxes: drops every double quote typed or pasted, so a title can
/// always be written between double quotes and read back whole.
class TitleValidator final : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace tk::ui
