// Shows the program editor with a library schedule, its preview and a refusal, for a screenshot
// under a real X server and window manager: programeditor_shot <library folder> [ms to stay]
// [waiting|refused]; with "waiting" a start set for 06:00 waits and the editor counts down to it,
// with "refused" "Use, start at this time" is pressed and the furnace refuses the start.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>

#include "station/commands.h"
#include "ui/programeditor.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QTemporaryDir userFolder;
    tk::ui::ProgramEditor::Options options;
    options.limits.overTemperatureLimit = 1200;  // below the glaze firing's peak: a refusal
    options.limits.maxCoolRate = 150;
    options.libraryFolder = QString::fromLocal8Bit(argv[1]);
    options.userFolder = userFolder.path();
    const bool waiting = argc > 3 && std::strcmp(argv[3], "waiting") == 0;
    const bool refused = argc > 3 && std::strcmp(argv[3], "refused") == 0;
    if (refused) {
        options.limits.overTemperatureLimit = 1300;
        options.useAndStartAt = [](const QString& path, const QDateTime&, bool) {
            return std::pair{false, QStringLiteral("Loaded %1; no start set: a fault is latched: "
                                                   "acknowledge it once its condition has "
                                                   "cleared")
                                        .arg(QFileInfo(path).fileName())};
        };
    }
    QDateTime when(QDate::currentDate(), QTime(6, 0));
    if (when <= QDateTime::currentDateTime()) when = when.addDays(1);
    if (waiting) {
        options.limits.overTemperatureLimit = 1300;
        options.useAndStartAt = [](const QString&, const QDateTime&, bool) {
            return std::pair{true, QString()};
        };
        options.waitingStart = [when] {
            return QString::fromStdString(
                tk::station::DelayedStartText(when, false, QDateTime::currentDateTime()));
        };
        options.cancelStart = [] { return QString(); };
    }
    tk::ui::ProgramEditor editor(options);
    auto* templates = editor.findChild<QComboBox*>(QStringLiteral("templateCombo"));
    const int glaze = templates->findText(QStringLiteral("Cone 6"), Qt::MatchStartsWith);
    templates->setCurrentIndex(std::max(0, glaze));
    editor.findChild<QPushButton*>(QStringLiteral("openTemplateButton"))->click();
    if (refused) editor.findChild<QPushButton*>(QStringLiteral("startAtButton"))->click();
    editor.move(0, 0);
    editor.show();
    QTimer::singleShot(argc > 2 ? QByteArray(argv[2]).toInt() : 4000, &app, &QApplication::quit);
    return app.exec();
}
