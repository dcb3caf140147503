#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tk::dialogserver {

class ZelDialog;

// Test-only driver of the window, exported only when the server's test switch is set in its
// environment, and only to the client that started the server: reports what the operator would
// see and types and clicks as the operator would.
class TestControl : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.thermokit.zelDialogForQM5.TestControl")

public:
    static inline const QString kObjectPath = QStringLiteral("/TestControl");
    static constexpr const char* kSwitch = "ZELDIALOGFORQM5_TEST_CONTROL";

    TestControl(ZelDialog& dialog, const QString& client, QObject* parent = nullptr);

public slots:
    QVariantMap State();
    void TypePath(const QString& path);
    // "Command1", "Command2", "Command3" or "close box".
    void Click(const QString& control);
    // Chooses `path` in the open system file dialog, or cancels it when `path` is empty.
    void AnswerFileDialog(const QString& path);

private:
    bool FromClient();

    ZelDialog& m_dialog;
    QString m_client;
};

}  // namespace tk::dialogserver
