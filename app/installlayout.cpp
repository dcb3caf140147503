/*
 * Works out, from the folder the program runs in, where its dialog server is, and reports the
 * commit and version fixed at build time. The server's place in the helper folder is looked at
 * first; an executable file there marks the layout as installed, otherwise the path beside the
 * program is given. Nothing is cached, so each call looks at the disk again.
 */
#include "app/installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef THERMOKIT_HELPER_FOLDER
#define THERMOKIT_HELPER_FOLDER "../libexec/thermokit"
#endif
#ifndef THERMOKIT_COMMIT
#define THERMOKIT_COMMIT "unknown"
#endif
#ifndef THERMOKIT_VERSION
#define THERMOKIT_VERSION "1.4.2"
#endif

namespace tk::app {

namespace {

QString InstalledServer(const QString& programFolder) {
    // With the default helper folder, /opt/tk/bin becomes /opt/tk/libexec/thermokit plus the
    // server's name, because cleanPath folds the "..".
    return QDir::cleanPath(QDir(programFolder).absoluteFilePath(HelperFolderFromProgramFolder()) +
                           QLatin1Char('/') + QLatin1String(kDialogServerProgram));
}

bool IsProgramFile(const QString& path) {
    // A folder can carry the execute permission too, hence isFile as well.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QString HelperFolderFromProgramFolder() { return QStringLiteral(THERMOKIT_HELPER_FOLDER); }

bool IsInstalledLayout(const QString& programFolder) {
    return IsProgramFile(InstalledServer(programFolder));
}

QString DialogServerPathFor(const QString& programFolder) {
    if (IsInstalledLayout(programFolder)) return InstalledServer(programFolder);
    // This path is not checked, so starting the server can still fail.
    return QDir::cleanPath(QDir(programFolder).absolutePath() + QLatin1Char('/') +
                           QLatin1String(kDialogServerProgram));
}

QString DialogServerPath() { return DialogServerPathFor(QCoreApplication::applicationDirPath()); }

QString BuildCommit() {
    const QString commit = QStringLiteral(THERMOKIT_COMMIT);
    return commit.isEmpty() ? QStringLiteral("unknown") : commit;
}

QString ProgramVersion() { return QStringLiteral(THERMOKIT_VERSION); }

}  // namespace tk::app
