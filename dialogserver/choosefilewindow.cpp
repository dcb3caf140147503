/*
 * Lays out the path-picking window in fixed pixels and empties its path box whenever it closes.
 * The constructor gives each control an object name and connects no clicks; users of the window
 * reach the controls through its accessors. Closing runs through closeEvent(), which clears the
 * path before it emits closed().
 */
#include "dialogserver/choosefilewindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogserver/windowplacement.h"

namespace tk::dialogserver {

namespace {

// 8 * 96 / 72 is 10.67, cut to 10; a pixel size keeps the text in step with the fixed geometry.
constexpr int kTextPixels = 10;  // the 8-point dialog font at 96 dots per inch

// The object name matters beyond styling: TestControl::Click() finds a button by comparing it.
QPushButton* MakeButton(QWidget* window, const char* name, const QString& caption, int left) {
    auto* button = new QPushButton(caption, window);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 32, 89, 25);
    // Neither button answers Enter: the window has no default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

ChooseFileWindow::ChooseFileWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("ChooseFileWindow"));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kTextPixels);
    setFont(font);

    m_label1 = new QLabel(QStringLiteral("File path:"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(8, 8, 49, 17);
    m_label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(64, 8, 497, 19);

    m_command1 = MakeButton(this, "Command1", QStringLiteral("Browse..."), 152);
    m_command2 = MakeButton(this, "Command2", QStringLiteral("OK"), 248);
    m_command3 = MakeButton(this, "Command3", QStringLiteral("Cancel"), 344);

    setFixedSize(kWidth, kHeight);
    // A fixed-size dialog: its close box only.
    KeepTitleBarButtons(*this, TitleButtons::kClose);
}

// The path is gone before closed() goes out, so a directly connected slot finds the box empty;
// whoever needs the path must read it before closing the window.
void ChooseFileWindow::closeEvent(QCloseEvent* event) {
    m_text1->clear();
    event->accept();
    emit closed();
}

}  // namespace tk::dialogserver
