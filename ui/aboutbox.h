#pragma once

#include <QDialog>
#include <QUrl>
#include <memory>

namespace Ui {
class AboutBox;
}

namespace tk::ui {

// The About box: version, the build's commit, the settings file in use, notice and the two links;
// modeless and kept above the main window.
class AboutBox : public QDialog {
    Q_OBJECT

public:
    static inline const QString kWebAddress = QStringLiteral("https://thermokit.example.org");
    static inline const QString kSalesAddress = QStringLiteral("sales@thermokit.example.org");
    static inline const QString kMailQuery =
        QStringLiteral("?subject=Question%20about%20Temperature%20Controller");

    explicit AboutBox(QWidget* parent = nullptr);
    ~AboutBox() override;

    // Shows the box modeless, centred on the owner's outer rectangle and above other windows;
    // again while it is open, it moves back to the centre.
    void ShowCentredOn(const QWidget& owner);

    // The settings file of this instance, shown as "Settings: <path>" (shortened in the middle
    // when it is too long for the box; the whole path is the label's tool tip).
    void SetSettingsFilePath(const QString& path);
    QString SettingsFilePathShown() const { return m_settingsPath; }

    // What the two link labels open.
    static QUrl WebLink();
    static QUrl MailLink();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::AboutBox> m_ui;
    QString m_settingsPath;
};

}  // namespace tk::ui
