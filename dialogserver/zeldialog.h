#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QFileDialog;

namespace tk::dialogserver {

class ChooseFileWindow;

// One zelDialog object: the "Choose file" window with its title, the window to centre over, the
// dialog type of the latest ShowForm and the file title of the latest Browse.
class ZelDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString DialogTitle READ DialogTitle WRITE SetDialogTitle)
    Q_PROPERTY(uint ParenthWnd READ ParenthWnd WRITE SetParenthWnd)

public:
    // zelqm5DialogType
    static constexpr int kShowOpen = 0;  // zelqm5ShowOpen
    static constexpr int kShowSave = 1;  // zelqm5ShowSave

    explicit ZelDialog(QObject* parent = nullptr);
    ~ZelDialog() override;

    QString DialogTitle() const { return m_dialogTitle; }
    void SetDialogTitle(const QString& title) { m_dialogTitle = title; }
    uint ParenthWnd() const { return m_parenthWnd; }
    void SetParenthWnd(uint handle) { m_parenthWnd = handle; }

    // Shows the window modeless, retitled, centred and on top, and returns at once.
    void ShowForm(int dialogType);

    int DialogType() const { return m_dialogType; }
    QString FileTitle() const { return m_fileTitle; }
    ChooseFileWindow& Window() const { return *m_window; }
    // The system file dialog of a Browse in progress, or null.
    QFileDialog* FileDialog() const;

signals:
    void Finished(const QString& FileName, const QString& FileTitle);

private:
    void Browse();
    void Confirm();
    void TakeChosenFile(const QString& path);
    void DropFileDialog();

    std::unique_ptr<ChooseFileWindow> m_window;
    QPointer<QFileDialog> m_fileDialog;
    QString m_dialogTitle;
    uint m_parenthWnd = 0;
    int m_dialogType = kShowOpen;
    QString m_fileTitle;
};

}  // namespace tk::dialogserver
