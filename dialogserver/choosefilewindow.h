#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tk::dialogserver {

// The "Choose file" window: the path box with its caption and the Browse..., OK and Cancel
// buttons, laid out in pixels; closing it by any way leaves an empty path box for the next showing.
class ChooseFileWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 567;
    static constexpr int kHeight = 67;

    explicit ChooseFileWindow(QWidget* parent = nullptr);

    QLabel* Label1() const { return m_label1; }
    QLineEdit* Text1() const { return m_text1; }
    QPushButton* Command1() const { return m_command1; }  // "Browse..."
    QPushButton* Command2() const { return m_command2; }  // "OK"
    QPushButton* Command3() const { return m_command3; }  // "Cancel"

signals:
    // OK, Cancel or the close box took the window down.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_label1;
    QLineEdit* m_text1;
    QPushButton* m_command1;
    QPushButton* m_command2;
    QPushButton* m_command3;
};

}  // namespace tk::dialogserver
