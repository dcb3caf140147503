#include "ui/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <string_view>

#include "common/textcodec.h"
#include "ui/installlayout.h"

namespace tk::ui {

namespace {

const char* const kErrorTitle = "Error";
const char* const kLoadErrorText = "Error loading config.ini. Default values used.";
const char* const kSaveErrorText = "Error saving to config.ini.";

SettingsMessage ErrorMessage(const char* text) {
    return {QString::fromLatin1(kErrorTitle), QString::fromLatin1(text)};
}

SettingsLoadResult LoadFailed(SettingsReadResult read) {
    return {read, ErrorMessage(kLoadErrorText)};
}

}  // namespace

QString SettingsFilePathFor(const QString& programFolder, const QString& userFolder) {
    const QFileInfo folder(programFolder);
    // An installed program never writes beside itself, even where it may (run as root from
    // /usr/bin): that folder belongs to the package manager.
    const bool beside = folder.isDir() && folder.isWritable() && !IsInstalledLayout(programFolder);
    const QString base = beside ? programFolder : userFolder;
    return QDir(base).filePath(QString::fromLatin1(kSettingsFileName));
}

QString SettingsFilePath() {
    const QString userFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Thermokit");
    return SettingsFilePathFor(QCoreApplication::applicationDirPath(), userFolder);
}

SettingsLoadResult LoadSettings(const QString& path, const SettingsTargets& targets,
                                const RelayModeClick& onModeClick) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return LoadFailed({0, ReadFailure::kCannotOpen});
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return LoadFailed({0, ReadFailure::kCannotOpen});
    file.close();

    std::string text = common::DecodeTextFile(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const SettingsReadResult read = ReadSettingsText(std::move(text), targets, onModeClick);
    if (!read.Ok()) return LoadFailed(read);
    return {read, std::nullopt};
}

std::optional<SettingsMessage> SaveSettings(const QString& path, const SettingsSource& source) {
    // The user's configuration folder may not exist yet; a failure shows at the open below.
    QDir().mkpath(QFileInfo(path).absolutePath());

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return ErrorMessage(kSaveErrorText);
    const std::string text = WriteSettingsText(source);
    const auto size = static_cast<qint64>(text.size());
    // The text sits in the device's buffer until the flush; commit() (Qt 6.4) ignores a flush
    // that fails inside it and would put a half-written file in place, so flush first.
    if (file.write(text.data(), size) != size || !file.flush()) {
        file.cancelWriting();
        return ErrorMessage(kSaveErrorText);
    }
    if (!file.commit()) return ErrorMessage(kSaveErrorText);
    return std::nullopt;
}

QValidator::State TitleValidator::validate(QString& input, int& pos) const {
    const QChar quote(u'"');
    pos -= static_cast<int>(input.left(pos).count(quote));
    input.remove(quote);
    return Acceptable;
}

}  // namespace tk::ui
