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
#include <vector>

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

std::string Joined(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    return joined;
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
    if (!result.read.Ok()) result.error = LoadFailed(path, Joined(result.ProblemLines(records)));
    return result;
}

std::vector<std::string> SettingsLoadResult::ProblemLines(
    std::span<const SettingsRecord> records) const {
    std::vector<std::string> lines;
    for (const RecordProblem& problem : read.problems) {
        lines.push_back(RecordProblemText(problem, records));
    }
    if (lines.empty() && !read.Ok()) lines.push_back("the file cannot be read");
    return lines;
}

QString KeptSettingsPathFor(const QString& path) { return path + QStringLiteral(".new"); }

QString SettingsBackupPathFor(const QString& path) { return path + QStringLiteral(".bak"); }

namespace {

// What stands at path before a save replaces it.
struct Standing {
    bool exists = false;
    std::optional<std::string> bytes;  // empty when it exists and cannot be read
};

Standing StandingAt(const QString& path) {
    Standing standing;
    if (NothingAt(path)) return standing;
    standing.exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return standing;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return standing;
    standing.bytes.emplace(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return standing;
}

// How the file at path loads as it stands now; whole when there is none.
SettingsLoadResult LoadOfStanding(const Standing& standing,
                                  std::span<const SettingsRecord> records) {
    SettingsLoadResult load;
    if (!standing.exists) return load;
    if (!standing.bytes) {
        load.read.failure = ReadFailure::kCannotOpen;
        return load;
    }
    control::OperatorFields fields;
    control::OperatorChoices choices;
    logging::LogColumns columns;
    chart::ChartSettingsText boxes;
    load.read = ReadSettingsText(common::DecodeTextFile(*standing.bytes),
                                 {fields, choices, columns, boxes}, records);
    return load;
}

std::string LineNumbers(std::span<const RecordProblem> problems) {
    std::string numbers;
    for (const RecordProblem& problem : problems) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(problem.line);
    }
    return numbers;
}

// The file is kept as it stands; the settings go beside it.
common::ActionError KeptAside(const QString& path, const std::string& text,
                              const std::vector<std::string>& why,
                              std::span<const RecordProblem> problems) {
    const QString kept = KeptSettingsPathFor(path);
    const QString name = QFileInfo(path).fileName();
    std::string message = name.toStdString() + " was not written over: it did not load whole";
    if (!problems.empty()) {
        message += problems.size() == 1 ? " (line " : " (lines ";
        message += LineNumbers(problems) + ")";
    }
    common::ActionError error;
    error.action = "save the settings";
    error.subject = path.toStdString();
    error.reason = Joined(why);
    if (auto failed = common::WriteFileAtomically(kept.toStdString(), text)) {
        error.message = message + ", and the settings could not be saved to " + kept.toStdString() +
                        ": " + *failed + ".";
    } else {
        error.message = message + ". The settings were saved to " + kept.toStdString() + ".";
    }
    return error;
}

}  // namespace

std::optional<common::ActionError> SaveSettings(const QString& path, const SettingsSource& source,
                                                std::span<const SettingsRecord> records) {
    return SaveSettings(path, source, SettingsLoadResult{}, records);
}

std::optional<common::ActionError> SaveSettings(const QString& path, const SettingsSource& source,
                                                const SettingsLoadResult& loaded,
                                                std::span<const SettingsRecord> records) {
    // The user's configuration folder may not exist yet; a failure shows at the write below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::string text = WriteSettingsText(source, records);
    const Standing standing = StandingAt(path);

    // A file that did not load whole at start holds what the operator wrote and this program
    // could not read; written over, it would be lost. The same for one that does not load now.
    if (!loaded.MayReplace()) {
        return KeptAside(path, text, loaded.ProblemLines(records), loaded.read.problems);
    }
    if (const SettingsLoadResult now = LoadOfStanding(standing, records); !now.MayReplace()) {
        return KeptAside(path, text, now.ProblemLines(records), now.read.problems);
    }

    if (standing.bytes && *standing.bytes == text) return std::nullopt;  // nothing changed
    // One generation back: the file that loaded whole, as it was.
    if (standing.bytes) {
        const QString backup = SettingsBackupPathFor(path);
        if (auto failed = common::WriteFileAtomically(backup.toStdString(), *standing.bytes)) {
            return SaveFailed(path, QStringLiteral("the previous file could not be kept as %1: %2")
                                        .arg(backup, QString::fromStdString(*failed)));
        }
    }
    if (auto failed = common::WriteFileAtomically(path.toStdString(), text)) {
        return SaveFailed(path, QString::fromStdString(*failed));
    }
    return std::nullopt;
}

}  // namespace tk::settings
