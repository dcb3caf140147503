#pragma once

#include <QString>

namespace tk::app {

/// The file-dialog server's program name.
inline constexpr char kDialogServerProgram[] = "zelDialogForQM5";

/// Where the helper programs live relative to the folder of the installed Thermokit (bin/ to
/// libexec/thermokit/ by default); fixed when the program is built.
QString HelperFolderFromProgramFolder();

/// The dialog server for a Thermokit in programFolder: the installed copy in the private helper
/// folder when there is one, else the one beside the program (the build tree). Always an absolute
/// path, so a server is never looked up on PATH.
QString DialogServerPathFor(const QString& programFolder);

/// The same for this process.
QString DialogServerPath();

/// True when programFolder holds an installed Thermokit: its helper folder holds the server. An
/// installed program keeps its settings in the user's folder, never beside itself.
bool IsInstalledLayout(const QString& programFolder);

/// The commit the program was built from ("unknown" when the build had no git), and its version.
QString BuildCommit();
QString ProgramVersion();

}  // namespace tk::app
