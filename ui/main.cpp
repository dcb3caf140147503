#include <QApplication>

#include "ui/mainwindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Thermokit"));
    tk::ui::MainWindow window;
    window.show();
    return app.exec();
}
