#include <QApplication>
#include <QLabel>

// Until the main window exists, Thermokit shows what it is and that the window is still to come.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Thermokit v1.4.2\n\nThe main window is not built yet."));
    label.setWindowTitle(QStringLiteral("Thermokit v1.4.2"));
    label.setMargin(24);
    label.show();
    return app.exec();
}
