#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/installlayout.h"
#include "common/atomicfile.h"
#include "common/textcodec.h"

namespace tk::settings {

namespace {

const char* const kLoadErrorText = "Error loading config.ini. Default values used.";
const char* const kSaveErrorText = "Error saving to config.ini.";

common::ActionError Failed(const char* action, const QString& path, std::string reason,
                           const char* text) {
    common::ActionError error;
    error.action = action;
    error.subject = path.toStdString();
    error.reason = std::move(reason);
    error.message = text;
    return error;
}

common::ActionError LoadFailed(const QString& path, std::string reason) {
    return Failed("load the settings", path, std::move(reason), kLoadErrorText);
}

common::ActionError SaveFailed(const QString& path, const QString& reason) {
    return Failed("save the settings", path, reason.toStdString(), kSaveErrorText);
}

std::string ReadFailureReason(const SettingsReadResult& read,
                              std::span<const SettingsRecord> records) {
    const auto failed = static_cast<std::size_t>(read.FailedRecord());
    std::string record = "record " + std::to_string(failed);
    if (failed >= 1 && failed <= records.size()) {
        record += " (" + std::string(records[failed - 1].control) + ")";
    }
    switch (read.failure) {
        case ReadFailure::kEnded:
            return "the file ends before " + record;
        case ReadFailure::kNotANumber:
            return record + " is not a number";
        case ReadFailure::kRefused:
            return record + " holds a value its control refuses";
        case ReadFailure::kCannotOpen:
        case ReadFailure::kNoLaterSettings:
        case ReadFailure::kNone:
            break;
    }
    return {};
}

// True only when nothing at all stands at path. A dangling link, a folder or a file this user
// may not read is a file that exists and cannot be read.
bool NothingAt(const QString& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path.toStdString(), error);
    return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

QString SettingsFilePathFor(const QString& programFolder, const QString& userFolder) {
    const QFileInfo folder(programFolder);
    // An installed program never writes beside itself, even where it may (run as root from
    // /usr/bin): that folder belongs to the package manager.
    const bool beside =
        folder.isDir() && folder.isWritable() && !app::IsInstalledLayout(programFolder);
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
                                std::span<const SettingsRecord> records) {
    SettingsLoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (NothingAt(path)) {
            result.firstStart = true;
        } else {
            result.read.failure = ReadFailure::kCannotOpen;
            result.error = LoadFailed(path, file.errorString().toStdString());
        }
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.read.failure = ReadFailure::kCannotOpen;
        result.error = LoadFailed(path, file.errorString().toStdString());
        return result;
    }
    file.close();

    std::string text = common::DecodeTextFile(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    result.read = ReadSettingsText(std::move(text), targets, records);
    if (!result.read.Ok()) result.error = LoadFailed(path, ReadFailureReason(result.read, records));
    return result;
}

std::optional<common::ActionError> SaveSettings(const QString& path, const SettingsSource& source,
                                                std::span<const SettingsRecord> records) {
    // The user's configuration folder may not exist yet; a failure shows at the open below.
    QDir().mkpath(QFileInfo(path).absolutePath());

    const std::string text = WriteSettingsText(source, records);
    if (auto failed = common::WriteFileAtomically(path.toStdString(), text)) {
        return SaveFailed(path, QString::fromStdString(*failed));
    }
    return std::nullopt;
}

}  // namespace tk::settings
