// Shows the program editor with a library schedule, its preview and a refusal, for a screenshot
// under a real X server and window manager: programeditor_shot <library folder> [ms to stay]
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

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
    tk::ui::ProgramEditor editor(options);
    auto* templates = editor.findChild<QComboBox*>(QStringLiteral("templateCombo"));
    const int glaze = templates->findText(QStringLiteral("Cone 6"), Qt::MatchStartsWith);
    templates->setCurrentIndex(std::max(0, glaze));
    editor.findChild<QPushButton*>(QStringLiteral("openTemplateButton"))->click();
    editor.move(0, 0);
    editor.show();
    QTimer::singleShot(argc > 2 ? QByteArray(argv[2]).toInt() : 4000, &app, &QApplication::quit);
    return app.exec();
}
